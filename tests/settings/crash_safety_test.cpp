#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "profile_file.h"
#include "settings_keys.h"
#include "settings_store.h"
#include "settings_test_files.h"

namespace tastiro {
namespace {

using tastiro::testing::ChildProcess;
using tastiro::testing::ChildrenOf;
using tastiro::testing::ProgramOf;
using tastiro::testing::RunCommand;
using testing::ReadFile;
using testing::TemporaryDirectory;
using testing::WriteFile;

// Old content with enough foreign lines that a save takes several writes.
std::string OldContent() {
    std::string content = "; kept through every save\n[Oct]\nOct=12\n[Notes]\n";
    for (int i = 0; i < 20000; ++i) content += "line" + std::to_string(i) + "=some text\n";
    return content;
}

std::string Saved(const std::string& old, const PerformanceState& state) {
    ProfileFile file(old);
    WriteSettingsKeys(state, file);
    return file.Content();
}

int CountLines(const std::string& text, const std::string& needle) {
    int count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

class CrashSafetyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Readable and traversable by the unprivileged helper.
        std::filesystem::permissions(directory_.path(), std::filesystem::perms(0755));
        WriteFile(File(), OldContent());
    }
    std::filesystem::path File() const { return directory_.path() / "midiConf.ini"; }
    std::filesystem::path Output() const { return output_.path() / "helper-output"; }
    // Everything in the directory but the settings file.
    std::vector<std::filesystem::path> Temporaries() const {
        std::vector<std::filesystem::path> others;
        for (const auto& entry : std::filesystem::directory_iterator(directory_.path()))
            if (entry.path() != File()) others.push_back(entry.path());
        return others;
    }
    size_t EntryCount() const {
        auto entries = std::filesystem::directory_iterator(directory_.path());
        return static_cast<size_t>(std::distance(begin(entries), end(entries)));
    }

