#include "jack_midi_provider.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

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
// How often the follower looks for a server that has gone: a client open
// that fails, with no server to reach, costs little.
constexpr int kRetryMillis = 250;

std::vector<std::string> MidiInputPorts(jack_client_t* client) {
    std::vector<std::string> names;
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
    if (!ports) return names;
    for (const char** port = ports; *port; ++port) names.emplace_back(*port);
    jack_free(ports);
    return names;
}

}  // namespace

// Where the open device's output stands; each stage says why it does or
// does not play.
enum class OutputStage {
    // Its port is registered on an inactive client, not yet connected: what
    // is sent waits in the buffer until the follower has activated the client
    // and connected the port.
    kOpening,
    // Connected to the destination.
    kPlaying,
    // The client is active but the destination's port is gone (its program
    // ended or restarted): sends are dropped until a port of its name is
    // registered.
    kPortAway,
    // The server died: sends are dropped; the follower opens a client,
    // registers the port and activates it as the server is back.
    kServerAway,
};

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

    // The stage's transitions, with the provider's mutex held.
    void Lose(OutputStage why) {
        stage = why;
        session = 0;
        if (why == OutputStage::kServerAway) {
            port = nullptr;
            qCInfo(midiLog, "JACK server gone: output to %s lost until it is back",
                   destination.c_str());
        } else {
            qCInfo(midiLog, "JACK port %s has gone: output waits for it", destination.c_str());
        }
    }
    void Play() {
        stage = OutputStage::kPlaying;
        if (session != 0) return;
        session = ++sessions;
        qCInfo(midiLog, "JACK output to %s is back", destination.c_str());
    }
    bool Active() const {
        return stage == OutputStage::kPlaying || stage == OutputStage::kPortAway;
    }

    const std::string destination;
    jack_ringbuffer_t* const ring;
    // The provider's mutex guards these; the port changes only while the
    // client is inactive.
    jack_port_t* port = nullptr;
    OutputStage stage = OutputStage::kOpening;
    uint32_t sessions = 1;  // begun so far
    // The session that sends go to: 0 while the output is lost, so that
    // they are dropped rather than played late; a new one from each
    // reconnection, which the sender learns of through Resumed.
    std::atomic<uint32_t> session{1};
    std::atomic<uint64_t> periods{0};  // process calls completed with the connection
};

int JackMidiProvider::Output::Process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<Output*>(arg);
    void* buffer = jack_port_get_buffer(self->port, frames);
    jack_midi_clear_buffer(buffer);
    // What was sent before the output was lost stays unsent.
    if (self->session == 0) {
        jack_ringbuffer_read_advance(self->ring, jack_ringbuffer_read_space(self->ring));
        return 0;
    }
    // The server takes a new connection into its graph at a later cycle,
    // and what the port sends before then goes nowhere: the messages wait in
    // the buffer until a cycle runs with the connection, so the open need
    // not wait for it and no note sent right after is lost.
    if (jack_port_connected(self->port) == 0) return 0;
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
    ~Connection() override { provider_.CloseOutput(); }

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
        Lock lock = provider_.LockClient();
        provider_.LetSentMessagesOut(lock);
    }

private:
    JackMidiProvider& provider_;
    Output& output_;
    uint32_t sessionSeen_ = 1;  // of the sending thread
};

JackMidiProvider::JackMidiProvider() : wake_(eventfd(0, EFD_CLOEXEC)) {}

JackMidiProvider::~JackMidiProvider() {
    if (follower_.joinable()) {
        {
            Lock lock = LockClient();
            stopping_ = true;
        }
        TellFollower();
        follower_.join();
    }
    Lock lock = LockClient();
    CloseClientIfDead();
    if (client_) jack_client_close(client_);
    if (wake_ >= 0) close(wake_);
}

JackMidiProvider::Lock JackMidiProvider::LockClient() {
    Lock lock(mutex_);
    callReturned_.wait(lock, [this] { return !callWithoutLock_; });
    return lock;
}

template <class Call>
auto JackMidiProvider::CallWithoutLock(Lock& lock, Call call) {
    callWithoutLock_ = true;
    lock.unlock();
    auto result = call();
    lock.lock();
    callWithoutLock_ = false;
    callReturned_.notify_all();
    return result;
}

void JackMidiProvider::TellFollower() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(wake_, &one, sizeof one);
}

