// Start-up of the program to its window mapped, with the built-in
// synthesizer (on JACK) and with a JACK MIDI port as the output; its memory
// after start and its CPU time while idle.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "jack_midi_receiver.h"
#include "jack_server.h"
#include "program_rig.h"
#include "stats.h"
#include "xvfb.h"

namespace tastiro::bench {
namespace {

using std::chrono::milliseconds;
using testing::ChildProcess;

constexpr int kIdleSeconds = 10;
constexpr int kIdleRuns = 3;

struct Memory {
    double privateMb = 0;
    double sharedMb = 0;
};

Memory MemoryOf(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    Memory memory;
    std::string line;
    while (std::getline(rollup, line)) {
        std::istringstream fields(line);
        std::string key;
        double kb = 0;
        fields >> key >> kb;
        if (key == "Private_Clean:" || key == "Private_Dirty:") memory.privateMb += kb / 1024;
        if (key == "Shared_Clean:" || key == "Shared_Dirty:") memory.sharedMb += kb / 1024;
    }
    return memory;
}

struct Sample {
    std::vector<double> startMs;
    std::vector<double> privateMb, sharedMb, idleCpuPercent;
};

void RunOnce(const testing::ScopedXvfb& xvfb, const std::string& jack, const ConfigHome& config,
             XClient& x, bool measureIdle, Sample& sample) {
    int64_t start = MonotonicMicros();
    ChildProcess program({TASTIRO_PATH},
                         ProgramEnvironment(xvfb.display(), jack, config,
                                            "unix:/nonexistent/tastiro-bench-no-pulse"));
    auto mapped = x.WaitForMap(milliseconds(10000));
    if (!mapped || mapped->name != "Tastiro")
        throw std::runtime_error("the main window did not come first");
    sample.startMs.push_back((mapped->mappedMicros - start) / 1000.0);
    if (measureIdle) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        Memory memory = MemoryOf(program.pid());
        sample.privateMb.push_back(memory.privateMb);
        sample.sharedMb.push_back(memory.sharedMb);
        double before = CpuSecondsOf(program.pid());
        std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
        double used = CpuSecondsOf(program.pid()) - before;
        sample.idleCpuPercent.push_back(100 * used / kIdleSeconds);
    } else {
        std::this_thread::sleep_for(milliseconds(200));
    }
    program.Signal(SIGTERM);
    if (!program.Wait(milliseconds(5000))) throw std::runtime_error("the program did not end");
}

void Report(const std::string& output, const Sample& sample) {
    PrintRow("start-up to window mapped, " + output, Summarize(sample.startMs), "ms",
             output.find("synth") != std::string::npos ? "< 150 ms" : "—");
    PrintRow("private memory after start, " + output, Summarize(sample.privateMb), "MiB", "—");
    PrintRow("shared memory after start, " + output, Summarize(sample.sharedMb), "MiB", "—");
    PrintRow("CPU while idle 10 s, " + output, Summarize(sample.idleCpuPercent), "%", "< 1 %");
}

int Run(int runs) {
    testing::ScopedXvfb xvfb;
    testing::ScopedJackServer jack;
    setenv("JACK_DEFAULT_SERVER", jack.name().c_str(), 1);
    testing::JackMidiReceiver receiver(jack.name());
    std::optional<int> device = DeviceNumberOf(receiver.PortName());
    if (!device) throw std::runtime_error("the receiver is not in the device list");

    XClient x(xvfb.display());
    struct Output {
        std::string name;
        int device;
    };
    for (const Output& output :
         {Output{"built-in synth on JACK", 0}, Output{"JACK MIDI port", *device}}) {
        ConfigHome config(output.device);
        Sample sample;
        for (int i = 0; i < runs; ++i) RunOnce(xvfb, jack.name(), config, x, i < kIdleRuns, sample);
        Report(output.name, sample);
    }
    return 0;
}

}  // namespace
}  // namespace tastiro::bench

int main(int argc, char* argv[]) {
    try {
        return tastiro::bench::Run(argc > 1 ? std::atoi(argv[1]) : 20);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "startup_bench: %s\n", error.what());
        return 1;
    }
}
