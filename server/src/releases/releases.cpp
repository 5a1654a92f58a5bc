/*
 * Publishes signed packages into a folder and answers the requests that fetch them. Publishing
 * checks the version, the signature text and the package before it writes, then stores the package
 * and the description through one helper that swaps a finished file into place. Serving keeps
 * nothing in memory between requests and looks in the folder when asked, so a new release shows up
 * without a restart. The stored description holds file names, which are turned into full addresses
 * for the request at hand.
 */
#include "releases/releases.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

namespace whiskly::server::releases {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view trusted_prefix = "trusted comment: ";
// A description is a few lines; a stored one much larger was not written here.
constexpr uintmax_t description_limit = uintmax_t(1) << 20;

Reply json_error(unsigned status, std::string_view code, std::string_view message) {
    Reply reply;
    reply.status = status;
    reply.content_type = "application/json; charset=utf-8";
    reply.body = nlohmann::json{{"error", {{"code", code}, {"message", message}}}}.dump();
    // Without this a cached 404 could hide a file that is published later.
    reply.headers.emplace_back("cache-control", "no-store");
    return reply;
}

Reply not_found() { return json_error(404, "NOT_FOUND", "There is no such file."); }

// Decides whether the client's Host may go into an address: letters, digits and the marks of
// names, ports and bracketed IPv6, such as [::1]:8080. A slash, a space or an @ fails, as does an
// empty host, and the caller then falls back to the service's own origin.
bool usable_host(std::string_view host) {
    if (host.empty() || host.size() > 255)
        return false;
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '.' || c == ':' || c == '[' || c == ']';
        if (!ok)
            return false;
    }
    return true;
}

// A package's file name as this host writes them; nothing that could leave
// the folder or name the description.
bool package_name(std::string_view name) {
    // Refusing a leading dot also hides the unfinished files of replace_file, whose names start
    // with one. The longest name publish_release makes is 92 characters (64 of version, 28 around
    // it), so it fits.
    if (name.empty() || name.size() > 128 || name == description_name || name.front() == '.')
        return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '.' || c == '_' || c == '+';
        if (!ok)
            return false;
    }
    return true;
}

// Semantic-version characters only: the version becomes part of a file name.
bool version_text(std::string_view version) {
    if (version.empty() || version.size() > 64)
        return false;
    for (char c : version) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '.' || c == '+';
        if (!ok)
            return false;
    }
    return true;
}

std::optional<std::string> read_small(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec || size > description_limit)
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string why(const std::string& what) { return what + ": " + std::strerror(errno); }

// Stays in the target's folder because rename can't move a file between filesystems. The random
// numbers make a clash between two publishes unlikely.
fs::path temporary_beside(const fs::path& target) {
    std::random_device random;
    return target.parent_path() /
           ("." + target.filename().string() + ".tmp-" + std::to_string(random()) + std::to_string(random()));
}

// Writes `target` whole or not at all: a new file beside it, flushed, then
// renamed over it. The bytes come from `source` when given, else `bytes`.
Result<void> replace_file(const fs::path& target, const std::optional<fs::path>& source,
                          std::string_view bytes) {
    const fs::path temporary = temporary_beside(target);
    const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0)
        return failure(why("cannot create " + temporary.string()));
    auto give_up = [&](const std::string& message) {
        // Builds the message first: it reads errno, which close and unlink may overwrite.
        const std::string text = why(message);
        ::close(out);
        ::unlink(temporary.c_str());
        return failure(text);
    };
    auto write_all = [&](const char* data, size_t size) {
        // write may take fewer bytes than offered: if 40000 of 65536 go out, data moves on by
        // 40000 and the loop offers the remaining 25536.
        while (size > 0) {
            const ssize_t n = ::write(out, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            data += n;
            size -= size_t(n);
        }
        return true;
    };
    if (source) {
        const int in = ::open(source->c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0)
            return give_up("cannot read " + source->string());
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(in, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                ::close(in);
                return give_up("cannot read " + source->string());
            }
            if (n == 0)
                break;
            if (!write_all(buffer, size_t(n))) {
                ::close(in);
                return give_up("cannot write " + temporary.string());
            }
        }
        ::close(in);
    } else if (!write_all(bytes.data(), bytes.size())) {
        return give_up("cannot write " + temporary.string());
    }
    // Must come before the rename, or a crash could leave the target's name on contents that never
    // reached the disk.
    if (::fsync(out) != 0)
        return give_up("cannot flush " + temporary.string());
    // Doesn't use give_up, which would close the descriptor a second time.
    if (::close(out) != 0) {
        const std::string text = why("cannot close " + temporary.string());
        ::unlink(temporary.c_str());
        return failure(text);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const std::string text = why("cannot rename " + temporary.string() + " to " + target.string());
        ::unlink(temporary.c_str());
        return failure(text);
    }
    return {};
}

} // namespace

