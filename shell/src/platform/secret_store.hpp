#pragma once

// Short secret texts this application keeps for the user (a session token),
// by item name. The system's own store holds them where there is one (the
// user's keyring on Linux, later the keychain on macOS); where none answers,
// a file that only the user may read stands in. Callers see one interface and
// never learn which it is, except from the log.

#include "platform/window.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace whiskly::platform {

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The item's text, or nothing when it is not stored.
    virtual Result<std::optional<std::string>> get(const std::string& name) = 0;
    virtual Status set(const std::string& name, const std::string& value) = 0;
    // Removing an item that is not stored succeeds.
    virtual Status remove(const std::string& name) = 0;
};

// A JSON object of name to text in one file of mode 0600, replaced as a whole
// through a temporary file on every change. A file that cannot be read as such
// an object counts as empty and is overwritten by the next change.
class FileSecretStore final : public SecretStore {
public:
    explicit FileSecretStore(std::filesystem::path file);

    const std::filesystem::path& file() const { return file_; }

    Result<std::optional<std::string>> get(const std::string& name) override;
    Status set(const std::string& name, const std::string& value) override;
    Status remove(const std::string& name) override;

private:
    std::map<std::string, std::string> read() const;
    Status write(const std::map<std::string, std::string>& items) const;

    std::filesystem::path file_;
    std::mutex mutex_;
};

// Opens the system's store, or says why there is none to use.
using SecretStoreOpener = std::function<Result<std::unique_ptr<SecretStore>>()>;

// Asks the system's store once, on first use (so that a start-up never waits
// for a keyring nobody needs), and from then on forwards to it, or to the file
// store at `fallback_file` when it did not answer. Logs once which one it is.
class SystemOrFileSecretStore final : public SecretStore {
public:
    SystemOrFileSecretStore(SecretStoreOpener open_system, std::filesystem::path fallback_file);

    Result<std::optional<std::string>> get(const std::string& name) override;
    Status set(const std::string& name, const std::string& value) override;
    Status remove(const std::string& name) override;

private:
    SecretStore& chosen();

    SecretStoreOpener open_system_;
    std::filesystem::path fallback_file_;
    std::once_flag chosen_once_;
    std::unique_ptr<SecretStore> store_;
};

} // namespace whiskly::platform
