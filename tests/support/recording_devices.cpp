/*
 * Fakes MIDI output devices that write what happens to them into a shared MidiLog instead of
 * making sound. Open turns a listed name into a connection that logs its opening, preparation,
 * resumptions and closing as event strings, and keeps the sent bytes apart in messages. For a name
 * in startingLate, provider and connection share one LateStart, through which EndStart settles the
 * start later. Connections hold references to the log and to the provider's resumptions counter,
 * so both must outlive them.
 */
#include "recording_devices.h"

#include <algorithm>

namespace tastiro::testing {
namespace {

class RecordingConnection : public OutputConnection {
public:
    RecordingConnection(MidiLog& log, std::string name, int& resumptions,
                        std::shared_ptr<LateStart> start)
        : log_(log), name_(std::move(name)), resumptions_(resumptions), start_(std::move(start)) {
        log_.events.push_back("open " + name_);
        ++log_.openConnections;
    }
    ~RecordingConnection() override {
        // With the handler gone, a later EndStart(false) does not call back the port of a closed
        // connection.
        if (start_) start_->failed = nullptr;
        --log_.openConnections;
        log_.events.push_back("close " + name_);
    }
    void Send(std::span<const uint8_t> bytes) override {
        log_.messages.push_back({name_, {bytes.begin(), bytes.end()}});
    }
    void Prepare(const ProgramsInUse& programs) override {
        // Melody 40 with kits 0 and 25 on a device "Synth" gives "prepare Synth 40 kits 0 25".
        std::string event = "prepare " + name_ + " " + std::to_string(programs.melody) + " kits";
        for (int kit : programs.kits) event.append(" ").append(std::to_string(kit));
        log_.events.push_back(event);
    }
    bool Resumed() override {
        // The count belongs to the provider: at 2, the next two calls return true and later ones
        // false.
        if (resumptions_ == 0) return false;
        --resumptions_;
        log_.events.push_back("resumed " + name_);
        return true;
    }
    void OnStartFailed(std::function<void()> failed) override {
        if (start_) start_->failed = std::move(failed);
    }
    DeviceStart StartState() override {
        // Without a LateStart the device counts as playing from its open.
        if (!start_ || start_->state == LateStart::State::kPlaying) return DeviceStart::kPlaying;
        return start_->state == LateStart::State::kFailed ? DeviceStart::kFailed
                                                          : DeviceStart::kUnderWay;
    }
    // The test ends a start before it is awaited.
    bool AwaitStart() override { return StartState() != DeviceStart::kFailed; }

private:
    MidiLog& log_;
    std::string name_;
    int& resumptions_;
    std::shared_ptr<LateStart> start_;
};

}  // namespace

std::vector<std::vector<uint8_t>> MidiLog::Bytes() const {
    std::vector<std::vector<uint8_t>> all;
    for (const auto& m : messages) all.push_back(m.bytes);
    return all;
}

void MidiLog::Clear() {
    messages.clear();
    events.clear();
}

RecordingProvider::RecordingProvider(MidiLog& log, std::vector<std::string> names_,
                                     std::vector<std::string> failing_)
    : names(std::move(names_)), failing(std::move(failing_)), log_(log) {}

std::vector<std::string> RecordingProvider::ListDevices() {
    ++listings;
    if (onListing) onListing();
    return names;
}

std::unique_ptr<OutputConnection> RecordingProvider::Open(std::size_t index) {
    if (index >= names.size()) return nullptr;
    const std::string& name = names[index];
    if (std::find(failing.begin(), failing.end(), name) != failing.end()) {
        log_.events.push_back("open-failed " + name);
        return nullptr;
    }
    std::shared_ptr<LateStart> start;
    if (std::find(startingLate.begin(), startingLate.end(), name) != startingLate.end())
        lateStart_ = start = std::make_shared<LateStart>();
    return std::make_unique<RecordingConnection>(log_, name, resumptions, std::move(start));
}

void RecordingProvider::EndStart(bool plays) {
    // Set before the handler runs, so that StartState called from it already gives kFailed. Needs
    // an earlier Open of a startingLate device, as lateStart_ is null until then.
    lateStart_->state = plays ? LateStart::State::kPlaying : LateStart::State::kFailed;
    if (!plays && lateStart_->failed) lateStart_->failed();
}

}  // namespace tastiro::testing
