// The recovering audio output's hand-over between the thread that plays,
// its owner and its watcher, with outputs and starts of the test's own that
// stop where a slow sound server would: neither a note-on nor the owner's
// close waits for them. (Real servers: tests/e2e/sound_server_restart_test.)
#include "recovering_audio_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

namespace tastiro {
namespace {

using namespace std::chrono_literals;

// Long enough for the watcher to get anywhere; a call still running by then
// waits for the gate.
constexpr auto kLongEnough = 10s;

// Opened once by the test; a call that waits at it stops there until then.
class Gate {
public:
    void WaitHere() {
        reached_.set_value();
        opened_.wait();
    }
    bool Reached() { return wasReached_.wait_for(kLongEnough) == std::future_status::ready; }
    void Open() { open_.set_value(); }

private:
    std::promise<void> reached_;
    std::future<void> wasReached_ = reached_.get_future();
    std::promise<void> open_;
    std::shared_future<void> opened_ = open_.get_future().share();
};

// An output that is already lost; its close can stop at a gate.
class LostOutput : public AudioOutput {
public:
    explicit LostOutput(std::shared_ptr<Gate> closeGate = nullptr,
                        std::shared_ptr<std::atomic<int>> wakes = nullptr)
        : closeGate_(std::move(closeGate)), wakes_(std::move(wakes)) {}
    ~LostOutput() override {
        if (closeGate_) closeGate_->WaitHere();
    }
    bool Lost() override { return true; }
    void Wake() override {
        if (wakes_) ++*wakes_;
    }

private:
    std::shared_ptr<Gate> closeGate_;
    std::shared_ptr<std::atomic<int>> wakes_;
};

TEST(RecoveringAudioOutputTest, ANoteOnDoesNotWaitWhileALostOutputCloses) {
    auto closing = std::make_shared<Gate>();
    RecoveringAudioOutput output(
        "test", [] { return std::unique_ptr<AudioOutput>(); }, [] {},
        std::make_unique<LostOutput>(closing));
    ASSERT_TRUE(closing->Reached()) << "the lost output was never closed";
    auto wake = std::async(std::launch::async, [&] { output.Wake(); });
    EXPECT_EQ(wake.wait_for(kLongEnough), std::future_status::ready)
        << "the note-on waited for the close";
    closing->Open();
}

// The owner closes while the watcher is in the middle of a start: the
// close returns at once, and the output that start gets is closed by the
// watcher, never played.
TEST(RecoveringAudioOutputTest, ClosingDoesNotWaitForAStartInProgress) {
    auto starting = std::make_shared<Gate>();
    auto lateOutputClosed = std::make_shared<Gate>();
    auto lateWakes = std::make_shared<std::atomic<int>>(0);
    auto output = std::make_unique<RecoveringAudioOutput>(
        "test",
        [=]() -> std::unique_ptr<AudioOutput> {
            starting->WaitHere();
            return std::make_unique<LostOutput>(lateOutputClosed, lateWakes);
        },
        [] {}, std::make_unique<LostOutput>());
    ASSERT_TRUE(starting->Reached()) << "no start after the output was lost";
    auto close = std::async(std::launch::async, [&] { output.reset(); });
    EXPECT_EQ(close.wait_for(kLongEnough), std::future_status::ready)
        << "the close waited for the start";
    starting->Open();
    EXPECT_TRUE(lateOutputClosed->Reached()) << "the output started after the close lives on";
    lateOutputClosed->Open();
    EXPECT_EQ(*lateWakes, 0);
}

}  // namespace
}  // namespace tastiro