    TemporaryDirectory directory_;
    TemporaryDirectory output_;
};

TEST_F(CrashSafetyTest, KilledDuringSavesLeavesOneWholeContent) {
    const std::string old = OldContent();
    const std::string savedA = Saved(old, testing::SampleStateA());
    const std::string savedB = Saved(savedA, testing::SampleStateB());
    ASSERT_EQ(Saved(savedB, testing::SampleStateA()), savedA);

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMicroseconds(0, 20000);
    int killedAfterB = 0;
    int killsLeavingATemporary = 0;
    std::vector<std::filesystem::path> leftBehind;  // by the saver killed last
    for (int round = 0; round < 40; ++round) {
        WriteFile(File(), old);
        ChildProcess saver({SETTINGS_SAVE_HELPER, "loop", File().string()});
        // Wait for the first completed save so that the kill lands amid saving.
        while (ReadFile(File()) == old && saver.Running())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        for (const auto& temporary : leftBehind)
            EXPECT_FALSE(std::filesystem::exists(temporary)) << "round " << round;
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        saver.Signal(SIGKILL);
        ASSERT_TRUE(saver.Wait(std::chrono::seconds(10)));
        const std::string content = ReadFile(File());
        ASSERT_TRUE(content == savedA || content == savedB) << "round " << round;
        killedAfterB += content == savedB;
        leftBehind = Temporaries();
        killsLeavingATemporary += !leftBehind.empty();
    }
    RecordProperty("rounds_ending_with_state_b", killedAfterB);
    RecordProperty("kills_leaving_a_temporary_file", killsLeavingATemporary);
    EXPECT_EQ(RunCommand({SETTINGS_SAVE_HELPER, "once", File().string()}), 0);
    EXPECT_EQ(EntryCount(), 1u);
}

TEST_F(CrashSafetyTest, FailingWriteLeavesTheOldFileAndNoTemporary) {
    const std::string old = ReadFile(File());
    ASSERT_GT(Saved(old, testing::SampleStateA()).size(), old.size());
    const std::string limit = "--file-size-limit=" + std::to_string(old.size());
    std::string output;
    EXPECT_EQ(RunCommand({SETTINGS_SAVE_HELPER, "once", File().string(), limit}, {}, &output), 1);
    EXPECT_EQ(ReadFile(File()), old);
    EXPECT_EQ(EntryCount(), 1u);
    EXPECT_EQ(CountLines(output, "tastiro.settings warning:"), 1) << output;
    EXPECT_NE(output.find("not saved"), std::string::npos) << output;
}

TEST_F(CrashSafetyTest, ReadOnlyDirectoryLeavesTheOldFileAndFails) {
    const std::string old = ReadFile(File());
    std::filesystem::permissions(directory_.path(), std::filesystem::perms(0555));
    std::string output;
    EXPECT_EQ(
        RunCommand({SETTINGS_SAVE_HELPER, "once", File().string(), "--unprivileged"}, {}, &output),
        1);
    EXPECT_EQ(ReadFile(File()), old);
    EXPECT_EQ(EntryCount(), 1u);
    EXPECT_EQ(CountLines(output, "tastiro.settings warning:"), 1) << output;
}

// A link whose directory the user cannot write: the temporary file goes
// beside the file the link names, whether that exists yet or not.
TEST_F(CrashSafetyTest, LinkInAReadOnlyDirectorySavesBesideItsTarget) {
    for (bool targetExists : {true, false}) {
        SCOPED_TRACE(targetExists ? "existing target" : "dangling link");
        TemporaryDirectory linkDirectory;
        TemporaryDirectory targetDirectory;
        const std::filesystem::path link = linkDirectory.path() / "midiConf.ini";
        const std::filesystem::path target = targetDirectory.path() / "real.ini";
        const std::string old = targetExists ? OldContent() : "";
        if (targetExists) WriteFile(target, old);
        std::filesystem::create_symlink(target, link);
        std::filesystem::permissions(targetDirectory.path(), std::filesystem::perms(0777));
        std::filesystem::permissions(linkDirectory.path(), std::filesystem::perms(0555));

        std::string output;
        EXPECT_EQ(RunCommand({SETTINGS_SAVE_HELPER, "once", link.string(), "--unprivileged"}, {},
                             &output),
                  0)
            << output;
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_EQ(ReadFile(target), Saved(old, testing::SampleStateA()));
        for (const auto& directory : {linkDirectory.path(), targetDirectory.path()}) {
            auto entries = std::filesystem::directory_iterator(directory);
            EXPECT_EQ(std::distance(begin(entries), end(entries)), 1) << directory;
        }
    }
}

// The process below `ancestor` that runs `program`; -1 when none does within
// the timeout.
pid_t DescendantRunning(pid_t ancestor, const std::string& program) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::vector<pid_t> below = ChildrenOf(ancestor);
        for (std::size_t i = 0; i < below.size(); ++i) {
            if (ProgramOf(below[i]) == program) return below[i];
            for (pid_t child : ChildrenOf(below[i])) below.push_back(child);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// A copy of the program in a sandbox or container that shares the folder
// saves in a PID namespace of its own: its process id, in its temporary
// file's name, names no process here. A save here must leave that file alone
// while its save runs.
TEST_F(CrashSafetyTest, ASaveRunningInAnotherPidNamespaceKeepsItsTemporaryFile) {
    // The saver gets a process id beyond any in use here (the id after
    // ns_last_pid, within its own namespace). The namespace ends with unshare,
    // which ends with the test.
    ChildProcess sandbox(
        {"unshare", "--pid", "--fork", "--kill-child", "--mount-proc", "--map-root-user", "sh",
         "-c", "echo 999990 >/proc/sys/kernel/ns_last_pid && \"$0\" loop \"$1\"; exit $?",
         SETTINGS_SAVE_HELPER, File().string()});
    const pid_t saver = DescendantRunning(sandbox.pid(), SETTINGS_SAVE_HELPER);
    ASSERT_GT(saver, 0) << "the saver did not start in its namespace";
    int caughtMidSave = 0;
    // A save spends most of its time reading the old file and making the new
    // content (more so under the sanitizers): as many tries as that takes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (caughtMidSave < 5 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(::kill(saver, SIGSTOP), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Stopped amid writing its temporary file. (A save stopped between
        // creating the file and locking it may lose it, and makes another.)
        const std::vector<std::filesystem::path> running = Temporaries();
        std::error_code error;
        if (!running.empty() && std::filesystem::file_size(running.front(), error) > 0) {
            ++caughtMidSave;
            ASSERT_NE(running.front().filename().string().find(".tmp-999991-"), std::string::npos)
                << running.front();
            EXPECT_TRUE(SettingsStore(File()).SaveSettings(testing::SampleStateB()));
            for (const auto& temporary : running)
                EXPECT_TRUE(std::filesystem::exists(temporary))
                    << "removed mid-save: " << temporary;
        }
        ASSERT_EQ(::kill(saver, SIGCONT), 0);
    }
    EXPECT_GT(caughtMidSave, 0) << "the saver was never stopped amid a save";
    EXPECT_TRUE(sandbox.Running());
}

TEST_F(CrashSafetyTest, HelperSavesWhenNothingStandsInTheWay) {
    std::string output;
    EXPECT_EQ(RunCommand({SETTINGS_SAVE_HELPER, "once", File().string()}, {}, &output), 0)
        << output;
    EXPECT_EQ(ReadFile(File()), Saved(OldContent(), testing::SampleStateA()));
}

}  // namespace
}  // namespace tastiro
