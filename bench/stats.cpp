/*
 * Reads the monotonic clock for timing, reduces a sample to its figures by sorting a copy of it,
 * and prints those figures as one table row.
 */
#include "stats.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tastiro::bench {

int64_t MonotonicMicros() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

namespace {

// The nearest-rank percentile of sorted values.
double Percentile(const std::vector<double>& sorted, double fraction) {
    std::size_t rank = static_cast<std::size_t>(std::ceil(fraction * double(sorted.size())));
    // Ranks count from 1: 20 values at 0.99 give ceil(19.8) = 20, the largest. The clamp keeps a
    // rank of 0 from wrapping below index 0.
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

}  // namespace

Figures Summarize(std::vector<double> values) {
    // An empty sample yields all zeros; Percentile, front() and back() below need at least one
    // value.
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {n, median, Percentile(values, 0.99), values.front(), values.back()};
}

void PrintRow(const std::string& what, const Figures& f, const std::string& unit,
              const std::string& target) {
    std::printf("| %s | %.3g %s | %.3g %s | %.3g–%.3g %s | %zu | %s |\n", what.c_str(), f.median,
                unit.c_str(), f.p99, unit.c_str(), f.min, f.max, unit.c_str(), f.count,
                target.c_str());
    std::fflush(stdout);
}

}  // namespace tastiro::bench