// What follows the first plus sign must be digits to the end: "1.0.3+5" gives 5, while "1.0.3+5.1"
// and "1.0.3+" give nothing. One extra plus is skipped, so "1.0.3++5" gives 5 too.
std::optional<uint64_t> build_number_of(std::string_view version) {
    const size_t plus = version.find('+');
    if (plus == std::string_view::npos)
        return std::nullopt;
    std::string_view digits = version.substr(plus + 1);
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    uint64_t number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const uint64_t digit = uint64_t(c - '0');
        // Tests before multiplying, so the next step can't wrap. At 1844674407370955161 a digit of
        // 5 gives exactly UINT64_MAX and passes; a 6 lowers the bound to 1844674407370955160 and
        // is refused.
        if (number > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        number = number * 10 + digit;
    }
    return number;
}

Result<std::string> trusted_comment(std::string_view minisig) {
    std::vector<std::string_view> lines;
    // The lines are views into minisig, not copies. A final newline adds no empty line, because
    // the loop ends once nothing is left.
    while (!minisig.empty()) {
        const size_t end = minisig.find('\n');
        std::string_view line = minisig.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        minisig.remove_prefix(end + 1);
    }
    // The second and fourth lines need only be non-empty here, and lines after the fourth are
    // ignored.
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
        !lines[2].starts_with(trusted_prefix) || lines[1].empty() || lines[3].empty())
        return failure("the signature is not a minisign signature file");
    return std::string(lines[2].substr(trusted_prefix.size()));
}

Result<Published> publish_release(const fs::path& directory, const fs::path& package,
                                  std::string_view version, std::string_view minisig,
                                  std::string_view notes, std::string_view date) {
    if (!version_text(version))
        return failure("the version \"" + std::string(version) + "\" is not a semantic version");
    if (!build_number_of(version))
        return failure("the version " + std::string(version) +
                       " has no build number: give it as build metadata, such as 1.0.3+5");
    auto comment = trusted_comment(minisig);
    if (!comment)
        return failure(comment.error());
    // The shells refuse a package whose signature names another version;
    // refusing it here keeps such a release from being offered at all.
    const std::string wanted = "version:" + std::string(version);
    bool named = false;
    // Compares whole words, so 1.0.3+5 isn't found inside version:1.0.3+50. In "file:a
    // version:1.0.3+5" the first word runs from 0 to 6 and the second starts at 7; no blank
    // follows it, so find_first_of gives npos, which min turns into the length, 22.
    for (size_t at = 0; at < comment->size();) {
        const size_t start = comment->find_first_not_of(" \t", at);
        if (start == std::string::npos)
            break;
        const size_t end = std::min(comment->find_first_of(" \t", start), comment->size());
        named = named || comment->substr(start, end - start) == wanted;
        at = end;
    }
    if (!named)
        return failure("the signature's trusted comment \"" + *comment + "\" does not name " + wanted +
                       ": the package was signed for another version");

    std::error_code ec;
    if (!fs::is_regular_file(package, ec))
        return failure("the package " + package.string() + " is not a file");
    const uint64_t size = fs::file_size(package, ec);
    if (ec)
        return failure("cannot read " + package.string() + ": " + ec.message());
    if (size > package_limit)
        return failure("the package is larger than " + std::to_string(package_limit >> 20) +
                       " MiB, more than a shell takes");
    fs::create_directories(directory, ec);
    if (ec)
        return failure("cannot create " + directory.string() + ": " + ec.message());

    // For 1.0.3+5 this gives whiskly-1.0.3+5-linux-x86_64.tar.gz. The characters version_text
    // allows must stay within those of package_name, or the host would refuse to serve its own
    // package.
    const std::string file = "whiskly-" + std::string(version) + "-" + std::string(platform_name) + ".tar.gz";
    if (auto copied = replace_file(directory / file, package, {}); !copied)
        return failure(copied.error());
    // Built from nothing rather than merged, so the previous notes and package entry leave the
    // description, while an older version's package file stays in the folder. If writing this
    // fails, the earlier description stands.
    nlohmann::ordered_json stored;
    stored["version"] = version;
    stored["notes"] = notes;
    stored["date"] = date;
    stored["packages"][std::string(platform_name)] = {{"file", file}, {"minisig", minisig}};
    // The package is in place before the description names it.
    if (auto written = replace_file(directory / description_name, std::nullopt, stored.dump(2) + "\n");
        !written)
        return failure(written.error());
    return Published{.version = std::string(version), .file = file, .size = size};
}

