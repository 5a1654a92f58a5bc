/*
 * Fetches a release description, downloads the package it names, checks its signature and puts the
 * new executable in place. `Updater::build` refuses a bad endpoint or key before an `Updater`
 * exists. `check` turns the description into a `Release`, which `download` takes; it returns the
 * package only once the signature matches and the signed comment names that release's version.
 * `install` unpacks and writes without verifying again, so it must be given exactly what
 * `download` returned. The caller carries the release and the bytes from one step to the next.
 */
#include "native_update/updater.hpp"

#include "support/atomic_file.hpp"
#include "support/crypto.hpp"
#include "support/http_client.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <cerrno>
#include <memory>
#include <regex>
#include <unistd.h>
#include <vector>

namespace whiskly::native_update {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
// The closing space belongs to the prefix: the global signature covers the comment without it, so
// one character more or less here would make verification fail.
constexpr std::string_view trusted_prefix = "trusted comment: ";
// A decoded key or signature is two algorithm letters, the key id, then the key or signature
// itself: 2 + 8 + 32 = 42 bytes for a key, 2 + 8 + 64 = 74 for a signature.
constexpr size_t key_id_size = 8;
constexpr size_t ed25519_key_size = 32;
constexpr size_t ed25519_signature_size = 64;
// The description is a few lines; anything much larger is not one.
constexpr size_t description_limit = size_t(1) << 20;
// How long a package download may go without a byte before it is given up;
// the whole transfer may take far longer on a slow line.
constexpr std::chrono::minutes package_time_limit{30};

// The lines are views into `text` and must not outlive it. Both line endings are accepted, and a
// final newline adds no empty line: "a\r\nb\n" gives "a" and "b". Blank lines in between are kept,
// so positions stay meaningful to the callers.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// False covers a key of the wrong length and a failure inside the library as well as a mismatch,
// so callers cannot tell these apart.
bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(public_key.data()),
                                    public_key.size()),
        EVP_PKEY_free);
    if (!key)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // No digest is named because Ed25519 takes the message itself, in one call.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Compared with 1 rather than tested for non-zero, because OpenSSL may report errors with
    // other values, negative ones included.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_blake2b512(), nullptr) != 1)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// JSON null counts as missing. An optional field that is missing comes back as an empty string,
// and a required one that is present but empty passes; an empty package address is refused later
// by `fetchable`.
platform::Result<std::string> string_field(const nlohmann::json& object, const char* key,
                                           bool required) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        if (required)
            return std::unexpected(std::string("the release description has no \"") + key + "\"");
        return std::string();
    }
    if (!found->is_string())
        return std::unexpected(std::string("the release description's \"") + key +
                               "\" is not a text");
    return found->get<std::string>();
}

} // namespace

// The key under which `check` looks up this build's entry in the description's "packages".
std::string_view platform_name() { return "linux-x86_64"; }

bool fetchable(std::string_view url) {
    // The scheme alone is 8 characters long, so at least one more must follow.
    if (url.starts_with("https://"))
        return url.size() > 8;
    // Plain http is accepted for the local machine only. After the host only a port, a path or the
    // end may come, so a longer name that merely begins with "localhost" does not match.
    static const std::regex loopback(R"(^http://(localhost|127\.[0-9]+\.[0-9]+\.[0-9]+|\[::1\])(:[0-9]+)?(/.*)?$)");
    return std::regex_match(url.begin(), url.end(), loopback);
}

platform::Result<ReleaseKey> ReleaseKey::from_pub_file(std::string_view text) {
    const auto lines = lines_of(text);
    if (lines.size() < 2 || !lines[0].starts_with(untrusted_prefix))
        return std::unexpected("the release key is not a minisign public key");
    // The first line is a free comment and only its prefix is checked; the key is in the second.
    auto decoded = support::base64_decode(lines[1]);
    if (!decoded || decoded->size() != 2 + key_id_size + ed25519_key_size ||
        decoded->substr(0, 2) != "Ed")
        return std::unexpected("the release key is not a minisign Ed25519 public key");
    return ReleaseKey{.key_id = decoded->substr(2, key_id_size),
                      .public_key = decoded->substr(2 + key_id_size)};
}

