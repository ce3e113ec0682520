/*
 * Runs a jackd process on the dummy driver for a test and opens libjack clients on it.
 * Construction takes a machine-wide file lock, picks a name and calls Start, which launches the
 * process and polls with a probe client until one connects. The probe then stays open until Stop
 * or Kill closes it. Stop asks the process to end before it forces it; Kill forces at once and
 * records that, and the destructor uses the record to decide on one more start and stop before it
 * removes files and gives up the lock.
 */
#include "jack_server.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "jack_log.h"

namespace tastiro::testing {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(20);
constexpr char kLockPath[] = "/tmp/tastiro-jack-server.lock";

// Blocks without a timeout until the lock is free. The lock lasts as long as the returned
// descriptor is open, so the caller must keep it and close it; O_CLOEXEC stops a launched jackd
// from holding it too. The kernel drops the lock when the process dies, so a leftover file blocks
// nobody.
int LockMachineWide() {
    int fd = ::open(kLockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
        throw std::runtime_error(std::string("cannot lock ") + kLockPath);
    return fd;
}

// The process id separates test processes and the counter separates servers within one: the third
// server of process 4242 is tastiro-test-4242-2.
std::string UniqueServerName() {
    static std::atomic<int> counter{0};
    return "tastiro-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

jack_client_t* TryOpenJackClient(const std::string& server, const std::string& clientName,
                                 jack_status_t* status = nullptr) {
    jack_status_t ignored{};
    // JackServerName makes libjack read the trailing server name argument.
    return jack_client_open(clientName.c_str(), jack_options_t(JackNoStartServer | JackServerName),
                            status ? status : &ignored, server.c_str());
}

}  // namespace

jack_client_t* OpenJackClient(const std::string& server, const std::string& clientName) {
    RouteJackMessages();
    jack_status_t status{};
    jack_client_t* client = TryOpenJackClient(server, clientName, &status);
    if (!client)
        throw std::runtime_error("cannot open JACK client on server " + server + " (status " +
                                 std::to_string(status) + ")");
    return client;
}

ScopedJackServer::ScopedJackServer(bool synchronous)
    : lockFile_(LockMachineWide()),
      name_(UniqueServerName()),
      logPath_("/tmp/" + name_ + ".log"),
      synchronous_(synchronous) {
    // Keeps libjack's complaints while probing out of the test output.
    RouteJackMessages();
    // A constructor that throws gets no destructor call, so the lock is released here; otherwise
    // the next server in this process would wait for it forever.
    try {
        Start();
    } catch (...) {
        ::close(lockFile_);
        throw;
    }
}

ScopedJackServer::~ScopedJackServer() {
    Stop();
    if (killed_) {
        // A killed server stays in the machine-wide registry of servers, which
        // has room for only a few: a server started under the same name takes
        // over the entry, and stopping it cleanly frees it.
        try {
            // A destructor must not throw, so a failed start is ignored; the Stop below still ends
            // a process that was launched but never became ready.
            Start();
        } catch (const std::exception&) {
        }
        Stop();
    }
    RemoveLeftovers();
    std::filesystem::remove(logPath_);
    ::close(lockFile_);
}

void ScopedJackServer::Start() {
    std::vector<std::string> argv{"jackd", "-n", name_, "--no-realtime"};
    if (synchronous_) argv.push_back("-S");
    // What follows -d goes to the driver, so server options such as -S have to be added before
    // this.
    argv.insert(argv.end(), {"-d", "dummy", "-r", std::to_string(kSampleRate), "-p",
                             std::to_string(kPeriodFrames)});
    process_ = std::make_unique<ChildProcess>(
        argv, ChildProcess::Environment{{"JACK_NO_START_SERVER", "1"}}, logPath_);
    WaitUntilReady();
}

void ScopedJackServer::Stop() {
    // Comes before the running check so that the probe is closed even when the server has already
    // died by itself.
    CloseProbe();
    if (!process_->Running()) return;
    process_->Signal(SIGTERM);
    if (!process_->Wait(std::chrono::seconds(5))) {
        process_->Signal(SIGKILL);
        process_->Wait(std::chrono::seconds(5));
    }
}

void ScopedJackServer::WaitUntilReady() {
    auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (!(probe_ = TryOpenJackClient(name_, "tastiro-probe"))) {
        // A process that has exited ends the wait at once instead of using up the whole timeout.
        if (!process_->Running() || std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("JACK server " + name_ + " did not start:\n" + Log());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void ScopedJackServer::Restart() {
    Stop();
    Start();
}

void ScopedJackServer::Kill() {
    killed_ = true;
    process_->Signal(SIGKILL);
    process_->Wait(std::chrono::seconds(10));
    CloseProbe();
    RemoveLeftovers();
}

void ScopedJackServer::CloseProbe() {
    if (probe_) jack_client_close(probe_);
    probe_ = nullptr;
}

// A killed server leaves its sockets and semaphores in /dev/shm; their names
// carry the server's name between underscores.
void ScopedJackServer::RemoveLeftovers() const {
    std::error_code error;
    // The closing underscore matters: _tastiro-test-42-1_ does not match the files of
    // tastiro-test-42-10.
    const std::string marker = "_" + name_ + "_";
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error))
        if (entry.path().filename().string().find(marker) != std::string::npos)
            std::filesystem::remove_all(entry.path(), error);
}

std::string ScopedJackServer::Log() const {
    std::ifstream in(logPath_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace tastiro::testing