// The path is checked before the method, so a POST outside the prefix gets 404, not 405. A HEAD
// gets the same Reply as a GET, body included. An exception that escaped this noexcept method
// would end the process, hence the catch.
Reply Host::handle(const Request& request) const noexcept {
    try {
        if (!request.path.starts_with(prefix))
            return not_found();
        if (request.method != "GET" && request.method != "HEAD") {
            Reply reply = json_error(405, "BAD_REQUEST", "Use GET, HEAD.");
            reply.headers.emplace_back("allow", "GET, HEAD");
            return reply;
        }
        // description and package dereference the folder without asking again, so this check must
        // come before both.
        if (!options_.directory)
            return not_found();
        const std::string_view name = request.path.substr(prefix.size());
        if (name == description_name)
            return description(request);
        return package(name);
    } catch (const std::exception&) {
        return json_error(500, "INTERNAL", "Something went wrong on the server.");
    }
}

Reply Host::description(const Request& request) const {
    const auto text = read_small(*options_.directory / description_name);
    if (!text)
        return json_error(404, "NOT_FOUND", "No release is published here.");
    // With exceptions off, text that isn't JSON comes back as a discarded value, which is no
    // object and so gets the 500 below.
    auto stored = nlohmann::ordered_json::parse(*text, nullptr, false);
    if (!stored.is_object())
        return json_error(500, "INTERNAL", "Something went wrong on the server.");
    // The configured address wins, then the Host the client used, then the service's own origin.
    // prefix starts with a slash, so none of them should end in one.
    std::string base;
    if (options_.public_url)
        base = *options_.public_url;
    else if (usable_host(request.host))
        base = "http://" + std::string(request.host);
    else
        base = std::string(request.own_origin);
    base += prefix;
    if (auto packages = stored.find("packages"); packages != stored.end() && packages->is_object())
        for (auto& [platform, entry] : packages->items())
            if (entry.is_object() && entry.contains("file") && entry["file"].is_string()) {
                // The entry is rebuilt with just url and minisig, so other keys in it are dropped;
                // an entry without a text file name is sent as stored. A missing minisig becomes
                // an empty text, and one that isn't text throws, which handle answers with 500.
                const std::string file = entry["file"].get<std::string>();
                entry.erase("file");
                nlohmann::ordered_json shown;
                shown["url"] = base + file;
                shown["minisig"] = entry.value("minisig", "");
                entry = std::move(shown);
            }
    Reply reply;
    reply.content_type = "application/json; charset=utf-8";
    // A new release must reach shells at their next check.
    reply.headers.emplace_back("cache-control", "no-cache");
    reply.body = stored.dump();
    return reply;
}

// Serves a package that the description no longer names too, so a shell that read it just before a
// new release can still fetch the older file.
Reply Host::package(std::string_view name) const {
    if (!package_name(name))
        return not_found();
    const fs::path file = *options_.directory / std::string(name);
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return not_found();
    Reply reply;
    reply.content_type = "application/gzip";
    // A package's name carries its version, so its bytes never change.
    reply.headers.emplace_back("cache-control", "public, max-age=31536000, immutable");
    reply.file = file;
    return reply;
}

} // namespace whiskly::server::releases
