/*
 * Reads, checks, generates and writes the settings file together with the update signing key
 * beside it. Text becomes a Config through parse alone, and to_json is its counterpart, so a
 * setting has to be known to both. create and add_ota_key write the key file before the settings
 * that name it, and undo their files when a later step fails. load_or_create joins the two paths
 * for a service that starts without settings.
 */
#include "config/config.hpp"

#include "ota/signing_key.hpp"
#include "support/crypto.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace whiskly::server::config {

using nlohmann::json;

// 32 random bytes, the amount generate asks for, take 43 characters in unpadded base64url: 256
// bits at 6 bits each, rounded up.
bool valid_signing_secret(std::string_view secret) {
    return secret.size() == 43 && crypto::is_base64url(secret);
}

// Accepts "abcd-efg". The hyphen may stand anywhere here, although generate puts it between
// letters.
bool valid_signing_label(std::string_view label) {
    if (label.size() != 8)
        return false;
    int hyphens = 0;
    for (char c : label) {
        if (c == '-')
            ++hyphens;
        else if (c < 'a' || c > 'z')
            return false;
    }
    return hyphens == 1;
}

namespace {

// Scheme, host and optional port. As "/" is not among the allowed characters, a path is refused,
// and so are upper-case letters; the brackets and colon admit IPv6 addresses and ports.
bool valid_origin(std::string_view url) {
    std::string_view rest;
    if (url.starts_with("https://"))
        rest = url.substr(8);
    else if (url.starts_with("http://"))
        rest = url.substr(7);
    else
        return false;
    if (rest.empty())
        return false;
    for (char c : rest) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                        c == ':' || c == '[' || c == ']';
        if (!ok)
            return false;
    }
    return true;
}

// Only the lower-case form is accepted, so "X-Real-IP" has to be written "x-real-ip".
bool valid_header_name(std::string_view name) {
    if (name.empty() || name.size() > 64)
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    return true;
}

} // namespace

// Strict on purpose of use: a wrong type, a bad value or an unknown key fails the whole file, so a
// misspelt setting is reported instead of being ignored.
Result<Config> parse(std::string_view text) {
    // The last argument turns exceptions off; malformed text then gives a discarded value, which
    // the next line tests.
    const json document = json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return failure("the settings file is not a JSON object");
    Config config;
    for (const auto& [key, value] : document.items()) {
        // Handled ahead of the rest because it is the one setting that is not a text.
        if (key == "rateLimits") {
            if (!value.is_boolean())
                return failure("setting \"rateLimits\" must be true or false");
            config.rate_limits = value.get<bool>();
            continue;
        }
        if (!value.is_string())
            return failure("setting \"" + key + "\" must be a text");
        const auto& text_value = value.get_ref<const std::string&>();
        if (key == "signingSecret") {
            if (!valid_signing_secret(text_value))
                return failure("signingSecret must be 43 characters of A-Z, a-z, 0-9, \"-\" and \"_\"");
            config.signing_secret = text_value;
        } else if (key == "signingLabel") {
            if (!valid_signing_label(text_value))
                return failure("signingLabel must be 8 characters: lower-case letters and one hyphen");
            config.signing_label = text_value;
        } else if (key == "publicUrl") {
            std::string origin = text_value;
            while (origin.ends_with('/'))
                origin.pop_back();
            if (!valid_origin(origin))
                return failure("publicUrl must be an origin such as https://sync.example.org");
            config.public_url = origin;
        } else if (key == "countryHeader") {
            if (!valid_header_name(text_value))
                return failure("countryHeader must be a lower-case header name");
            config.country_header = text_value;
        } else if (key == "otaSigningKeyFile") {
            // A NUL inside the name would cut the path short in the system calls that take C
            // strings.
            if (text_value.empty() || text_value.find('\0') != std::string::npos)
                return failure("otaSigningKeyFile must name a file");
            config.ota_signing_key_file = text_value;
        } else if (key == "addressHeader") {
            if (!valid_header_name(text_value))
                return failure("addressHeader must be a lower-case header name");
            config.address_header = text_value;
        } else {
            return failure("unknown setting \"" + key + "\"");
        }
    }
    // The checks above refuse empty values, so an empty field here means the key was absent.
    if (config.signing_secret.empty())
        return failure("signingSecret is missing");
    if (config.signing_label.empty())
        return failure("signingLabel is missing");
    return config;
}

// Puts the file's name in front of what parse reports, as parse sees only the text.
Result<Config> load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return failure("cannot read the settings file " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    auto config = parse(text.str());
    if (!config)
        return failure(file.string() + ": " + config.error());
    return config;
}

// Fresh secrets with the other settings at their defaults. The update key is not part of this;
// create adds it.
Config generate() {
    Config config;
    config.signing_secret = crypto::random_token(32);
    // Seven random letters with the hyphen at a random inner position.
    const std::string bytes = crypto::random_bytes(8);
    std::string label;
    // The cast keeps bytes above 127 from becoming negative, which would give a negative
    // remainder. A byte of 30 gives 30 % 26 = 4, the letter "e".
    for (int i = 0; i < 7; ++i)
        label += static_cast<char>('a' + static_cast<unsigned char>(bytes[i]) % 26);
    // The position runs from 1 to 6, so the hyphen is never first or last. With a last byte of 9
    // it is 1 + 9 % 6 = 4, and "abcdefg" becomes "abcd-efg".
    label.insert(1 + static_cast<unsigned char>(bytes[7]) % 6, 1, '-');
    config.signing_label = label;
    return config;
}

