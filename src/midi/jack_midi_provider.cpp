#include "jack_midi_provider.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

#include "midi_client_name.h"
#include "midi_log.h"
#include "startup_trace.h"

namespace tastiro {
namespace {

constexpr std::size_t kRingBytes = 4096;
constexpr std::size_t kMaxMessageBytes = 3;
// Longer than two periods of any usual server set-up.
constexpr auto kFlushTimeout = std::chrono::milliseconds(500);

// Set once the server our client was connected to has gone. libjack 1.9.21
// cannot take a new client after that: once an open has failed while a
// client of the dead server is still open, closing that client crashes. So
// from then on no client is opened or listed any more in this run, and the
// client is kept rather than closed.
std::atomic<bool> serverLost{false};

void NoteServerLost(const char* reason) {
    serverLost = true;
    qCInfo(midiLog, "JACK server gone: %s; JACK MIDI ports unavailable until restart", reason);
}

// Never starts a server: with none running this fails at once.
jack_client_t* OpenClient() {
    PrepareMidiLibraries();
    if (serverLost) return nullptr;
    jack_status_t status{};
    jack_client_t* client = jack_client_open(kMidiClientName, JackNoStartServer, &status);
    if (!client) qCInfo(midiLog, "no JACK server (status 0x%x)", unsigned(status));
    return client;
}

std::vector<std::string> MidiInputPorts(jack_client_t* client) {
    std::vector<std::string> names;
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
    if (!ports) return names;
    for (const char** port = ports; *port; ++port) names.emplace_back(*port);
    jack_free(ports);
    return names;
}

// One output port of the provider's client, connected to one destination.
// Messages pass from the sending thread to JACK's process thread through a
// lock-free ring buffer, each as its length byte followed by its bytes. The
// client is active while the connection lasts.
class JackMidiConnection : public OutputConnection {
public:
    ~JackMidiConnection() override {
        if (linking_.joinable()) linking_.join();
        // Only a connection that was made can have sent anything to flush;
        // one that failed goes at once.
        if (!serverLost) {
            if (activated_) {
                if (linked_) Flush();
                jack_deactivate(client_);
            }
            if (port_) jack_port_unregister(client_, port_);
        }
        if (ring_) jack_ringbuffer_free(ring_);
    }

    static std::unique_ptr<JackMidiConnection> Connect(jack_client_t* client,
                                                       const std::string& destination) {
        auto connection = std::unique_ptr<JackMidiConnection>(new JackMidiConnection(client));
        return connection->Start(destination) ? std::move(connection) : nullptr;
    }

    void Send(std::span<const uint8_t> bytes) override {
        if (serverLost || bytes.empty() || bytes.size() > kMaxMessageBytes) return;
        if (jack_ringbuffer_write_space(ring_) < bytes.size() + 1) return;
        uint8_t record[kMaxMessageBytes + 1] = {static_cast<uint8_t>(bytes.size())};
        std::copy(bytes.begin(), bytes.end(), record + 1);
        jack_ringbuffer_write(ring_, reinterpret_cast<const char*>(record), bytes.size() + 1);
    }

private:
    explicit JackMidiConnection(jack_client_t* client) : client_(client) {}

