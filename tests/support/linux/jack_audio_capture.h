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

// An in-process JACK client that records one audio output port of another
// client, from the moment it is connected, for up to a minute.
class JackAudioCapture {
public:
    JackAudioCapture(const std::string& server, const std::string& sourcePort,
                     const std::string& clientName = "tastiro-capture");
    ~JackAudioCapture();
    JackAudioCapture(const JackAudioCapture&) = delete;
    JackAudioCapture& operator=(const JackAudioCapture&) = delete;

    double SampleRate() const { return sampleRate_; }
    std::vector<float> Samples() const;
    // True once at least `frames` frames are recorded within the timeout.
    bool WaitForFrames(std::size_t frames, std::chrono::milliseconds timeout) const;

private:
    static int Process(uint32_t frames, void* self);

    jack_client_t* client_;
    jack_port_t* port_;
    double sampleRate_;
    mutable std::mutex mutex_;
    mutable std::condition_variable grown_;
    std::vector<float> samples_;
};

}  // namespace tastiro::testing
