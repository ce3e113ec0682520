/*
 * Records the MIDI events that reach one JACK input port, each with its time on CLOCK_MONOTONIC.
 * libjack's thread runs Process, which turns frame offsets into times, appends to messages_ under
 * mutex_ and signals arrived_. The reading methods lock the same mutex and hand out copies, so a
 * test can go on using a result while more events arrive.
 */
#include "jack_midi_receiver.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <time.h>

#include <stdexcept>

#include "jack_server.h"

namespace tastiro::testing {
namespace {

// libjack's clock is CLOCK_MONOTONIC_RAW on Linux; this gives the offset that
// turns its times into CLOCK_MONOTONIC ones, read back to back.
int64_t MonotonicMinusJackMicros() {
    // For example, a monotonic time of 5,002,000 us read beside a JACK time of 4,990,000 gives
    // 12,000; an event at JACK time 4,991,000 then becomes 5,003,000.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    jack_time_t jackNow = jack_get_time();
    return int64_t(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000 - int64_t(jackNow);
}

}  // namespace

JackMidiReceiver::JackMidiReceiver(const std::string& server, const std::string& clientName)
    : client_(OpenJackClient(server, clientName)) {
    port_ = jack_port_register(client_, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    // The handler does nothing, so the recorded messages stay as they are when the server goes
    // away. JACK wants it set before activation.
    jack_on_info_shutdown(
        client_, [](jack_status_t, const char*, void*) {}, nullptr);
    if (!port_ || jack_set_process_callback(client_, &JackMidiReceiver::Process, this) != 0 ||
        jack_activate(client_) != 0) {
        jack_client_close(client_);
        throw std::runtime_error("cannot start the JACK MIDI receiver");
    }
    portName_ = jack_port_name(port_);
}

JackMidiReceiver::~JackMidiReceiver() {
    jack_client_close(client_);
}

std::string JackMidiReceiver::PortName() const {
    return portName_;
}

int JackMidiReceiver::Process(uint32_t frames, void* arg) {
    auto* self = static_cast<JackMidiReceiver*>(arg);
    void* buffer = jack_port_get_buffer(self->port_, frames);
    uint32_t count = jack_midi_get_event_count(buffer);
    if (count == 0) return 0;
    // An event's time is an offset in frames from the start of this period: a start at frame
    // 48,000 and an offset of 64 mean frame 48,064.
    jack_nframes_t periodStart = jack_last_frame_time(self->client_);
    int64_t toMonotonic = MonotonicMinusJackMicros();
    std::lock_guard lock(self->mutex_);
    for (uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0) continue;
        jack_time_t at = jack_frames_to_time(self->client_, periodStart + event.time);
        // The event's bytes lie in the port buffer, which is valid only during this cycle, so they
        // are copied.
        self->messages_.push_back(
            {{event.buffer, event.buffer + event.size}, static_cast<int64_t>(at) + toMonotonic});
    }
    self->arrived_.notify_all();
    return 0;
}

std::vector<ReceivedMidi> JackMidiReceiver::Messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<std::vector<uint8_t>> JackMidiReceiver::Bytes() const {
    std::vector<std::vector<uint8_t>> bytes;
    for (const auto& message : Messages()) bytes.push_back(message.bytes);
    return bytes;
}

bool JackMidiReceiver::WaitForMessages(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The count runs from the last Clear, not from the start of the recording.
    return arrived_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
}

void JackMidiReceiver::Clear() {
    std::lock_guard lock(mutex_);
    messages_.clear();
}

}  // namespace tastiro::testing
