// Start-up side by side with VMPK: time from exec to the main window
// mapped, memory after start and CPU while idle, with each General MIDI
// soundfont, both programs playing through FluidSynth on one dummy JACK
// server; and the program with a JACK MIDI port as its output. The programs
// run in turn, one start each per round, so that a busy machine slows all of
// them alike, and every program starts the way a desktop user's do. The
// program reports its start-up phases (tastiro.startup).
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "general_midi_soundfonts.h"
#include "jack_midi_receiver.h"
#include "jack_server.h"
#include "process_memory.h"
#include "program_rig.h"
#include "stats.h"
#include "temporary_directory.h"
#include "xvfb.h"

namespace tastiro::bench {
namespace {

using std::chrono::milliseconds;
using testing::ChildProcess;

constexpr int kIdleSeconds = 10;
constexpr int kIdleRuns = 3;
constexpr char kNoPulse[] = "unix:/nonexistent/tastiro-bench-no-pulse";
constexpr char kVmpkWindow[] = "Virtual MIDI Piano Keyboard";

// The phases the program marks, the main thread's first, then the device's;
// "window mapped" is the benchmark's own figure.
constexpr char kWindowMapped[] = "window mapped";
constexpr const char* kPhases[] = {
    "main",
    "settings read",
    "qt",
    "window built",
    "RtMidi ports listed",
    "JACK MIDI ports listed",
    "soundfont loaded",
    "audio output started",
    "device opened",
    kWindowMapped,
    "first paint",
};

// A home of its own for every start: HOME and the XDG folders, empty but for
// the one settings file the program under test reads.
class FreshHome {
public:
    FreshHome() {
        for (const char* sub : {"home", "config", "data", "cache", "state", "runtime"})
            std::filesystem::create_directories(Path(sub));
        std::filesystem::permissions(Path("runtime"), std::filesystem::perms::owner_all);
    }
    std::filesystem::path Path(const std::string& sub) const { return directory_.path() / sub; }
    void Write(const std::filesystem::path& file, const std::string& text) const {
        std::filesystem::create_directories((Path("config") / file).parent_path());
        std::ofstream(Path("config") / file) << text;
    }
    ChildProcess::Environment Environment() const {
        return {{"HOME", Path("home").string()},
                {"XDG_CONFIG_HOME", Path("config").string()},
                {"XDG_DATA_HOME", Path("data").string()},
                {"XDG_CACHE_HOME", Path("cache").string()},
                {"XDG_STATE_HOME", Path("state").string()},
                {"XDG_RUNTIME_DIR", Path("runtime").string()}};
    }

private:
    testing::TemporaryDirectory directory_;
};

// One program in one set-up: how to configure a fresh home for it and start it.
struct Contender {
    std::string label;
    std::string program;  // "Tastiro" or "VMPK", for the ratios
    std::string soundFont;
    std::vector<std::string> argv;
    std::string window;
    std::function<void(const FreshHome&)> configure;
    ChildProcess::Environment environment;
    bool traced = false;
};

// This build's program, or the one at `otherBuild`.
Contender TastiroWith(const std::string& label, int device, const std::string& soundFont,
                      const std::string& otherBuild = "") {
    Contender c;
    c.label = (otherBuild.empty() ? "Tastiro, " : "Tastiro (other build), ") + label;
    c.program = "Tastiro";
    c.soundFont = soundFont;
    c.argv = {otherBuild.empty() ? TASTIRO_BENCH_PROGRAM_PATH : otherBuild};
    c.window = "Tastiro";
    c.configure = [device](const FreshHome& home) {
        home.Write("tastiro/midiConf.ini", "[Device]\nDevice=" + std::to_string(device) + "\n");
    };
    c.environment = {{"QT_LOGGING_RULES", "tastiro.startup.debug=true"}};
    if (!soundFont.empty()) c.environment.push_back({"TASTIRO_SOUNDFONT", soundFont});
    c.traced = true;
    return c;
}

Contender VmpkWith(const std::string& label, const std::string& soundFont) {
    Contender c;
    c.label = "VMPK, " + label;
    c.program = "VMPK";
    c.soundFont = soundFont;
    c.argv = {"vmpk"};
    c.window = kVmpkWindow;
    c.configure = [soundFont](const FreshHome& home) {
        home.Write("vmpk.sourceforge.net/VMPK.conf",
                   "[Connections]\nInEnabled=false\nOutputDriver=FluidSynth\nOutPort=FluidSynth\n"
                   "[FluidSynth]\nInstrumentsDefinition=" +
                       soundFont + "\nAudioDriver=jack\n");
    };
    return c;
}

struct Sample {
    std::vector<double> startMs;
    std::map<std::string, std::vector<double>> phaseMs;
    std::vector<double> idleCpuPercent;
    std::vector<ProcessMemory> memory;
};

// The phases the program printed, in ms after `start`.
std::map<std::string, double> ReadPhases(const std::filesystem::path& log, int64_t start) {
    std::map<std::string, double> phases;
    std::ifstream in(log);
    std::string line;
    const std::string prefix = "tastiro.startup: ";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) != 0) continue;
        std::size_t space = line.rfind(' ');
        std::string phase = line.substr(prefix.size(), space - prefix.size());
        phases[phase] = (std::stoll(line.substr(space + 1)) - start) / 1000.0;
    }
    return phases;
}

