#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace tastiro::testing {

// A MIDI message as it reached the receiver, with its arrival time on
// CLOCK_MONOTONIC in microseconds: the time of the frame it is played at.
struct ReceivedMidi {
    std::vector<uint8_t> bytes;
    int64_t arrivalMicros = 0;
};

// An in-process JACK client with one MIDI input port, "<client>:midi_in",
// that records every event. Safe to read from any thread.
class JackMidiReceiver {
public:
    explicit JackMidiReceiver(const std::string& server,
                              const std::string& clientName = "tastiro-receiver");
    ~JackMidiReceiver();
    JackMidiReceiver(const JackMidiReceiver&) = delete;
    JackMidiReceiver& operator=(const JackMidiReceiver&) = delete;

    // The full name of the input port, as port listings show it.
    std::string PortName() const;
    std::vector<ReceivedMidi> Messages() const;
    // The byte sequences alone, in arrival order.
    std::vector<std::vector<uint8_t>> Bytes() const;
    // True once at least `count` messages have arrived within the timeout.
    bool WaitForMessages(std::size_t count, std::chrono::milliseconds timeout) const;
    void Clear();

private:
    static int Process(uint32_t frames, void* self);

    jack_client_t* client_;
    jack_port_t* port_;
    std::string portName_;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<ReceivedMidi> messages_;
};

}  // namespace tastiro::testing