// The ordered type keeps the keys in the order set here. add_ota_key rewrites the file through
// this function, so a setting left out here would be lost from an existing file.
std::string to_json(const Config& config) {
    nlohmann::ordered_json document;
    document["signingSecret"] = config.signing_secret;
    document["signingLabel"] = config.signing_label;
    if (config.public_url)
        document["publicUrl"] = *config.public_url;
    if (config.country_header)
        document["countryHeader"] = *config.country_header;
    if (config.address_header)
        document["addressHeader"] = *config.address_header;
    if (!config.rate_limits)
        document["rateLimits"] = false;
    if (config.ota_signing_key_file)
        document["otaSigningKeyFile"] = *config.ota_signing_key_file;
    return document.dump(2) + "\n";
}

namespace {

// Writes all of `text` to `fd`, then makes it durable; the reason on failure.
Result<void> write_durably(int fd, std::string_view text) {
    size_t done = 0;
    // write may take fewer bytes than offered, so the loop goes on from `done`. An interrupted
    // call is repeated, and a result of 0 counts as failure, which rules out looping without
    // progress.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return failure(std::strerror(errno));
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0)
        return failure(std::strerror(errno));
    return {};
}

// Derived from the settings' name, so two settings files in one folder get separate keys:
// "config.json" leads to "config.ota-signing-key.pem".
std::filesystem::path key_file_beside(const std::filesystem::path& file) {
    return file.parent_path() / (file.stem().string() + ".ota-signing-key.pem");
}

// A new update signing key in a file beside the settings in `file`; answers
// the name the settings give it.
Result<std::string> new_key_beside(const std::filesystem::path& file) {
    const auto key_file = key_file_beside(file);
    auto key = ota::SigningKey::generate();
    if (!key)
        return failure(key.error());
    if (auto written = key->write_private(key_file); !written)
        return failure(written.error());
    // Only the file name is stored, and ota_key_file resolves it against the settings' folder, so
    // the two can be moved together.
    return key_file.filename().string();
}

} // namespace

Result<void> write_new(const std::filesystem::path& file, const Config& config) {
    std::error_code ec;
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path(), ec);
    // O_EXCL checks and creates in one step, so of two processes one wins and the other gets
    // EEXIST. The mode is 0600 from the start because the file holds the signing secret.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            return failure(file.string() + " already exists; it is left as it is");
        return failure("cannot create " + file.string() + ": " + std::strerror(errno));
    }
    auto written = write_durably(fd, to_json(config));
    // close can report a late write error; an earlier reason is kept if there is one.
    if (::close(fd) != 0 && written)
        written = failure(std::strerror(errno));
    if (!written) {
        ::unlink(file.c_str());
        return failure("cannot write " + file.string() + ": " + written.error());
    }
    return {};
}

// An absolute name stands as it is; a relative one is taken from the settings' folder, whatever
// the working directory. nullopt means updates have no key.
std::optional<std::filesystem::path> ota_key_file(const Config& config,
                                                  const std::filesystem::path& settings_file) {
    if (!config.ota_signing_key_file)
        return std::nullopt;
    const std::filesystem::path named(*config.ota_signing_key_file);
    if (named.is_absolute())
        return named;
    return settings_file.parent_path() / named;
}

Result<Config> create(const std::filesystem::path& file) {
    std::error_code ec;
    // Checked first so that an existing file leaves no stray key behind.
    if (std::filesystem::exists(file, ec))
        return failure(file.string() + " already exists; it is left as it is");
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path(), ec);
    Config config = generate();
    // The key is written first, so the settings never name a key that was not stored.
    auto key_name = new_key_beside(file);
    if (!key_name)
        return failure(key_name.error());
    config.ota_signing_key_file = *key_name;
    if (auto written = write_new(file, config); !written) {
        ::unlink(key_file_beside(file).c_str());
        return failure(written.error());
    }
    return config;
}

Result<std::filesystem::path> add_ota_key(const std::filesystem::path& file) {
    auto config = load(file);
    if (!config)
        return failure(config.error());
    // An existing key is not replaced, because shells are built with its public half.
    if (config->ota_signing_key_file)
        return failure(file.string() + " names an update signing key already");
    auto key_name = new_key_beside(file);
    if (!key_name)
        return failure(key_name.error());
    config->ota_signing_key_file = *key_name;

    // A new file renamed over the old one: a crash leaves either the old
    // settings or the new ones, never half of either.
    std::string temporary = file.string() + ".XXXXXX";
    // mkstemp replaces the X's in place, hence the writable string, and creates the file beside
    // the old one, as the rename needs.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return failure("cannot write " + file.string() + ": " + std::strerror(errno));
    // Synced to disk before the rename, so the settings' name does not come to stand for unwritten
    // data.
    auto written = ::fchmod(fd, 0600) == 0 ? write_durably(fd, to_json(*config))
                                           : Result<void>(failure(std::strerror(errno)));
    if (::close(fd) != 0 && written)
        written = failure(std::strerror(errno));
    // Each step runs only if those before it worked. On a failure the old settings are still in
    // place, and the temporary file and the new key are removed.
    if (written && ::rename(temporary.c_str(), file.c_str()) != 0)
        written = failure(std::strerror(errno));
    if (!written) {
        ::unlink(temporary.c_str());
        ::unlink(key_file_beside(file).c_str());
        return failure("cannot write " + file.string() + ": " + written.error());
    }
    return key_file_beside(file);
}

Result<Config> load_or_create(const std::filesystem::path& file) {
    std::error_code ec;
    if (std::filesystem::exists(file, ec))
        return load(file);
    auto created = create(file);
    // When another process created the file in the meantime, its settings
    // are the ones to use.
    if (!created && !std::filesystem::exists(file, ec))
        return failure(created.error());
    // Read back from disk even after creating it, so a process that lost the race uses the same
    // secrets as the winner.
    return load(file);
}

} // namespace whiskly::server::config