    // Lets the last messages (the releases of held notes among them) go out
    // before the port goes away: waits for two whole periods with the
    // connection after the caller's last send, each of which empties the
    // buffer; while the server runs, at most kFlushTimeout.
    void Flush() {
        const uint64_t target = periods_ + 2;
        const auto deadline = std::chrono::steady_clock::now() + kFlushTimeout;
        while (!serverLost && periods_ < target && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // The open fails at once when the server has no room for our port or
    // the destination has gone since the listing. Activation then waits for
    // the server to take the client into its graph, a few periods (some
    // 8 ms, most of the open), so it and the connection, which needs it, are
    // made on a thread of their own: what is sent meanwhile waits in the
    // buffer, and a start-up need not wait for them.
    bool Start(const std::string& destination) {
        ring_ = jack_ringbuffer_create(kRingBytes);
        port_ =
            jack_port_register(client_, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        if (!ring_ || !port_) return false;
        if (!jack_port_by_name(client_, destination.c_str())) {
            qCInfo(midiLog, "JACK port %s has gone", destination.c_str());
            return false;
        }
        jack_set_process_callback(client_, &JackMidiConnection::Process, this);
        linking_ = std::thread([this, destination] { Link(destination); });
        return true;
    }

    // What fails here fails just after the open (the destination vanishing,
    // the server ending): later messages are lost, as they are when that
    // happens at any later time.
    void Link(const std::string& destination) {
        if (jack_activate(client_) != 0) {
            qCInfo(midiLog, "cannot activate the JACK client");
            return;
        }
        activated_ = true;
        int error = jack_connect(client_, jack_port_name(port_), destination.c_str());
        if (error != 0 && error != EEXIST) {
            qCInfo(midiLog, "cannot connect to JACK port %s", destination.c_str());
            return;
        }
        linked_ = true;
    }

    static int Process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<JackMidiConnection*>(arg);
        void* buffer = jack_port_get_buffer(self->port_, frames);
        jack_midi_clear_buffer(buffer);
        // The server takes a new connection into its graph at a later cycle,
        // and what the port sends before then goes nowhere: the messages
        // wait in the buffer until a cycle runs with the connection, so the
        // open need not wait for it and no note sent right after is lost.
        if (!self->connected_) {
            if (jack_port_connected(self->port_) == 0) return 0;
            self->connected_ = true;
        }
        uint8_t record[kMaxMessageBytes + 1];
        while (jack_ringbuffer_peek(self->ring_, reinterpret_cast<char*>(record), 1) == 1) {
            std::size_t size = record[0];
            if (jack_ringbuffer_read_space(self->ring_) < size + 1) break;
            jack_ringbuffer_read(self->ring_, reinterpret_cast<char*>(record), size + 1);
            // Events go out at the start of the period; one that does not fit
            // the port's buffer is dropped rather than delayed.
            jack_midi_event_write(buffer, 0, record + 1, size);
        }
        ++self->periods_;
        return 0;
    }

    jack_client_t* client_;
    jack_port_t* port_ = nullptr;
    jack_ringbuffer_t* ring_ = nullptr;
    std::atomic<uint64_t> periods_{0};  // process calls completed with the connection
    bool connected_ = false;            // of the process thread alone
    std::thread linking_;  // activates and connects; joined before anything else is undone
    bool activated_ = false;
    bool linked_ = false;  // connected to the destination
};

}  // namespace

JackMidiProvider::~JackMidiProvider() {
    if (opening_.valid()) client_ = opening_.get();
    if (client_ && !serverLost) jack_client_close(client_);
}

void JackMidiProvider::PrepareListing() {
    if (!client_ && !opening_.valid() && !serverLost)
        opening_ = std::async(std::launch::async, &OpenClient);
}

jack_client_t* JackMidiProvider::Client() {
    if (!client_ && !serverLost) {
        client_ = opening_.valid() ? opening_.get() : OpenClient();
        // Set while the client is inactive, as JACK requires; listing needs
        // no activation (which costs the server a graph change), so the
        // client is active only while a connection lasts.
        if (client_)
            jack_on_info_shutdown(
                client_, [](jack_status_t, const char* reason, void*) { NoteServerLost(reason); },
                nullptr);
    }
    return serverLost ? nullptr : client_;
}

std::vector<std::string> JackMidiProvider::ListDevices() {
    jack_client_t* client = Client();
    listed_ = client ? MidiInputPorts(client) : std::vector<std::string>{};
    TraceStartup("JACK MIDI ports listed");
    return listed_;
}

std::unique_ptr<OutputConnection> JackMidiProvider::Open(std::size_t index) {
    jack_client_t* client = Client();
    if (!client || index >= listed_.size()) return nullptr;
    return JackMidiConnection::Connect(client, listed_[index]);
}

}  // namespace tastiro