namespace {

// Never starts a server: with none running this fails at once. The
// notices come on libjack's own thread, which closing the client waits for:
// they only count and wake the follower. They are set while the client is
// inactive, as JACK requires.
jack_client_t* OpenJackClient(bool quiet, void* provider, JackInfoShutdownCallback died,
                              JackPortRegistrationCallback registered,
                              JackPortRenameCallback renamed, JackPortConnectCallback connected) {
    RouteJackMessages();
    jack_status_t status{};
    jack_client_t* client;
    {
        std::optional<QuietOpenFailures> quietly;
        if (quiet) quietly.emplace();
        client = jack_client_open(kMidiClientName, JackNoStartServer, &status);
    }
    if (!client) {
        if (!quiet) qCInfo(midiLog, "no JACK server (status 0x%x)", unsigned(status));
        return nullptr;
    }
    jack_on_info_shutdown(client, died, provider);
    jack_set_port_registration_callback(client, registered, provider);
    jack_set_port_rename_callback(client, renamed, provider);
    jack_set_port_connect_callback(client, connected, provider);
    return client;
}

}  // namespace

bool JackMidiProvider::OpenClientWithoutLock(Lock& lock, bool quiet) {
    // Deaths counted so far were older clients'.
    deathsSeen_ = deaths_.load();
    jack_client_t* client = CallWithoutLock(lock, [&] {
        return OpenJackClient(
            quiet, this,
            [](jack_status_t, const char*, void* arg) {
                auto* self = static_cast<JackMidiProvider*>(arg);
                self->deaths_.fetch_add(1);
                self->TellFollower();
            },
            [](jack_port_id_t, int, void* arg) {
                static_cast<JackMidiProvider*>(arg)->NotePortsChanged();
            },
            [](jack_port_id_t, const char*, const char*, void* arg) {
                static_cast<JackMidiProvider*>(arg)->NotePortsChanged();
            },
            [](jack_port_id_t, jack_port_id_t, int, void* arg) {
                static_cast<JackMidiProvider*>(arg)->NotePortsChanged();
            });
    });
    if (!client) return false;
    client_ = client;
    StartFollower();
    return true;
}

void JackMidiProvider::StartFollower() {
    if (!follower_.joinable()) follower_ = std::thread(&JackMidiProvider::FollowServer, this);
}

void JackMidiProvider::NotePortsChanged() {
    portsChanged_ = true;
    TellFollower();
}

// libjack's next client open in the process, after a server has died,
// closes and frees every client the process still has of it, so a later
// close of such a client crashes. So a dead client is closed at once, before
// any other open; and the follower's opens are safe because the program has
// no other JACK client while a JACK MIDI port is open or awaited (the
// built-in synthesizer's JACK output is closed then).
bool JackMidiProvider::CloseClientIfDead() {
    const uint32_t deaths = deaths_.load();
    if (!client_ || deaths == deathsSeen_) return false;
    deathsSeen_ = deaths;
    {
        QuietOpenFailures quiet;
        jack_client_close(client_);
    }
    client_ = nullptr;
    watchActive_ = false;
    if (output_)
        output_->Lose(OutputStage::kServerAway);
    else
        qCDebug(midiLog, "JACK server gone");
    return true;
}

jack_client_t* JackMidiProvider::LiveClient() {
    CloseClientIfDead();
    return client_;
}