// Two layers of base64: the configured text decodes to the whole .pub file, whose second line is
// decoded again by `from_pub_file`.
platform::Result<ReleaseKey> ReleaseKey::from_config(std::string_view text) {
    auto file = support::base64_decode(text);
    if (!file)
        return std::unexpected("the release key is not base64: " + file.error());
    return from_pub_file(*file);
}

platform::Result<std::string> verify_minisign(const ReleaseKey& key, std::string_view bytes,
                                              std::string_view minisig) {
    // In order: the untrusted comment, the signature, the trusted comment and the global
    // signature. Further lines are ignored.
    const auto lines = lines_of(minisig);
    if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) ||
        !lines[2].starts_with(trusted_prefix))
        return std::unexpected("the package signature is not a minisign signature");
    auto signature_line = support::base64_decode(lines[1]);
    if (!signature_line || signature_line->size() != 2 + key_id_size + ed25519_signature_size)
        return std::unexpected("the package signature is not a minisign signature");
    const std::string algorithm = signature_line->substr(0, 2);
    const std::string key_id = signature_line->substr(2, key_id_size);
    const std::string signature = signature_line->substr(2 + key_id_size);
    if (algorithm != "ED" && algorithm != "Ed")
        return std::unexpected("the package signature uses an unknown algorithm");
    // The id only serves to give a clearer message than a failed match would; the signature checks
    // below decide.
    if (key_id != key.key_id)
        return std::unexpected("the package was signed with another key");

    // "ED" signs the BLAKE2b-512 digest of the package, "Ed" the package's own bytes. Using the
    // wrong one of the two makes a genuine signature fail.
    if (algorithm == "ED") {
        auto digest = blake2b512(bytes);
        if (!digest || !ed25519_verify(key.public_key, *digest, signature))
            return std::unexpected("the package signature does not match the package");
    } else if (!ed25519_verify(key.public_key, bytes, signature)) {
        return std::unexpected("the package signature does not match the package");
    }

    const std::string trusted_comment(lines[2].substr(trusted_prefix.size()));
    // The second signature covers the first signature's bytes followed by the comment, which ties
    // the comment to this package. Until it is verified, `trusted_comment` must not be relied on,
    // and `download` does rely on it for the version.
    auto global = support::base64_decode(lines[3]);
    if (!global || global->size() != ed25519_signature_size ||
        !ed25519_verify(key.public_key, signature + trusted_comment, *global))
        return std::unexpected("the package signature's trusted comment was altered");
    return trusted_comment;
}

// Compares whole words separated by spaces or tabs, so a comment with "version:1.2+57" does not
// name version 1.2+5. A version that itself contains a space can never match.
bool names_version(std::string_view trusted_comment, std::string_view version) {
    const std::string wanted = "version:" + std::string(version);
    size_t at = 0;
    while (at < trusted_comment.size()) {
        const size_t start = trusted_comment.find_first_not_of(" \t", at);
        if (start == std::string_view::npos)
            break;
        size_t end = trusted_comment.find_first_of(" \t", start);
        if (end == std::string_view::npos)
            end = trusted_comment.size();
        if (trusted_comment.substr(start, end - start) == wanted)
            return true;
        at = end;
    }
    return false;
}

