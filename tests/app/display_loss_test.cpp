// Qt's warning that the window system's connection broke, from the threads
// Qt gives it on: the main thread (X11, Wayland), or one of Qt's Wayland
// event threads while the main thread is free or busy playing. Qt 6.4 ends
// the process after it; a Qt that reconnects to a restarted compositor goes
// on, and then so must the instrument.
#include "display_loss.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "session.h"
#include "short_message.h"
#include "temporary_directory.h"

namespace tastiro {
namespace {

using namespace std::chrono_literals;
using testing::ReadFile;
using testing::TemporaryDirectory;
using testing::WriteFile;

constexpr uint8_t kMiddleC = 60;

// Records what it receives from any thread, and whether two threads were
// ever inside it at once (a send beside another, or beside the close).
struct WatchedDevice {
    std::mutex lock;
    std::vector<std::vector<uint8_t>> received;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};

    // Holds each call a little, so that a call from another thread meets it.
    void Enter() {
        if (inside.fetch_add(1) != 0) ++overlaps;
        std::this_thread::sleep_for(20us);
    }
    void Leave() { inside.fetch_sub(1); }
    int Count(uint8_t status, uint8_t note) {
        std::lock_guard guard(lock);
        int count = 0;
        for (const auto& bytes : received)
            if (bytes.size() == 3 && bytes[0] == status && bytes[1] == note) ++count;
        return count;
    }
};

class WatchedConnection : public OutputConnection {
public:
    explicit WatchedConnection(WatchedDevice& device) : device_(device) {}
    ~WatchedConnection() override {
        device_.Enter();
        device_.Leave();
    }
    void Send(std::span<const uint8_t> bytes) override {
        device_.Enter();
        {
            std::lock_guard guard(device_.lock);
            device_.received.emplace_back(bytes.begin(), bytes.end());
        }
        device_.Leave();
    }

private:
    WatchedDevice& device_;
};

class WatchedProvider : public DeviceProvider {
public:
    explicit WatchedProvider(WatchedDevice& device) : device_(device) {}
    std::vector<std::string> ListDevices() override { return {"watched"}; }
    std::unique_ptr<OutputConnection> Open(std::size_t) override {
        return std::make_unique<WatchedConnection>(device_);
    }

private:
    WatchedDevice& device_;
};

std::vector<std::unique_ptr<DeviceProvider>> Watched(WatchedDevice& device) {
    std::vector<std::unique_ptr<DeviceProvider>> providers;
    providers.push_back(std::make_unique<WatchedProvider>(device));
    return providers;
}

void Warn(const char* warning) {
    qWarning("%s", warning);
}

// Who logs Qt's warning, and what the main thread does meanwhile.
enum class MainThread { kWarns, kRunsItsEventLoop, kPlaysWithoutPause };

struct LossCase {
    const char* name;
    const char* warning;
    MainThread mainThread;
};

void PrintTo(const LossCase& c, std::ostream* out) {
    *out << c.name;
}

class DisplayLossTest : public ::testing::TestWithParam<LossCase> {
protected:
    DisplayLossTest()
        : app_(argc_, argv_),
          session_(SettingsStore(directory_.path() / "midiConf.ini"), Watched(device_)) {
        WriteFile(directory_.path() / "midiConf.ini", "[DeviceName]\nDeviceName=watched\n");
        session_.LoadSettings();
        opened_ = session_.FinishOpeningOutput();
    }

    void Send(uint8_t statusByte, uint8_t note, uint8_t velocity) {
        session_.port().SendShortMessage(*PackShortMessage(statusByte, note, velocity));
    }

    int argc_ = 1;
    char name_[10] = "app_tests";
    char* argv_[2] = {name_, nullptr};
    QCoreApplication app_;
    TemporaryDirectory directory_;
    WatchedDevice device_;
    Session session_;
    bool opened_ = false;
};

TEST_P(DisplayLossTest, ReleasesSavesAndPlaysOn) {
    ASSERT_TRUE(opened_);
    const LossCase& c = GetParam();
    std::thread::id ranOn;
    DisplayLossWatch watch([&] {
        ranOn = std::this_thread::get_id();
        session_.ReleaseAndSave();
    });
    Send(status::NoteOn, kMiddleC, 100);

    std::atomic<bool> warned = false;
    if (c.mainThread == MainThread::kWarns) {
        Warn(c.warning);
        warned = true;
    } else {
        std::jthread qtThread([&] {
            Warn(c.warning);
            warned = true;
        });
        // Longer than any wait for the main thread's turn.
        const auto until = std::chrono::steady_clock::now() + 3s;
        while (!warned && std::chrono::steady_clock::now() < until) {
            if (c.mainThread == MainThread::kRunsItsEventLoop)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            else
                Send(status::NoteOff, kMiddleC + 1, 0);
        }
    }
    ASSERT_TRUE(warned);

    EXPECT_EQ(device_.Count(status::NoteOff, kMiddleC), 1) << "the held note is not released";
    EXPECT_NE(ReadFile(directory_.path() / "midiConf.ini").find("Inst=0"), std::string::npos);
    EXPECT_EQ(device_.overlaps, 0) << "the port was used from two threads at once";
    if (c.mainThread == MainThread::kPlaysWithoutPause)
        EXPECT_NE(ranOn, std::this_thread::get_id()) << "the busy main thread took the work";
    else
        EXPECT_EQ(ranOn, std::this_thread::get_id()) << "not handed to the main thread";
    // Where Qt goes on after its warning, so does the instrument.
    Send(status::NoteOn, kMiddleC + 2, 100);
    EXPECT_EQ(device_.Count(status::NoteOn, kMiddleC + 2), 1) << "the port was closed";
}

INSTANTIATE_TEST_SUITE_P(
    Warnings, DisplayLossTest,
    ::testing::Values(LossCase{"X11OnTheMainThread",
                               "The X11 connection broke (error 1). Did the X11 server die?",
                               MainThread::kWarns},
                      LossCase{"WaylandOnTheMainThread",
                               "The Wayland connection broke. Did the Wayland compositor die?",
                               MainThread::kWarns},
                      LossCase{"WaylandWhileTheMainThreadWaits",
                               "The Wayland connection broke. Did the Wayland compositor die?",
                               MainThread::kRunsItsEventLoop},
                      LossCase{"WaylandWhileTheMainThreadPlays",
                               "The Wayland connection broke. Did the Wayland compositor die?",
                               MainThread::kPlaysWithoutPause}),
    [](const ::testing::TestParamInfo<LossCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tastiro
