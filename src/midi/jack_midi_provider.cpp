#include "jack_midi_provider.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <span>

#include "device_log.h"
#include "jack_log.h"
#include "midi_client_name.h"
#include "startup_trace.h"

namespace tastiro {
namespace {

constexpr std::size_t kRingBytes = 4096;
constexpr std::size_t kMaxMessageBytes = 3;
// Longer than two periods of any usual server set-up.
constexpr auto kFlushTimeout = std::chrono::milliseconds(500);
// How often an output whose server or destination has gone looks for it
// again: a client open that fails, with no server to reach, costs little.
constexpr auto kRetryInterval = std::chrono::milliseconds(250);
// How long at most a server's death may go unseen when its notice came just
// as the keeper went to sleep.
constexpr auto kDeathCheckInterval = std::chrono::seconds(1);

std::vector<std::string> MidiInputPorts(jack_client_t* client) {
    std::vector<std::string> names;
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
    if (!ports) return names;
    for (const char** port = ports; *port; ++port) names.emplace_back(*port);
    jack_free(ports);
    return names;
}

}  // namespace

// The open device's side of the client. The sending thread writes each
// message into a lock-free ring buffer as its length byte followed by its
// bytes; JACK's process thread moves them to the port.
struct JackMidiProvider::Output {
    explicit Output(std::string to)
        : destination(std::move(to)), ring(jack_ringbuffer_create(kRingBytes)) {}
    ~Output() {
        if (ring) jack_ringbuffer_free(ring);
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    static int Process(jack_nframes_t frames, void* arg);

    const std::string destination;
    jack_ringbuffer_t* const ring;
    // The provider's mutex guards these; the port changes only while the
    // client is inactive.
    jack_port_t* port = nullptr;
    bool activated = false;
    bool linked = false;  // connected to the destination
    bool lost = false;    // from the server's death until the output is back
    uint32_t lastSession = 1;
    // The session that sends go to: 0 while the server is gone, so that
    // they are dropped rather than played late; a new one from each
    // reconnection.
    std::atomic<uint32_t> session{1};
    std::atomic<uint64_t> periods{0};  // process calls completed with the connection
    bool connected = false;            // of the process thread alone
};

int JackMidiProvider::Output::Process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<Output*>(arg);
    void* buffer = jack_port_get_buffer(self->port, frames);
    jack_midi_clear_buffer(buffer);
    // The server takes a new connection into its graph at a later cycle,
    // and what the port sends before then goes nowhere: the messages wait in
    // the buffer until a cycle runs with the connection, so the open need
    // not wait for it and no note sent right after is lost.
    if (!self->connected) {
        if (jack_port_connected(self->port) == 0) return 0;
        self->connected = true;
    }
    uint8_t record[kMaxMessageBytes + 1];
    while (jack_ringbuffer_peek(self->ring, reinterpret_cast<char*>(record), 1) == 1) {
        std::size_t size = record[0];
        if (jack_ringbuffer_read_space(self->ring) < size + 1) break;
        jack_ringbuffer_read(self->ring, reinterpret_cast<char*>(record), size + 1);
        // Events go out at the start of the period; one that does not fit
        // the port's buffer is dropped rather than delayed.
        jack_midi_event_write(buffer, 0, record + 1, size);
    }
    ++self->periods;
    return 0;
}

class JackMidiProvider::Connection : public OutputConnection {
public:
    Connection(JackMidiProvider& provider, Output& output) : provider_(provider), output_(output) {}
    ~Connection() override {
        std::lock_guard lock(provider_.mutex_);
        provider_.Disconnect();
    }

    void Send(std::span<const uint8_t> bytes) override {
        // A session the sender has not yet been told of by Resumed gets
        // nothing, so that all it sends there it has counted from its start.
        const uint32_t session = output_.session.load();
        if (session == 0 || session != sessionSeen_) return;
        if (bytes.empty() || bytes.size() > kMaxMessageBytes) return;
        if (jack_ringbuffer_write_space(output_.ring) < bytes.size() + 1) return;
        uint8_t record[kMaxMessageBytes + 1] = {static_cast<uint8_t>(bytes.size())};
        std::copy(bytes.begin(), bytes.end(), record + 1);
        jack_ringbuffer_write(output_.ring, reinterpret_cast<const char*>(record),
                              bytes.size() + 1);
    }

    bool Resumed() override {
        const uint32_t session = output_.session.load();
        if (session == 0 || session == sessionSeen_) return false;
        sessionSeen_ = session;
        return true;
    }