void RunOnce(const testing::ScopedXvfb& xvfb, const std::string& jack, const Contender& contender,
             XClient& x, bool measureIdle, Sample& sample) {
    FreshHome home;
    contender.configure(home);
    ChildProcess::Environment env = home.Environment();
    env.insert(env.end(), {{"DISPLAY", xvfb.display()},
                           {"QT_QPA_PLATFORM", "xcb"},
                           {"JACK_DEFAULT_SERVER", jack},
                           {"PULSE_SERVER", kNoPulse}});
    env.insert(env.end(), contender.environment.begin(), contender.environment.end());
    const std::filesystem::path log = home.Path("errors.log");

    int64_t start = MonotonicMicros();
    ChildProcess program(contender.argv, env, "/dev/null", log.string());
    // VMPK maps a splash window before its main window; Tastiro's main window
    // must come first (an open-failure message would come before it).
    auto mapped = x.WaitForMap(milliseconds(10000));
    while (mapped && mapped->name != contender.window && contender.program == "VMPK")
        mapped = x.WaitForMap(milliseconds(10000));
    if (!mapped || mapped->name != contender.window)
        throw std::runtime_error(contender.label + ": the main window did not come first" +
                                 (mapped ? " (" + mapped->name + ")" : ""));
    sample.startMs.push_back((mapped->mappedMicros - start) / 1000.0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    sample.memory.push_back(MemoryOf(program.pid()));
    if (measureIdle) {
        double before = CpuSecondsOf(program.pid());
        std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
        double used = CpuSecondsOf(program.pid()) - before;
        sample.idleCpuPercent.push_back(100 * used / kIdleSeconds);
    }
    program.Signal(SIGTERM);
    if (!program.Wait(milliseconds(5000)))
        throw std::runtime_error(contender.label + ": the program did not end");
    if (contender.traced)
        for (const auto& [phase, ms] : ReadPhases(log, start)) sample.phaseMs[phase].push_back(ms);
}

// One memory figure over the starts that measured memory.
Figures MemoryFigures(const Sample& sample, double ProcessMemory::*field) {
    std::vector<double> values;
    for (const ProcessMemory& memory : sample.memory) values.push_back(memory.*field);
    return Summarize(values);
}

struct MemoryColumn {
    const char* name;
    double ProcessMemory::*field;
};
constexpr MemoryColumn kAnonymousParts[] = {
    {"main heap", &ProcessMemory::mainHeap},
    {"other threads' arenas", &ProcessMemory::threadArenas},
    {"thread stacks", &ProcessMemory::threadStacks},
    {"libraries' written data", &ProcessMemory::libraryData},
    {"other mappings", &ProcessMemory::otherMappings},
};

void ReportAnonymousParts(const std::vector<Contender>& contenders,
                          const std::vector<Sample>& samples) {
    std::printf("\nWhere the anonymous memory lies, median MiB:\n\n| contender | anonymous |");
    for (const MemoryColumn& column : kAnonymousParts) std::printf(" %s |", column.name);
    std::printf("\n|---|---|");
    for (std::size_t k = 0; k < std::size(kAnonymousParts); ++k) std::printf("---|");
    std::printf("\n");
    for (std::size_t i = 0; i < contenders.size(); ++i) {
        std::printf("| %s | %.1f |", contenders[i].label.c_str(),
                    MemoryFigures(samples[i], &ProcessMemory::anonymous).median);
        for (const MemoryColumn& column : kAnonymousParts)
            std::printf(" %.1f |", MemoryFigures(samples[i], column.field).median);
        std::printf("\n");
    }
}

void Report(const std::vector<Contender>& contenders, const std::vector<Sample>& samples) {
    for (std::size_t i = 0; i < contenders.size(); ++i) {
        const std::string& label = contenders[i].label;
        const Sample& sample = samples[i];
        PrintRow("start-up to window mapped, " + label, Summarize(sample.startMs), "ms", "—");
        PrintRow("anonymous memory after start, " + label,
                 MemoryFigures(sample, &ProcessMemory::anonymous), "MiB", "—");
        PrintRow("private pages after start, " + label,
                 MemoryFigures(sample, &ProcessMemory::privatePages), "MiB", "—");
        PrintRow("shared pages after start, " + label,
                 MemoryFigures(sample, &ProcessMemory::sharedPages), "MiB", "—");
        PrintRow("CPU while idle 10 s, " + label, Summarize(sample.idleCpuPercent), "%", "—");
    }
    // Against VMPK with the same soundfont, from the medians of this run.
    for (std::size_t i = 0; i < contenders.size(); ++i) {
        if (contenders[i].program != "Tastiro" || contenders[i].soundFont.empty()) continue;
        for (std::size_t j = 0; j < contenders.size(); ++j) {
            if (contenders[j].program != "VMPK" ||
                contenders[j].soundFont != contenders[i].soundFont)
                continue;
            std::printf("ratio Tastiro / VMPK, %s: start-up %.3f, anonymous memory %.3f\n",
                        contenders[i].label.c_str(),
                        Summarize(samples[i].startMs).median / Summarize(samples[j].startMs).median,
                        MemoryFigures(samples[i], &ProcessMemory::anonymous).median /
                            MemoryFigures(samples[j], &ProcessMemory::anonymous).median);
        }
    }
    ReportAnonymousParts(contenders, samples);
    std::printf("\nStart-up phases of Tastiro, median ms after exec (the end of each phase):\n\n");
    std::printf("| phase |");
    for (const Contender& c : contenders)
        if (c.traced) std::printf(" %s |", c.label.c_str());
    std::printf("\n|---|");
    for (const Contender& c : contenders)
        if (c.traced) std::printf("---|");
    std::printf("\n");
    for (const char* phase : kPhases) {
        std::printf("| %s |", phase);
        for (std::size_t i = 0; i < contenders.size(); ++i) {
            if (!contenders[i].traced) continue;
            auto found = samples[i].phaseMs.find(phase);
            if (std::string_view(phase) == kWindowMapped)
                std::printf(" %.1f |", Summarize(samples[i].startMs).median);
            else if (found == samples[i].phaseMs.end())
                std::printf(" — |");
            else
                std::printf(" %.1f |", Summarize(found->second).median);
        }
        std::printf("\n");
    }
    std::fflush(stdout);
}

// With `otherBuild`, each set-up of Tastiro also starts that build of
// tastiro_named_soundfont, so that a change can be judged against the code
// before it in one run.
int Run(int runs, const std::string& otherBuild) {
    testing::ScopedXvfb xvfb;
    testing::ScopedJackServer jack;
    setenv("JACK_DEFAULT_SERVER", jack.name().c_str(), 1);
    testing::JackMidiReceiver receiver(jack.name());
    std::optional<int> device = DeviceNumberOf(receiver.PortName());
    if (!device) throw std::runtime_error("the receiver is not in the device list");

    std::vector<Contender> contenders;
    for (const auto& soundFont : testing::kGeneralMidiSoundFonts) {
        if (!std::filesystem::is_regular_file(soundFont.path))
            throw std::runtime_error(std::string(soundFont.path) + " is missing: install " +
                                     soundFont.package);
        contenders.push_back(TastiroWith(soundFont.name, 0, soundFont.path));
        if (!otherBuild.empty())
            contenders.push_back(TastiroWith(soundFont.name, 0, soundFont.path, otherBuild));
        contenders.push_back(VmpkWith(soundFont.name, soundFont.path));
    }
    contenders.push_back(TastiroWith("JACK MIDI port", *device, ""));
    if (!otherBuild.empty())
        contenders.push_back(TastiroWith("JACK MIDI port", *device, "", otherBuild));
    // libjack's client locks the server's whole shared graph wherever the
    // process may; a desktop user's programs are refused at once.
    StartProgramsAsADesktopUser();

    XClient x(xvfb.display());
    std::vector<Sample> samples(contenders.size());
    // Every other round runs backwards, so that no contender always follows
    // the same one.
    for (int round = 0; round < runs; ++round)
        for (std::size_t k = 0; k < contenders.size(); ++k) {
            const std::size_t i = round % 2 ? contenders.size() - 1 - k : k;
            RunOnce(xvfb, jack.name(), contenders[i], x, round < kIdleRuns, samples[i]);
        }
    Report(contenders, samples);
    return 0;
}

}  // namespace
}  // namespace tastiro::bench

int main(int argc, char* argv[]) {
    try {
        // startup_bench [ROUNDS [OTHER_BUILD]]
        return tastiro::bench::Run(argc > 1 ? std::atoi(argv[1]) : 20, argc > 2 ? argv[2] : "");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "startup_bench: %s\n", error.what());
        return 1;
    }
}
