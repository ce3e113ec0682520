#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tastiro::bench {

// CLOCK_MONOTONIC in microseconds, the clock every figure here is taken on.
int64_t MonotonicMicros();

// A sample of measurements reduced to the figures the reports give.
struct Figures {
    std::size_t count = 0;
    double median = 0;
    double p99 = 0;
    double min = 0;
    double max = 0;
};

Figures Summarize(std::vector<double> values);

// One line of the summary table: "| what | median | p99 | min–max | n | target |",
// all figures in `unit`.
void PrintRow(const std::string& what, const Figures& figures, const std::string& unit,
              const std::string& target);

}  // namespace tastiro::bench