    void Flush() override {
        std::lock_guard lock(provider_.mutex_);
        provider_.LetSentMessagesOut();
    }

private:
    JackMidiProvider& provider_;
    Output& output_;
    uint32_t sessionSeen_ = 1;  // of the sending thread
};

JackMidiProvider::JackMidiProvider() = default;

JackMidiProvider::~JackMidiProvider() {
    if (keeper_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        keeper_.join();
    }
    std::lock_guard lock(mutex_);
    CloseClientIfDead();
    if (client_) jack_client_close(client_);
}

// Never starts a server: with none running this fails at once.
void JackMidiProvider::OpenClient(bool retrying) {
    RouteJackMessages();
    // Deaths counted so far were older clients'.
    deathsSeen_ = deaths_.load();
    jack_status_t status{};
    {
        std::optional<QuietOpenFailures> quiet;
        if (retrying) quiet.emplace();
        client_ = jack_client_open(kMidiClientName, JackNoStartServer, &status);
    }
    if (!client_) {
        if (!retrying) qCInfo(midiLog, "no JACK server (status 0x%x)", unsigned(status));
        return;
    }
    // Set while the client is inactive, as JACK requires. The notice comes
    // on libjack's own thread, which closing the client waits for: it only
    // counts and wakes the keeper.
    jack_on_info_shutdown(
        client_,
        [](jack_status_t, const char*, void* arg) {
            auto* self = static_cast<JackMidiProvider*>(arg);
            self->deaths_.fetch_add(1);
            self->wake_.notify_one();
        },
        this);
    if (!keeper_.joinable()) keeper_ = std::thread(&JackMidiProvider::Keep, this);
}

// libjack's next client open in the process, after a server has died,
// closes and frees every client the process still has of it, so a later
// close of such a client crashes. So a dead client is closed at once, before
// any other open; and the keeper's opens are safe because the program has no
// other JACK client while a JACK MIDI port is open (the built-in
// synthesizer's JACK output is closed then).
bool JackMidiProvider::CloseClientIfDead() {
    const uint32_t deaths = deaths_.load();
    if (!client_ || deaths == deathsSeen_) return false;
    deathsSeen_ = deaths;
    {
        QuietOpenFailures quiet;
        jack_client_close(client_);
    }
    client_ = nullptr;
    if (!output_) {
        qCDebug(midiLog, "JACK server gone");
        return true;
    }
    output_->session = 0;
    output_->port = nullptr;
    output_->activated = output_->linked = false;
    output_->lost = true;
    qCInfo(midiLog, "JACK server gone: output to %s lost until it is back",
           output_->destination.c_str());
    return true;
}

jack_client_t* JackMidiProvider::Client() {
    CloseClientIfDead();
    if (!client_) OpenClient(false);
    return client_;
}

bool JackMidiProvider::RegisterPort() {
    output_->port =
        jack_port_register(client_, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (!output_->port) return false;
    output_->connected = false;
    jack_set_process_callback(client_, &Output::Process, output_.get());
    return true;
}

bool JackMidiProvider::AdvanceOutput() {
    if (!output_ || output_->linked) return false;
    Output& output = *output_;
    if (!client_) OpenClient(true);
    if (!client_ || (!output.port && !RegisterPort())) return true;
    if (!output.activated) {
        // What was sent before the server died stays unsent.
        if (output.lost)
            jack_ringbuffer_read_advance(output.ring, jack_ringbuffer_read_space(output.ring));
        if (jack_activate(client_) != 0) return true;
        output.activated = true;
    }
    if (!jack_port_by_name(client_, output.destination.c_str())) return true;
    const int error =
        jack_connect(client_, jack_port_name(output.port), output.destination.c_str());
    if (error != 0 && error != EEXIST) return true;
    output.linked = true;
    if (output.lost) {
        output.lost = false;
        output.session = ++output.lastSession;
        qCInfo(midiLog, "JACK output to %s is back", output.destination.c_str());
    }
    return false;
}

// Lets the last messages (the releases of held notes among them) go out:
// waits for two whole periods with the connection after the caller's last
// send, each of which empties the buffer; while the server runs, at most
// kFlushTimeout.
void JackMidiProvider::LetSentMessagesOut() {
    CloseClientIfDead();
    Output& output = *output_;
    // An output right after its open is linked first, so that what was sent
    // meanwhile goes out.
    if (client_ && !output.lost) AdvanceOutput();
    if (!client_ || !output.linked) return;
    const uint64_t target = output.periods + 2;
    const auto deadline = std::chrono::steady_clock::now() + kFlushTimeout;
    while (deaths_ == deathsSeen_ && output.periods < target &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    CloseClientIfDead();
}

void JackMidiProvider::Disconnect() {
    LetSentMessagesOut();
    Output& output = *output_;
    if (client_) {
        if (output.activated) jack_deactivate(client_);
        if (output.port) jack_port_unregister(client_, output.port);
    }
    output_.reset();
}

void JackMidiProvider::Keep() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // A server that has just died is not back yet: the first try to
        // reach it again comes one interval later.
        const bool waiting = CloseClientIfDead() ? output_ != nullptr : AdvanceOutput();
        wake_.wait_for(lock, waiting ? kRetryInterval : kDeathCheckInterval,
                       [this] { return stopping_ || wakeRequested_ || deaths_ != deathsSeen_; });
        wakeRequested_ = false;
    }
}

std::vector<std::string> JackMidiProvider::ListDevices() {
    std::lock_guard lock(mutex_);
    jack_client_t* client = Client();
    listed_ = client ? MidiInputPorts(client) : std::vector<std::string>{};
    TraceStartup("JACK MIDI ports listed");
    return listed_;
}

// The open fails at once when the server has no room for our port or the
// destination has gone since the listing. Activation then waits for the
// server to take the client into its graph, a few periods, so it and the
// connection, which needs it, are made on the keeper's thread: what is sent
// meanwhile waits in the buffer, and a start-up need not wait for them.
std::unique_ptr<OutputConnection> JackMidiProvider::Open(std::size_t index) {
    std::lock_guard lock(mutex_);
    jack_client_t* client = Client();
    if (!client || index >= listed_.size() || output_) return nullptr;
    if (!jack_port_by_name(client, listed_[index].c_str())) {
        qCInfo(midiLog, "JACK port %s has gone", listed_[index].c_str());
        return nullptr;
    }
    output_ = std::make_unique<Output>(listed_[index]);
    if (!output_->ring || !RegisterPort()) {
        output_.reset();
        return nullptr;
    }
    wakeRequested_ = true;
    wake_.notify_one();
    return std::make_unique<Connection>(*this, *output_);
}

void JackMidiProvider::ReleaseListing() {
    std::lock_guard lock(mutex_);
    CloseClientIfDead();
    if (client_ && !output_) {
        jack_client_close(client_);
        client_ = nullptr;
    }
}

}  // namespace tastiro
