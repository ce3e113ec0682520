// The real program's JACK clients (its MIDI port's, and the built-in
// synthesizer's output through FluidSynth) leave the server's shared graph
// unlocked, also where the program may lock that much memory.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "dialog_steps.h"
#include "program_under_test.h"
#include "temporary_directory.h"

namespace tastiro::testing {
namespace {

// The graph holds every port's buffer, some 100 MB with a server's default
// port table; the control segments beside it a few KiB.
constexpr uint64_t kGraphAtLeast = 16 << 20;

struct SharedSegment {
    std::string file;
    uint64_t sizeKiB = 0;
    uint64_t lockedKiB = 0;
};

// JACK's shared-memory segments as a process maps them, from /proc/PID/smaps.
std::vector<SharedSegment> JackSegmentsOf(pid_t pid) {
    std::istringstream smaps(
        ReadFile(std::filesystem::path("/proc") / std::to_string(pid) / "smaps"));
    std::vector<SharedSegment> segments;
    bool inJack = false;
    for (std::string line; std::getline(smaps, line);) {
        if (std::size_t at = line.find(" /dev/shm/jack-"); at != std::string::npos) {
            segments.push_back({line.substr(at + 1)});
            inJack = true;
        } else if (line.find(':') > line.find(' ')) {
            inJack = false;  // another mapping's header: "start-end perms ..."
        } else if (inJack) {
            std::istringstream field(line);
            std::string name;
            uint64_t kib = 0;
            field >> name >> kib;
            if (name == "Size:") segments.back().sizeKiB = kib;
            if (name == "Locked:") segments.back().lockedKiB = kib;
        }
    }
    return segments;
}

// Why a program this test starts could not lock the graph anyway: without
// CAP_IPC_LOCK (root's) and with a locked-memory limit below the graph's size,
// libjack's lock fails for every client.
std::optional<std::string> WhyTheGraphCannotBeLockedHere() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct capabilities[2]{};
    if (syscall(SYS_capget, &header, capabilities) == 0 &&
        (capabilities[0].effective & (1u << CAP_IPC_LOCK)))
        return std::nullopt;
    rlimit limit{};
    if (getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur >= kGraphAtLeast)
        return std::nullopt;
    return "neither CAP_IPC_LOCK nor a locked-memory limit lets any JACK client here lock the "
           "graph";
}

struct Output {
    const char* name;
    std::optional<std::string> settings;  // nothing: a first run, device 0
};

void PrintTo(const Output& output, std::ostream* out) {
    *out << output.name;
}

class ProgramJackClients : public ::testing::TestWithParam<Output> {};

TEST_P(ProgramJackClients, LeaveTheServersGraphUnlocked) {
    if (auto why = WhyTheGraphCannotBeLockedHere()) GTEST_SKIP() << *why;
    ProgramUnderTest program({.settings = GetParam().settings});
    program.Start();
    program.Tap("z");
    if (GetParam().settings) {
        EXPECT_EQ(program.WaitForMidi(3).size(), 3u) << "the port plays";
    }
    bool sawGraph = false;
    for (const SharedSegment& segment : JackSegmentsOf(program.process().pid())) {
        if (segment.sizeKiB * 1024 < kGraphAtLeast) continue;
        sawGraph = true;
        EXPECT_EQ(segment.lockedKiB, 0u) << segment.file << " of " << segment.sizeKiB << " KiB";
    }
    EXPECT_TRUE(sawGraph) << "the program is a client of the JACK server";
    program.ChooseMenuEntry(2);
    EXPECT_TRUE(ExitedNormally(program.WaitForExit())) << program.Output();
}

INSTANTIATE_TEST_SUITE_P(Outputs, ProgramJackClients,
                         ::testing::Values(Output{"JackMidiPort", "[Device]\nDevice=1\n"},
                                           Output{"BuiltInSynthesizer", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tastiro::testing
