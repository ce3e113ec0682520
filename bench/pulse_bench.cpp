// The built-in synthesizer on PulseAudio: a private daemon with a null sink.
// Reports the buffer the synthesizer's stream asks for (from the daemon's
// log and pactl), and tries to time the onset of a key press's sound by
// recording the null sink's monitor with parec.
#include <X11/keysym.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "audio_analysis.h"
#include "program_rig.h"
#include "pulse_daemon.h"
#include "stats.h"
#include "xvfb.h"

namespace tastiro::bench {
namespace {

using std::chrono::milliseconds;
using testing::ChildProcess;

constexpr int kRecordRate = 48000;
constexpr float kOnsetThreshold = 0.01f;

// parec on the null sink's monitor, read as it arrives: every read is noted
// with the number of samples it completed and the time it returned.
class MonitorRecorder {
public:
    explicit MonitorRecorder(const std::string& server) {
        std::string command = "PULSE_SERVER=" + server +
                              " exec parec -d null.monitor --raw --format=float32le --channels=1"
                              " --rate=" +
                              std::to_string(kRecordRate) +
                              " --latency-msec=1 --process-time-msec=1";
        pipe_ = popen(command.c_str(), "r");
        if (!pipe_) throw std::runtime_error("cannot start parec");
        reader_ = std::thread([this] { ReadAll(); });
    }
    ~MonitorRecorder() {
        pclose(pipe_);  // parec ends on the closed pipe; the reader sees EOF
        reader_.join();
    }
    std::size_t SampleCount() {
        std::lock_guard lock(mutex_);
        return samples_.size();
    }
    // The estimated time the first loud sample from `from` on was played:
    // the time its read returned, less the samples that followed it there.
    std::optional<int64_t> OnsetFrom(std::size_t from, milliseconds timeout) {
        int64_t deadline = MonotonicMicros() + timeout.count() * 1000;
        while (MonotonicMicros() < deadline) {
            std::this_thread::sleep_for(milliseconds(5));
            std::lock_guard lock(mutex_);
            if (samples_.size() <= from) continue;
            auto onset = testing::FindOnset(std::span(samples_).subspan(from), kOnsetThreshold);
            if (!onset) continue;
            std::size_t at = from + *onset;
            for (const Read& read : reads_)
                if (read.endSample > at)
                    return read.micros - int64_t(double(read.endSample - at) * 1e6 / kRecordRate);
        }
        return std::nullopt;
    }

private:
    struct Read {
        std::size_t endSample;
        int64_t micros;
    };
    void ReadAll() {
        std::vector<char> bytes;
        char buffer[4096];
        for (;;) {
            ssize_t got = read(fileno(pipe_), buffer, sizeof buffer);
            if (got <= 0) return;
            int64_t now = MonotonicMicros();
            bytes.insert(bytes.end(), buffer, buffer + got);
            std::size_t whole = bytes.size() / sizeof(float);
            std::lock_guard lock(mutex_);
            const auto* floats = reinterpret_cast<const float*>(bytes.data());
            samples_.insert(samples_.end(), floats, floats + whole);
            bytes.erase(bytes.begin(), bytes.begin() + whole * sizeof(float));
            reads_.push_back({samples_.size(), now});
        }
    }

    FILE* pipe_;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<float> samples_;
    std::vector<Read> reads_;
};

// The last value of `pattern`'s first group in `text`, or "?".
std::string LastMatch(const std::string& text, const std::string& pattern) {
    std::regex re(pattern);
    std::string last = "?";
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
         ++it)
        last = (*it)[1];
    return last;
}

int Run(int presses) {
    ConfigHome config(0);
    std::filesystem::path runtime = config.path() / "pulse";
    std::filesystem::create_directories(runtime);
    testing::PulseDaemon pulse(runtime);
    testing::ScopedXvfb xvfb;
    XClient x(xvfb.display());
    ChildProcess program(
        {TASTIRO_PATH},
        ProgramEnvironment(xvfb.display(), "tastiro-bench-no-jack-" + std::to_string(getpid()),
                           config, pulse.Environment()));
    auto mapped = x.WaitForMap(milliseconds(10000));
    if (!mapped || mapped->name != "Tastiro")
        throw std::runtime_error("the main window did not come first");
    x.Focus(mapped->window);
    std::this_thread::sleep_for(milliseconds(500));

    std::string sinkInputs;
    testing::RunCommand({"pactl", "list", "sink-inputs"}, pulse.Environment(), &sinkInputs);
    std::string log = pulse.Log();
    std::printf(
        "PulseAudio stream of the synthesizer: requested tlength %s ms, minreq %s ms;"
        " final latency %s; pactl: buffer latency %s µs, sink latency %s µs\n",
        LastMatch(log, R"(Requested tlength=([0-9.]+) ms)").c_str(),
        LastMatch(log, R"(minreq=([0-9.]+) ms)").c_str(),
        LastMatch(log, R"(Final latency ([^\n]+))").c_str(),
        LastMatch(sinkInputs, R"(Buffer Latency: (\d+) usec)").c_str(),
        LastMatch(sinkInputs, R"(Sink Latency: (\d+) usec)").c_str());
    std::string tlength = LastMatch(log, R"(Requested tlength=([0-9.]+) ms)");
    PrintRow("PulseAudio buffer the synth requests (tlength)",
             Summarize({tlength == "?" ? -1 : std::stod(tlength)}), "ms", "≤ 10 ms");

    MonitorRecorder recorder(pulse.server());
    std::this_thread::sleep_for(milliseconds(500));
    std::mt19937 random(6);
    std::uniform_int_distribution<int> pause(300, 500);
    std::vector<double> onsets;
    int missed = 0;
    for (int i = 0; i < presses; ++i) {
        std::this_thread::sleep_for(milliseconds(pause(random)));
        std::size_t from = recorder.SampleCount();
        int64_t down = x.Key(XK_z, true);
        auto onset = recorder.OnsetFrom(from, milliseconds(1000));
        std::this_thread::sleep_for(milliseconds(100));
        x.Key(XK_z, false);
        if (onset)
            onsets.push_back((*onset - down) / 1000.0);
        else
            ++missed;
    }
    PrintRow("XTest key press to onset in parec of the null sink's monitor (" +
                 std::to_string(missed) + " missed)",
             Summarize(onsets), "ms", "—");
    return 0;
}

}  // namespace
}  // namespace tastiro::bench

int main(int argc, char* argv[]) {
    try {
        return tastiro::bench::Run(argc > 1 ? std::atoi(argv[1]) : 60);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pulse_bench: %s\n", error.what());
        return 1;
    }
}
