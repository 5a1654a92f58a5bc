// The headless backend's system secret store: a map in the backend, so that
// tests read what the shell stored and can make the store refuse.

#include "platform/headless/backend.hpp"

namespace whiskly::platform::headless {

// Keeps no state of its own: each store works on the one map inside the Backend it refers to, so
// secrets outlive a store and the backend must outlive its stores. An operation is recorded first,
// then takes the backend's mutex, and a set failure message is returned before the map is touched.
class MemorySecretStore final : public SecretStore {
public:
    explicit MemorySecretStore(Backend& backend) : backend_(backend) {}

    Result<std::optional<std::string>> get(const std::string& name) override {
        backend_.record("secret_get " + name);
        // Locked only after record: mutex_ also guards calls_ and is not recursive, so it must not
        // be held across that call.
        std::lock_guard lock(backend_.mutex_);
        if (backend_.secrets_failure_)
            return std::unexpected(*backend_.secrets_failure_);
        auto found = backend_.secrets_.find(name);
        // An unknown name is a success holding no value, distinct from the error above.
        if (found == backend_.secrets_.end())
            return std::optional<std::string>{};
        return std::optional<std::string>(found->second);
    }

    Status set(const std::string& name, const std::string& value) override {
        backend_.record("secret_set " + name);
        std::lock_guard lock(backend_.mutex_);
        if (backend_.secrets_failure_)
            return std::unexpected(*backend_.secrets_failure_);
        backend_.secrets_[name] = value;
        return {};
    }

    Status remove(const std::string& name) override {
        backend_.record("secret_remove " + name);
        std::lock_guard lock(backend_.mutex_);
        if (backend_.secrets_failure_)
            return std::unexpected(*backend_.secrets_failure_);
        // Erasing an absent name does nothing and still succeeds.
        backend_.secrets_.erase(name);
        return {};
    }

private:
    Backend& backend_;
};

void Backend::fail_secrets(std::string message) {
    std::lock_guard lock(mutex_);
    secrets_failure_ = std::move(message);
}

std::map<std::string, std::string> Backend::secrets() const {
    std::lock_guard lock(mutex_);
    // The copy is made under the lock, so callers can read it while other threads store.
    return secrets_;
}

Result<std::unique_ptr<SecretStore>> Backend::open_secret_store(const AppInfo&) {
    record("open_secret_store");
    if (secret_service_missing_)
        return std::unexpected(*secret_service_missing_);
    return std::unique_ptr<SecretStore>(std::make_unique<MemorySecretStore>(*this));
}

} // namespace whiskly::platform::headless