bool JackMidiProvider::RegisterPort() {
    output_->port =
        jack_port_register(client_, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (!output_->port) return false;
    jack_set_process_callback(client_, &Output::Process, output_.get());
    return true;
}

bool JackMidiProvider::BringOutputToItsPort(Lock& lock) {
    Output& output = *output_;
    if (output.stage == OutputStage::kServerAway) {
        if (!client_ && !OpenClientWithoutLock(lock, true)) return true;
        if (!output.port && !RegisterPort()) return true;
    }
    if (!output.Active()) {
        if (CallWithoutLock(lock, [&] { return jack_activate(client_); }) != 0) return true;
        // Still the first session at the first open, none after a loss.
        output.stage = OutputStage::kPortAway;
    }
    const char* destination = output.destination.c_str();
    if (output.stage == OutputStage::kPlaying && !jack_port_connected_to(output.port, destination))
        output.Lose(OutputStage::kPortAway);
    if (output.stage != OutputStage::kPortAway) return false;
    if (!jack_port_by_name(client_, destination)) {
        // Gone since the open: what waits for it is not played late.
        if (output.session != 0) output.Lose(OutputStage::kPortAway);
        return false;
    }
    const int error = CallWithoutLock(
        lock, [&] { return jack_connect(client_, jack_port_name(output.port), destination); });
    // A port that is there but refuses the connection: looked at again later.
    if (error != 0 && error != EEXIST) return true;
    output.Play();
    return false;
}

bool JackMidiProvider::TellOfDeviceChanges(Lock& lock, bool portsChanged) {
    if (!client_ && !OpenClientWithoutLock(lock, true)) return true;
    if (!watchActive_) {
        if (CallWithoutLock(lock, [&] { return jack_activate(client_); }) != 0) return true;
        watchActive_ = true;
        // Ports that came while nobody was told.
        portsChanged = true;
    }
    if (portsChanged && watcher_) watcher_();
    return false;
}

void JackMidiProvider::EndWatch() {
    watcher_ = nullptr;
    if (!watchActive_) return;
    watchActive_ = false;
    if (client_) jack_deactivate(client_);
}

// Lets the last messages (the releases of held notes among them) go out:
// waits for two whole periods with the connection after the caller's last
// send, each of which empties the buffer; while the server runs, at most
// kFlushTimeout.
void JackMidiProvider::LetSentMessagesOut(Lock& lock) {
    CloseClientIfDead();
    Output& output = *output_;
    // An output right after its open is connected first, so that what was
    // sent meanwhile goes out.
    if (client_ && output.stage == OutputStage::kOpening) BringOutputToItsPort(lock);
    if (!client_ || output.stage != OutputStage::kPlaying) return;
    CallWithoutLock(lock, [&] {
        const uint64_t target = output.periods + 2;
        const auto deadline = std::chrono::steady_clock::now() + kFlushTimeout;
        while (deaths_ == deathsSeen_ && output.periods < target &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    });
    CloseClientIfDead();
}

void JackMidiProvider::CloseOutput() {
    Lock lock = LockClient();
    LetSentMessagesOut(lock);
    Output& output = *output_;
    if (client_) {
        if (output.Active()) jack_deactivate(client_);
        if (output.port) jack_port_unregister(client_, output.port);
    }
    output_.reset();
}

bool JackMidiProvider::FollowOnce(Lock& lock) {
    const bool portsChanged = portsChanged_.exchange(false);
    // A server that has just died is not back yet: the first look for it
    // comes one interval later.
    if (CloseClientIfDead()) return output_ || watcher_;
    if (output_) return BringOutputToItsPort(lock);
    if (watcher_) return TellOfDeviceChanges(lock, portsChanged);
    return false;
}

void JackMidiProvider::FollowServer() {
    Lock lock = LockClient();
    while (!stopping_) {
        const bool lookAgain = FollowOnce(lock);
        lock.unlock();
        pollfd wake{wake_, POLLIN, 0};
        if (poll(&wake, 1, lookAgain ? kRetryMillis : -1) > 0) {
            uint64_t count;
            [[maybe_unused]] ssize_t got = read(wake_, &count, sizeof count);
        }
        lock = LockClient();
    }
}

std::vector<std::string> JackMidiProvider::ListDevices() {
    Lock lock = LockClient();
    if (!LiveClient()) OpenClientWithoutLock(lock, false);
    listed_ = client_ ? MidiInputPorts(client_) : std::vector<std::string>{};
    TraceStartup("JACK MIDI ports listed");
    return listed_;
}

// The open fails at once when the server has no room for our port or the
// destination has gone since the listing. Activation then waits for the
// server to take the client into its graph, a few periods, so it and the
// connection, which needs it, are made on the follower's thread: what is
// sent meanwhile waits in the buffer, and a start-up need not wait for them.
std::unique_ptr<OutputConnection> JackMidiProvider::Open(std::size_t index) {
    Lock lock = LockClient();
    EndWatch();
    if (!LiveClient()) OpenClientWithoutLock(lock, false);
    if (!client_ || index >= listed_.size() || output_) return nullptr;
    if (!jack_port_by_name(client_, listed_[index].c_str())) {
        qCInfo(midiLog, "JACK port %s has gone", listed_[index].c_str());
        return nullptr;
    }
    output_ = std::make_unique<Output>(listed_[index]);
    if (!output_->ring || !RegisterPort()) {
        output_.reset();
        return nullptr;
    }
    TellFollower();
    return std::make_unique<Connection>(*this, *output_);
}

void JackMidiProvider::ReleaseListing() {
    Lock lock = LockClient();
    CloseClientIfDead();
    if (client_ && !output_ && !watcher_) {
        jack_client_close(client_);
        client_ = nullptr;
    }
}

void JackMidiProvider::WatchDevices(std::function<void()> changed) {
    Lock lock = LockClient();
    watcher_ = std::move(changed);
    StartFollower();
    TellFollower();
}

void JackMidiProvider::StopWatching() {
    Lock lock = LockClient();
    CloseClientIfDead();
    EndWatch();
}

}  // namespace tastiro
