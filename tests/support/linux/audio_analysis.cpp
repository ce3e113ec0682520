/*
 * Measures pitch, loudness and the start of sound in a run of samples. MeasurePeriodicity
 * correlates the samples with delayed copies of themselves, picks one delay and refines it to a
 * fraction of a sample.
 */
#include "audio_analysis.h"

#include <cmath>
#include <vector>

namespace tastiro::testing {
namespace {

// Dividing by the energy of both overlapping parts keeps the result between -1 and 1 however short
// the overlap gets. Silence in either part gives 0.
double NormalizedAutocorrelation(std::span<const float> x, std::size_t lag) {
    double cross = 0, head = 0, tail = 0;
    for (std::size_t i = 0; i + lag < x.size(); ++i) {
        cross += double(x[i]) * x[i + lag];
        head += double(x[i]) * x[i];
        tail += double(x[i + lag]) * x[i + lag];
    }
    return head > 0 && tail > 0 ? cross / std::sqrt(head * tail) : 0;
}

}  // namespace

Periodicity MeasurePeriodicity(std::span<const float> samples, double sampleRate, double minHz,
                               double maxHz) {
    // High frequencies mean short lags: at 48000 Hz, 2000 Hz down to 40 Hz becomes lags 24 to
    // 1200.
    std::size_t shortest = static_cast<std::size_t>(sampleRate / maxHz);
    std::size_t longest = static_cast<std::size_t>(sampleRate / minHz);
    if (shortest < 1 || longest + 2 >= samples.size()) return {};
    std::vector<double> r(longest + 2, 0.0);
    double best = 0;
    // One extra lag on each side gives the peak test below its neighbours; neither counts towards
    // best.
    for (std::size_t lag = shortest - 1; lag <= longest + 1; ++lag) {
        r[lag] = NormalizedAutocorrelation(samples, lag);
        if (lag >= shortest && lag <= longest) best = std::max(best, r[lag]);
    }
    if (best <= 0) return {};
    for (std::size_t lag = shortest; lag <= longest; ++lag) {
        bool peak = r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1];
        if (!peak || r[lag] < 0.9 * best) continue;
        // Parabolic interpolation between the neighbouring lags.
        double denominator = r[lag - 1] - 2 * r[lag] + r[lag + 1];
        // Values 0.8, 1.0, 0.9 give 0.5 * -0.1 / -0.3, about +0.17, towards the higher neighbour.
        double shift = denominator != 0 ? 0.5 * (r[lag - 1] - r[lag + 1]) / denominator : 0;
        return {sampleRate / (double(lag) + shift), r[lag]};
    }
    return {};
}

double Rms(std::span<const float> samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (float s : samples) sum += double(s) * s;
    return std::sqrt(sum / samples.size());
}

std::optional<std::size_t> FindOnset(std::span<const float> samples, float threshold) {
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (std::fabs(samples[i]) > threshold) return i;
    return std::nullopt;
}

}  // namespace tastiro::testing
