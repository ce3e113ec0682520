#include "rtmidi_provider.h"

#include <iostream>
#include <sstream>

#include "midi_log.h"

namespace tastiro {
namespace {

void LogRtMidiError(RtMidiError::Type, const std::string& text, void*) {
    qCInfo(midiLog, "rtmidi: %s", text.c_str());
}

// RtMidi writes to std::cerr whenever no error callback is set, which is the
// case while it constructs an API: this catches that text for the log.
class CerrIntoLog {
public:
    CerrIntoLog() : saved_(std::cerr.rdbuf(captured_.rdbuf())) {}
    ~CerrIntoLog() {
        std::cerr.rdbuf(saved_);
        std::string text = captured_.str();
        if (text.find_first_not_of(" \n") != std::string::npos)
            qCInfo(midiLog, "rtmidi: %s", text.c_str());
    }
    CerrIntoLog(const CerrIntoLog&) = delete;
    CerrIntoLog& operator=(const CerrIntoLog&) = delete;

private:
    std::ostringstream captured_;
    std::streambuf* saved_;
};

std::unique_ptr<RtMidiOut> StartApi(RtMidi::Api api) {
    PrepareMidiLibraries();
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

}  // namespace

RtMidiProvider::RtMidiProvider(RtMidi::Api api) : api_(api), lister_(StartApi(api)) {}

RtMidiProvider::~RtMidiProvider() = default;

std::vector<std::string> RtMidiProvider::ListDevices() {
    listed_.clear();
    if (!lister_) return listed_;
    unsigned count = lister_->getPortCount();
    for (unsigned i = 0; i < count; ++i) listed_.push_back(lister_->getPortName(i));
    return listed_;
}

std::unique_ptr<OutputConnection> RtMidiProvider::Open(std::size_t index) {
    if (!lister_ || index >= listed_.size()) return nullptr;
    std::unique_ptr<RtMidiOut> midi = StartApi(api_);
    if (!midi) return nullptr;
    // Ports come and go: open only the port that still has the listed name,
    // and never pass openPort a number it does not have.
    unsigned port = static_cast<unsigned>(index);
    if (port >= midi->getPortCount() || midi->getPortName(port) != listed_[index]) {
        qCInfo(midiLog, "MIDI port %s is gone", listed_[index].c_str());
        return nullptr;
    }
    midi->openPort(port, kMidiClientName);
    if (!midi->isPortOpen()) return nullptr;
    return std::make_unique<RtMidiConnection>(std::move(midi));
}

}  // namespace tastiro
