#pragma once

// A value behind a mutex that remembers when a holder failed.
//
// A C++ mutex is simply released when its holder leaves by an exception, and
// the next locker would see whatever half-finished update was left behind.
// `Guarded` instead marks itself poisoned in that case: every later `lock()`
// answers the poisoned-lock error, and read-only lookups that have a sensible
// default fall back to it with `read_or`.
//
// A `Locked` detects the unwinding by comparing `std::uncaught_exceptions()`
// at lock time with the count when it is destroyed, so a lock that is taken
// and released inside a destructor running during some other unwinding does
// not poison anything.

#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace whiskly::support {

// What commands answer when the state they need was poisoned.
inline constexpr std::string_view poisoned_lock_error = "poisoned lock: another task failed inside";

template <typename T> class Guarded;

// Exclusive access to the value of a `Guarded` for as long as it lives.
template <typename T> class Locked {
public:
    Locked(Locked&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)),
          exceptions_at_lock_(other.exceptions_at_lock_) {}
    Locked& operator=(Locked&&) = delete;
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    // The flag is set before `lock_` releases the mutex, so no other locker
    // can slip in between and see the half-updated value as healthy.
    ~Locked() {
        if (owner_ && std::uncaught_exceptions() > exceptions_at_lock_)
            owner_->poisoned_ = true;
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

private:
    friend class Guarded<T>;
    Locked(Guarded<T>& owner, std::unique_lock<std::mutex> lock)
        : owner_(&owner), lock_(std::move(lock)), exceptions_at_lock_(std::uncaught_exceptions()) {}

    Guarded<T>* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_lock_;
};

template <typename T> class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Waits for the mutex; fails with `poisoned_lock_error` once a holder has
    // left by an exception.
    std::expected<Locked<T>, std::string> lock() {
        std::unique_lock lock(mutex_);
        if (poisoned_)
            return std::unexpected(std::string(poisoned_lock_error));
        return Locked<T>(*this, std::move(lock));
    }

    // A copy of the value, or `fallback` when the value is poisoned.
    T read_or(T fallback) const {
        std::lock_guard lock(mutex_);
        return poisoned_ ? std::move(fallback) : value_;
    }

private:
    friend class Locked<T>;
    mutable std::mutex mutex_;
    bool poisoned_ = false; // guarded by mutex_
    T value_{};
};

} // namespace whiskly::support
