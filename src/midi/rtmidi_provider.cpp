#include "rtmidi_provider.h"

#include <chrono>
#include <iostream>
#include <optional>
#include <sstream>
#include <string_view>

#include "device_log.h"
#if defined(__linux__)
#include "alsa_log.h"
#endif
#include "startup_trace.h"

namespace tastiro {
namespace {

constexpr auto kWatchInterval = std::chrono::seconds(1);

void LogRtMidiError(RtMidiError::Type, const std::string& text, void*) {
    qCInfo(midiLog, "rtmidi: %s", text.c_str());
}

// RtMidi writes to std::cerr whenever no error callback is set, which is the
// case while it constructs an API: this catches that text for the log.
class CerrIntoLog {
public:
    CerrIntoLog() : saved_(std::cerr.rdbuf(captured_.rdbuf())) {}
    ~CerrIntoLog() {
        // Restored before captured_ is destroyed, or std::cerr would keep a pointer to a dead
        // buffer.
        std::cerr.rdbuf(saved_);
        std::string text = captured_.str();
        if (text.find_first_not_of(" \n") != std::string::npos)
            qCInfo(midiLog, "rtmidi: %s", text.c_str());
    }
    CerrIntoLog(const CerrIntoLog&) = delete;
    CerrIntoLog& operator=(const CerrIntoLog&) = delete;

private:
    // Must stay above saved_: members are built in this order, and saved_'s initialiser already
    // uses this stream's buffer.
    std::ostringstream captured_;
    std::streambuf* saved_;
};

std::unique_ptr<RtMidiOut> StartApi(RtMidi::Api api) {
#if defined(__linux__)
    RouteAlsaMessages();  // RtMidi's sequencer API
#endif
    CerrIntoLog quiet;
    try {
        auto midi = std::make_unique<RtMidiOut>(api, kMidiClientName);
        if (midi->getCurrentApi() != api) return nullptr;
        midi->setErrorCallback(LogRtMidiError, nullptr);
        return midi;
    } catch (const RtMidiError& error) {
        qCInfo(midiLog, "%s unavailable: %s", RtMidi::getApiName(api).c_str(), error.what());
        return nullptr;
    }
}

class RtMidiConnection : public OutputConnection {
public:
    explicit RtMidiConnection(std::unique_ptr<RtMidiOut> midi) : midi_(std::move(midi)) {}
    ~RtMidiConnection() override { midi_->closePort(); }
    void Send(std::span<const uint8_t> bytes) override {
        midi_->sendMessage(bytes.data(), bytes.size());
    }

private:
    std::unique_ptr<RtMidiOut> midi_;
};

bool IsDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "128:0": a sequencer address, client and port as decimal numbers.
bool IsAlsaAddress(std::string_view text) {
    const std::size_t colon = text.find(':');
    // "128:" fails on its empty port, and "1:2:3" on the colon left in its second part.
    return colon != std::string_view::npos && IsDigits(text.substr(0, colon)) &&
           IsDigits(text.substr(colon + 1));
}

}  // namespace

std::string ListedPortName(RtMidi::Api api, const std::string& rtMidiName) {
    if (api != RtMidi::LINUX_ALSA) return rtMidiName;
    const std::size_t space = rtMidiName.rfind(' ');
    // The npos test comes first, as npos + 1 would wrap to 0. For "Synth 128:0" the last space is
    // at 5, "128:0" passes as an address and "Synth" is returned.
    if (space == std::string::npos ||
        !IsAlsaAddress(std::string_view(rtMidiName).substr(space + 1)))
        return rtMidiName;
    return rtMidiName.substr(0, space);
}

RtMidiProvider::RtMidiProvider(RtMidi::Api api) : api_(api) {}

RtMidiProvider::~RtMidiProvider() {
    StopWatching();
}

RtMidiOut* RtMidiProvider::Lister() {
    if (!listerStarted_) {
        // Set before the attempt, so an API that failed to start is not tried again.
        listerStarted_ = true;
        lister_ = StartApi(api_);
    }
    return lister_.get();
}

std::vector<std::string> RtMidiProvider::ListDevices() {
    // Emptied first, so that after a failed start Open refuses every index.
    listed_.clear();
    RtMidiOut* lister = Lister();
    if (!lister) return listed_;
    unsigned count = lister->getPortCount();
    for (unsigned i = 0; i < count; ++i)
        listed_.push_back(ListedPortName(api_, lister->getPortName(i)));
    TraceStartup("RtMidi ports listed");
    return listed_;
}

std::unique_ptr<OutputConnection> RtMidiProvider::Open(std::size_t index) {
    if (!lister_ || index >= listed_.size()) return nullptr;
    std::unique_ptr<RtMidiOut> midi = StartApi(api_);
    if (!midi) return nullptr;
    // Ports come and go: open only the port that still has the listed name,
    // and never pass openPort a number it does not have.
    unsigned port = static_cast<unsigned>(index);
    if (port >= midi->getPortCount() ||
        ListedPortName(api_, midi->getPortName(port)) != listed_[index]) {
        qCInfo(midiLog, "MIDI port %s is gone", listed_[index].c_str());
        return nullptr;
    }
    midi->openPort(port, kMidiClientName);
    // A failed openPort reaches the callback and not a catch, so the port itself is asked.
    if (!midi->isPortOpen()) return nullptr;
    return std::make_unique<RtMidiConnection>(std::move(midi));
}

void RtMidiProvider::WatchDevices(std::function<void()> changed) {
    StopWatching();
    stopWatching_ = false;
    watcher_ = std::thread(&RtMidiProvider::Watch, this, std::move(changed));
}

void RtMidiProvider::StopWatching() {
    if (!watcher_.joinable()) return;
    {
        std::lock_guard lock(watchMutex_);
        stopWatching_ = true;
    }
    watchStop_.notify_one();
    watcher_.join();
}

// With a client of its own, as the lister belongs to the port's thread.
void RtMidiProvider::Watch(std::function<void()> changed) {
    std::unique_ptr<RtMidiOut> midi = StartApi(api_);
    if (!midi) return;
    std::optional<std::vector<std::string>> last;  // none before the first look
    std::unique_lock lock(watchMutex_);
    do {
        std::vector<std::string> names;
        for (unsigned i = 0, count = midi->getPortCount(); i < count; ++i)
            names.push_back(midi->getPortName(i));
        // The first look tells too: ports may have come since the listing.
        if (last != names) changed();
        last = std::move(names);
    } while (!watchStop_.wait_for(lock, kWatchInterval, [this] { return stopWatching_; }));
}

}  // namespace tastiro
