/*
 * Records one JACK output port into memory. The constructor opens a client, reserves the buffer,
 * registers an input port and connects it to the source; from then on libjack's thread calls
 * Process, which appends each period to samples_ under mutex_ and wakes waiters. The readers take
 * the same mutex, so they never see a half-written period.
 */
#include "jack_audio_capture.h"

#include <jack/jack.h>

#include <algorithm>
#include <stdexcept>

#include "jack_server.h"

namespace tastiro::testing {

JackAudioCapture::JackAudioCapture(const std::string& server, const std::string& sourcePort,
                                   const std::string& clientName)
    : client_(OpenJackClient(server, clientName)), sampleRate_(jack_get_sample_rate(client_)) {
    // Room for a minute, so the process callback never allocates.
    samples_.reserve(static_cast<std::size_t>(sampleRate_) * 60);
    port_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    // The order matters: JACK takes the process callback only before activation, and connects only
    // ports of active clients.
    if (!port_ || jack_set_process_callback(client_, &JackAudioCapture::Process, this) != 0 ||
        jack_activate(client_) != 0 ||
        jack_connect(client_, sourcePort.c_str(), jack_port_name(port_)) != 0) {
        // The destructor does not run when a constructor throws, so the client is closed here.
        jack_client_close(client_);
        throw std::runtime_error("cannot record JACK port " + sourcePort);
    }
}

JackAudioCapture::~JackAudioCapture() {
    jack_client_close(client_);
}

int JackAudioCapture::Process(uint32_t frames, void* arg) {
    auto* self = static_cast<JackAudioCapture*>(arg);
    auto* in = static_cast<const float*>(jack_port_get_buffer(self->port_, frames));
    std::lock_guard lock(self->mutex_);
    // Recording stops at the reserved capacity, since growing would reallocate in the audio
    // callback. With room for 100 more samples, a 128-frame period adds 100 and later ones add
    // nothing.
    std::size_t room = self->samples_.capacity() - self->samples_.size();
    self->samples_.insert(self->samples_.end(), in, in + std::min<std::size_t>(frames, room));
    self->grown_.notify_all();
    return 0;
}

std::vector<float> JackAudioCapture::Samples() const {
    std::lock_guard lock(mutex_);
    return samples_;
}

bool JackAudioCapture::WaitForFrames(std::size_t frames, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Asking for more frames than the buffer can hold waits out the whole timeout and gives false.
    return grown_.wait_for(lock, timeout, [&] { return samples_.size() >= frames; });
}

}  // namespace tastiro::testing
