#pragma once

#include <cstddef>
#include <optional>
#include <span>

namespace tastiro::testing {

// How periodic a stretch of audio is: the strongest repetition period as a
// frequency, and the normalized autocorrelation at that period (1 for a
// perfectly steady tone, near 0 for noise).
struct Periodicity {
    double frequency = 0;
    double strength = 0;
};

// Searches periods between 1/maxHz and 1/minHz. Of the autocorrelation
// peaks, the shortest period within 10% of the strongest wins, so that a
// tone is not mistaken for its lower octave.
Periodicity MeasurePeriodicity(std::span<const float> samples, double sampleRate, double minHz = 40,
                               double maxHz = 2000);

double Rms(std::span<const float> samples);

// The first sample whose magnitude exceeds `threshold`.
std::optional<std::size_t> FindOnset(std::span<const float> samples, float threshold);

}  // namespace tastiro::testing
