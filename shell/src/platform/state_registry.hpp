#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace whiskly::platform {

// Stops the process for a programming error (a second registration, a lookup
// of a type that was never registered). Printed to standard error.
[[noreturn]] void programming_error(const std::string& what);

std::string demangled_type_name(const std::type_info& type);

// One shared object per type for the whole process, reachable from any thread
// that holds the application handle.
class StateRegistry {
public:
    template <typename T> void manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        auto [_, inserted] = objects_.try_emplace(typeid(T), std::move(value));
        if (!inserted)
            programming_error("state for type '" + demangled_type_name(typeid(T)) +
                              "' is already managed");
    }

    template <typename T> std::shared_ptr<T> handle() const {
        std::lock_guard lock(mutex_);
        auto found = objects_.find(typeid(T));
        if (found == objects_.end())
            programming_error("state() called before manage() for " +
                              demangled_type_name(typeid(T)));
        return std::static_pointer_cast<T>(found->second);
    }

    template <typename T> T& state() const { return *handle<T>(); }

    template <typename T> bool has() const {
        std::lock_guard lock(mutex_);
        return objects_.contains(typeid(T));
    }

    StateRegistry() = default;
    StateRegistry(StateRegistry&& other) noexcept : objects_(std::move(other.objects_)) {}
    StateRegistry& operator=(StateRegistry&& other) noexcept {
        objects_ = std::move(other.objects_);
        return *this;
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

} // namespace whiskly::platform