// Returns the content of the archive's one file. `limit` bounds the unpacked size, which can be
// far larger than the compressed package.
platform::Result<std::string> unpack_package(std::string_view package, size_t limit) {
    // The deleter frees the reader on each of the early returns below.
    std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
    if (!reader)
        return std::unexpected("cannot read the package");
    // Only what package-release writes: gzip over tar.
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_read_support_format_gnutar(reader.get());
    if (archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK)
        return std::unexpected(std::string("the package is not a gzip tar: ") +
                               archive_error_string(reader.get()));
    // A tar without compression can be opened too, since libarchive reads unfiltered data by
    // default, so the filter really in use is checked.
    if (archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_GZIP)
        return std::unexpected("the package is not a gzip tar");

    std::optional<std::string> executable;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        // Warnings are not `ARCHIVE_OK` either, so an archive that libarchive reads with
        // reservations is refused.
        if (status != ARCHIVE_OK)
            return std::unexpected(std::string("the package does not read: ") +
                                   archive_error_string(reader.get()));
        const char* name = archive_entry_pathname(entry);
        const std::string path = name ? name : "";
        // The match is exact: "./whiskly" or an entry for a folder fails the whole package instead
        // of being skipped.
        if (path != "whiskly")
            return std::unexpected("the package holds \"" + path +
                                   "\": it must hold only the file \"whiskly\"");
        // Link targets are asked for separately, so an entry that names one is refused whatever
        // file type it gives.
        if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) ||
            archive_entry_symlink(entry))
            return std::unexpected("the package's \"whiskly\" is not a regular file");
        if (executable)
            return std::unexpected("the package holds \"whiskly\" twice");
        // An early refusal based on the size the header announces; the read loop still counts the
        // bytes that really arrive.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > int64_t(limit))
            return std::unexpected("the package's \"whiskly\" is too large");
        std::string bytes;
        char buffer[64 * 1024];
        for (;;) {
            const la_ssize_t n = archive_read_data(reader.get(), buffer, sizeof buffer);
            if (n < 0)
                return std::unexpected(std::string("the package does not read: ") +
                                       archive_error_string(reader.get()));
            if (n == 0)
                break;
            // Tested before appending, so `bytes` never grows past the limit; a file of exactly
            // `limit` bytes is accepted.
            if (bytes.size() + size_t(n) > limit)
                return std::unexpected("the package's \"whiskly\" is too large");
            bytes.append(buffer, size_t(n));
        }
        // The loop goes on to the end of the archive, so an entry after the executable is still
        // noticed and refused.
        executable = std::move(bytes);
    }
    if (!executable)
        return std::unexpected("the package holds no \"whiskly\"");
    return std::move(*executable);
}

platform::Result<Updater> Updater::build(Options options) {
    // An empty endpoint is how native updates are turned off, so it gets its own message ahead of
    // the address check.
    if (options.endpoint.empty())
        return std::unexpected("no release endpoint configured");
    if (!fetchable(options.endpoint))
        return std::unexpected("the release endpoint " + options.endpoint + " is not an https address");
    auto key = ReleaseKey::from_config(options.public_key);
    if (!key)
        return std::unexpected(key.error());
    return Updater(std::move(options), std::move(*key));
}

// Three outcomes: an error when the description cannot be fetched or read, nullopt when it offers
// nothing for this build, and otherwise the release to download.
platform::Result<std::optional<Release>> Updater::check() const {
    auto response = support::http::get({.url = options_.endpoint,
                                        .headers = {{"Accept", "application/json"}},
                                        .time_limit = options_.time_limit,
                                        .body_limit = description_limit});
    if (!response)
        return std::unexpected("release description request: " + response.error());
    if (response->body_error)
        return std::unexpected("release description request: " + *response->body_error);
    if (response->cut)
        return std::unexpected("the release description is too large");

    // With exceptions turned off, a parse error yields a discarded value, which is not an object
    // and so ends in the error below.
    const auto document = nlohmann::json::parse(response->body, nullptr, false);
    if (!document.is_object())
        return std::unexpected("the release description is not a JSON object");
    Release release;
    auto version = string_field(document, "version", true);
    if (!version)
        return std::unexpected(version.error());
    release.version = std::move(*version);
    auto notes = string_field(document, "notes", false);
    if (!notes)
        return std::unexpected(notes.error());
    release.notes = std::move(*notes);
    auto date = string_field(document, "date", false);
    if (!date)
        return std::unexpected(date.error());
    release.date = std::move(*date);

    const auto packages = document.find("packages");
    if (packages == document.end() || !packages->is_object())
        return std::unexpected("the release description has no \"packages\"");
    const auto ours = packages->find(std::string(platform_name()));
    // A release without a package for this platform is no error, simply no update.
    if (ours == packages->end())
        return std::nullopt;
    if (!ours->is_object())
        return std::unexpected("the release description's package is not an object");
    auto url = string_field(*ours, "url", true);
    if (!url)
        return std::unexpected(url.error());
    auto minisig = string_field(*ours, "minisig", true);
    if (!minisig)
        return std::unexpected(minisig.error());
    release.url = std::move(*url);
    release.minisig = std::move(*minisig);

    // Asked last, so a malformed entry is reported even if its release would not be newer. Without
    // a rule nothing counts as newer.
    if (!options_.newer_than || !options_.newer_than(options_.running_version, release))
        return std::nullopt;
    return release;
}

