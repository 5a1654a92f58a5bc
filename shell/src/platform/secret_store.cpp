/*
 * Keeps named texts in a JSON file, or passes them to a system store when one opens. The file
 * store caches nothing between calls: get, set and remove each take the mutex and read the whole
 * file into a map, and a change writes the whole map back. The combined store settles on one of
 * the two at its first call and keeps that choice for its lifetime.
 */
#include "platform/secret_store.hpp"

#include "support/atomic_file.hpp"
#include "support/log.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace whiskly::platform {

namespace {
// Only the user may read the file, or list the folder it sits in.
constexpr mode_t file_mode = 0600;
constexpr mode_t folder_mode = 0700;
} // namespace

FileSecretStore::FileSecretStore(std::filesystem::path file) : file_(std::move(file)) {}

// Takes no lock itself: the callers already hold the mutex, which is not recursive. A file that
// cannot be opened, as before the first set, gives an empty map.
std::map<std::string, std::string> FileSecretStore::read() const {
    std::ifstream in(file_, std::ios::binary);
    if (!in)
        return {};
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions off, a syntax error yields a discarded value that is not an object, so
    // broken text and valid JSON of another shape, such as [1], both take the branch below.
    auto parsed = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    std::map<std::string, std::string> items;
    if (!parsed.is_object()) {
        log::warning("[secure-items] " + file_.string() + " is unreadable; starting it afresh");
        return items;
    }
    // Skipping other types keeps get<std::string>() from throwing. {"a":"x","b":1} is read as a
    // alone, and the next write drops b from the file.
    for (const auto& [name, value] : parsed.items())
        if (value.is_string())
            items[name] = value.get<std::string>();
    return items;
}

Status FileSecretStore::write(const std::map<std::string, std::string>& items) const {
    if (file_.empty())
        return std::unexpected("no configuration directory to keep secure items in");
    std::error_code ec;
    auto folder = file_.parent_path();
    if (!std::filesystem::exists(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        if (ec)
            return std::unexpected("cannot create " + folder.string() + ": " + ec.message());
        ::chmod(folder.c_str(), folder_mode);
    }
    return support::write_file_atomically(file_, nlohmann::json(items).dump(), file_mode);
}

Result<std::optional<std::string>> FileSecretStore::get(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto items = read();
    auto found = items.find(name);
    // Absence is a success holding an empty optional, so callers can tell it from a failure.
    if (found == items.end())
        return std::optional<std::string>{};
    return std::optional<std::string>(found->second);
}

Status FileSecretStore::set(const std::string& name, const std::string& value) {
    std::lock_guard lock(mutex_);
    auto items = read();
    items[name] = value;
    return write(items);
}

Status FileSecretStore::remove(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto items = read();
    // Nothing was erased, so the file is left alone, and none is created just to record an
    // absence.
    if (items.erase(name) == 0)
        return {};
    return write(items);
}

SystemOrFileSecretStore::SystemOrFileSecretStore(SecretStoreOpener open_system,
                                                 std::filesystem::path fallback_file)
    : open_system_(std::move(open_system)), fallback_file_(std::move(fallback_file)) {}

SecretStore& SystemOrFileSecretStore::chosen() {
    // Concurrent first callers wait here until store_ is set, so the dereference below finds a
    // store.
    std::call_once(chosen_once_, [this] {
        // Calling an empty std::function would throw, so a missing opener becomes an error value
        // and takes the same fallback path.
        auto system = open_system_ ? open_system_()
                                   : Result<std::unique_ptr<SecretStore>>(
                                         std::unexpected("this platform has no secret store"));
        if (system) {
            store_ = std::move(*system);
            log::info("[secure-items] kept in the system's secret store");
            return;
        }
        store_ = std::make_unique<FileSecretStore>(fallback_file_);
        log::warning("[secure-items] kept in " + fallback_file_.string() +
                     " (readable by this user only): " + system.error());
    });
    return *store_;
}

Result<std::optional<std::string>> SystemOrFileSecretStore::get(const std::string& name) {
    return chosen().get(name);
}

Status SystemOrFileSecretStore::set(const std::string& name, const std::string& value) {
    return chosen().set(name, value);
}

Status SystemOrFileSecretStore::remove(const std::string& name) { return chosen().remove(name); }

} // namespace whiskly::platform
