#pragma once

// Durations counted in buckets that grow by a quarter power of two (each
// about a fifth wider than the one before), from 1 µs to over an hour:
// fine enough for percentiles, fixed in size, and safe to add to from any
// thread without a lock.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace whiskly::server {

class Histogram {
public:
    void add(std::chrono::nanoseconds duration);

    struct Bucket {
        double upper_us; // durations up to this many microseconds
        uint64_t count;
    };
    // The buckets that hold anything, shortest first.
    std::vector<Bucket> buckets() const;
    uint64_t count() const;
    // The upper bound of the bucket that holds the `q` quantile (0 to 1), in
    // microseconds; 0 when nothing was counted.
    double quantile_us(double q) const;
    // "count N, p50 X ms, p99 Y ms, max Z ms; up to µs: U1 C1, U2 C2, ..."
    std::string summary() const;

private:
    static constexpr int steps = 4;  // buckets per doubling
    static constexpr int doublings = 42;
    static double upper_of(size_t index);
    std::array<std::atomic<uint64_t>, steps * doublings> counts_{};
};

} // namespace whiskly::server
