// The duration histogram behind the service's push timings: which bucket a
// duration lands in, and which bucket a percentile names.

#include "support/histogram.hpp"

#include <gtest/gtest.h>

using namespace whiskly::server;
using namespace std::chrono;

namespace {

TEST(Histogram, a_duration_lands_in_a_bucket_at_most_a_quarter_wider_than_itself) {
    // The values include the smallest durations, neighbours such as 7 and 8, and one hour, which
    // in microseconds no longer fits a signed 32-bit integer.
    for (const int64_t us : {1LL, 2LL, 3LL, 5LL, 7LL, 8LL, 100LL, 999LL, 1000LL, 123'456LL, 3'600'000'000LL}) {
        SCOPED_TRACE(us);
        Histogram histogram;
        histogram.add(microseconds(us));
        // With a single sample, any percentile names its bucket, and the value returned is the
        // upper bound: for 100 µs, something from 100 to 125.
        const double upper = histogram.quantile_us(0.5);
        EXPECT_GE(upper, static_cast<double>(us));
        EXPECT_LE(upper, 1.25 * static_cast<double>(us));
    }
    Histogram below_a_microsecond;
    below_a_microsecond.add(nanoseconds(300));
    EXPECT_LE(below_a_microsecond.quantile_us(1.0), 1.25);
}

TEST(Histogram, percentiles_count_ranks_across_buckets) {
    Histogram histogram;
    for (int i = 0; i < 98; ++i)
        histogram.add(microseconds(100));
    histogram.add(milliseconds(2));
    histogram.add(milliseconds(40));
    EXPECT_EQ(histogram.count(), 100u);
    struct Case {
        double q;
        double at_least, at_most; // µs
    };
    // Of the 100 samples, ranks 1 to 98 are 100 µs, rank 99 is 2 ms and rank 100 is 40 ms. So 0.98
    // still gives the short duration and 0.99 the next one. Each upper limit is a quarter above
    // the sample.
    const Case cases[] = {
        {0.0, 100, 125}, {0.5, 100, 125}, {0.98, 100, 125}, {0.99, 2000, 2500}, {1.0, 40'000, 50'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.q);
        EXPECT_GE(histogram.quantile_us(c.q), c.at_least);
        EXPECT_LE(histogram.quantile_us(c.q), c.at_most);
    }
    // Three distinct durations give three entries, so empty buckets are not listed.
    EXPECT_EQ(histogram.buckets().size(), 3u);
    // An empty histogram gives 0.
    EXPECT_EQ(Histogram().quantile_us(0.99), 0.0);
    EXPECT_TRUE(histogram.summary().starts_with("count 100, p50 0.1")) << histogram.summary();
}

} // namespace
