/*
 * Keeps one atomic counter per bucket and derives the rest from them on demand. The index in add
 * and the bound in upper_of are two halves of one layout and must change together. Readers load
 * the counters one by one, so a reading taken during an add is not a snapshot of a single moment.
 */
#include "support/histogram.hpp"

#include <bit>
#include <cmath>
#include <cstdio>

namespace whiskly::server {

namespace {

std::string ms(double us) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", us / 1000.0);
    return text;
}

} // namespace

void Histogram::add(std::chrono::nanoseconds duration) {
    // Raised to at least 1, since bit_width(0) - 1 would give a doubling of -1.
    const auto us = static_cast<uint64_t>(std::max<int64_t>(
        1, std::chrono::duration_cast<std::chrono::microseconds>(duration).count()));
    // The doubling is the highest bit; the step, the next two bits below it.
    const int doubling = std::bit_width(us) - 1;
    // For 13 µs the doubling is 3 and the next two bits are 10, so the index is 3 * 4 + 2 = 14,
    // whose upper bound is 8 * 1.75 = 14 µs. Below 4 µs there are fewer than two bits left, hence
    // the shift to the left.
    const uint64_t below = doubling >= 2 ? (us >> (doubling - 2)) & 3 : (us << (2 - doubling)) & 3;
    // Durations beyond the last bucket are counted in it.
    const size_t index = std::min<size_t>(static_cast<size_t>(doubling) * steps + below, counts_.size() - 1);
    // Relaxed order is enough: the counter guards no other data.
    counts_[index].fetch_add(1, std::memory_order_relaxed);
}

double Histogram::upper_of(size_t index) {
    const double base = std::ldexp(1.0, static_cast<int>(index / steps));
    return base * (1.0 + static_cast<double>(index % steps + 1) / steps);
}

std::vector<Histogram::Bucket> Histogram::buckets() const {
    std::vector<Bucket> filled;
    for (size_t i = 0; i < counts_.size(); ++i)
        if (const uint64_t n = counts_[i].load(std::memory_order_relaxed))
            filled.push_back({upper_of(i), n});
    return filled;
}

uint64_t Histogram::count() const {
    uint64_t total = 0;
    for (const auto& n : counts_)
        total += n.load(std::memory_order_relaxed);
    return total;
}

double Histogram::quantile_us(double q) const {
    const auto filled = buckets();
    uint64_t total = 0;
    for (const auto& bucket : filled)
        total += bucket.count;
    if (total == 0)
        return 0;
    // The rank of the quantile, counted from 1.
    const auto rank = std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(q * static_cast<double>(total))));
    uint64_t seen = 0;
    for (const auto& bucket : filled) {
        seen += bucket.count;
        if (seen >= rank)
            return bucket.upper_us;
    }
    // Reached only when the rank is above the total, as with q over 1.
    return filled.back().upper_us;
}

// The maximum is the upper bound of the last filled bucket, not the longest duration itself.
// Counters are read anew for each figure, so figures may differ slightly while others add.
std::string Histogram::summary() const {
    const auto filled = buckets();
    std::string text = "count " + std::to_string(count()) + ", p50 " + ms(quantile_us(0.5)) +
                       " ms, p99 " + ms(quantile_us(0.99)) + " ms, max " +
                       ms(filled.empty() ? 0 : filled.back().upper_us) + " ms; up to µs:";
    for (const auto& bucket : filled) {
        char entry[48];
        std::snprintf(entry, sizeof entry, " %.0f %llu,", std::ceil(bucket.upper_us),
                      static_cast<unsigned long long>(bucket.count));
        text += entry;
    }
    if (text.back() == ',')
        text.pop_back();
    return text;
}

} // namespace whiskly::server