platform::Result<std::string> Updater::download(const Release& release, const OnChunk& on_chunk) const {
    // This address comes from the fetched description, not from the settings `build` has checked,
    // so it has to pass the same test here.
    if (!fetchable(release.url))
        return std::unexpected("the package address " + release.url + " is not an https address");
    // One byte above the limit is allowed through, so a package of exactly `package_limit` bytes
    // arrives whole and a larger one is caught by the size check below.
    support::http::Request request{.url = release.url,
                                   .headers = {},
                                   .time_limit = package_time_limit,
                                   .body_limit = options_.package_limit + 1};
    // The updater's short limit bounds a stall here, while `package_time_limit` is the request's
    // overall limit; using the short one for both would cut off large packages on slow lines.
    request.stall_limit = std::chrono::duration_cast<std::chrono::seconds>(options_.time_limit);
    // Installed only when there is a callback, as calling an empty `std::function` throws.
    if (on_chunk)
        request.on_body = [&](size_t length, std::optional<uint64_t> total) { on_chunk(length, total); };
    auto response = support::http::get(request);
    if (!response)
        return std::unexpected("package request: " + response.error());
    if (response->body_error)
        return std::unexpected("package request: " + *response->body_error);
    if (response->cut || response->body.size() > options_.package_limit)
        return std::unexpected("the package is larger than " +
                               std::to_string(options_.package_limit >> 20) + " MiB");

    // Runs on the complete body, so no byte leaves this method before the signature has been
    // checked.
    auto trusted_comment = verify_minisign(key_, response->body, release.minisig);
    if (!trusted_comment)
        return std::unexpected(trusted_comment.error());
    // A valid signature alone only shows that the key's holder signed the package. This check also
    // refuses an older signed package listed under a newer version.
    if (!names_version(*trusted_comment, release.version))
        return std::unexpected("package signed for another version");
    return std::move(response->body);
}

// The release is not used. `errno` is looked at directly after the failed `access`, before another
// call can change it; failures other than a missing permission go on to the later steps.
platform::Status Updater::install(const Release&, std::string_view package) const {
    // An executable in a folder this user may not write, such as the Debian
    // package's /usr/bin/whiskly, belongs to the system's package manager:
    // replacing it is that manager's work, and says so before anything else.
    if (!options_.executable.empty() &&
        ::access(options_.executable.parent_path().c_str(), W_OK) != 0 &&
        (errno == EACCES || errno == EPERM))
        return std::unexpected(options_.executable.string() +
                               " belongs to the system and cannot replace itself: update Whiskly "
                               "through your package manager (for example apt)");
    // Unpacked completely before anything is written, so a damaged package leaves the installed
    // executable as it was.
    auto executable = unpack_package(package, options_.package_limit);
    if (!executable)
        return std::unexpected(executable.error());
    if (options_.executable.empty())
        return std::unexpected("the installed executable is not known");
    // The mode is fixed here because unpacking keeps only the bytes and drops the archive's own
    // permissions; without the execute bits the restart could not run the file.
    auto written = support::write_file_atomically(options_.executable, *executable, 0755);
    if (!written)
        return std::unexpected(written.error());
    return {};
}

} // namespace whiskly::native_update
