#include "file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#ifdef _WIN32
#include <io.h>
#include <share.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

#include "log.h"

namespace tastiro {
namespace {

// The few file operations that differ between POSIX and Windows.
namespace os {

#ifdef _WIN32
int OpenNew(const std::filesystem::path& path) {
    int fd = -1;
    _wsopen_s(&fd, path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _SH_DENYNO,
              _S_IREAD | _S_IWRITE);
    return fd;
}
bool Write(int fd, const char* data, size_t size, size_t& written) {
    int chunk = _write(fd, data, static_cast<unsigned>(std::min<size_t>(size, 1u << 30)));
    if (chunk < 0) return false;
    written = static_cast<size_t>(chunk);
    return true;
}
bool Sync(int fd) {
    return _commit(fd) == 0;
}
bool Close(int fd) {
    return _close(fd) == 0;
}
void KeepMode(int, const std::filesystem::path&) {}
// The system's text for an error of Windows' own, with its number, which
// says more than any errno it could be turned into.
std::string WindowsErrorText(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring_view wide(text ? text : L"", length);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r')) wide.remove_suffix(1);
    const std::string utf8 = Utf8FromWide(wide);
    LocalFree(text);
    return (utf8.empty() ? "" : utf8 + " ") + "(Windows error " + std::to_string(code) + ")";
}
// A file that another program holds open cannot be replaced while it does
// (a sharing violation, or access denied where it shares deletion); virus
// scanners and indexers let go soon after. A file that stays refused (read
// only, or denied to the user) costs those tries once, at the end.
bool Rename(const std::filesystem::path& from, const std::filesystem::path& to,
            std::string& reason) {
    constexpr int kAttempts = 10;
    constexpr DWORD kPauseMs = 100;
    DWORD code = ERROR_SUCCESS;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0) Sleep(kPauseMs);
        if (MoveFileExW(from.c_str(), to.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        code = GetLastError();
        if (code != ERROR_SHARING_VIOLATION && code != ERROR_LOCK_VIOLATION &&
            code != ERROR_ACCESS_DENIED)
            break;
    }
    reason = WindowsErrorText(code);
    return false;
}
// What the C runtime's last failed call met, in Windows' own terms.
std::string LastErrorText() {
    return WindowsErrorText(static_cast<DWORD>(_doserrno));
}
void SyncDirectory(const std::filesystem::path&) {}  // MOVEFILE_WRITE_THROUGH covers it
int ProcessId() {
    return static_cast<int>(GetCurrentProcessId());
}
bool ProcessRuns(int id) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (!process) return GetLastError() != ERROR_INVALID_PARAMETER;
    bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}
// A save's temporary file belongs to a running save while the process named
// in it runs.
class WriterLock {
public:
    bool Take(int, const std::filesystem::path&) { return true; }
};
void RemoveUnlessASaveHolds(const std::filesystem::path& temporary, int owner) {
    std::error_code ignored;
    if (!ProcessRuns(owner)) std::filesystem::remove(temporary, ignored);
}
#else
int OpenNew(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
bool Write(int fd, const char* data, size_t size, size_t& written) {
    ssize_t chunk = ::write(fd, data, size);
    if (chunk < 0) return errno == EINTR ? (written = 0, true) : false;
    written = static_cast<size_t>(chunk);
    return true;
}
bool Sync(int fd) {
    return ::fsync(fd) == 0;
}
bool Close(int fd) {
    return ::close(fd) == 0;
}
// Keeping the old file's permissions is a courtesy; the content matters more,
// so a failure here does not stop the save.
void KeepMode(int fd, const std::filesystem::path& oldFile) {
    struct stat old {};
    if (::stat(oldFile.c_str(), &old) == 0) (void)::fchmod(fd, old.st_mode & 07777);
}
std::string LastErrorText() {
    return std::strerror(errno);
}
bool Rename(const std::filesystem::path& from, const std::filesystem::path& to,
            std::string& reason) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    reason = LastErrorText();
    return false;
}
// Makes the rename itself durable. Some file systems cannot sync a directory;
// the new content is in place either way.
void SyncDirectory(const std::filesystem::path& directory) {
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}
int ProcessId() {
    return static_cast<int>(::getpid());
}
// A save holds a lock on its temporary file from its creation until the file
// is renamed into place, so a file that no one holds is left over, whoever
// made it: a process id tells nothing of a process in another PID namespace
// (a sandboxed or containerised copy of the program) or on another machine
// sharing the folder. The lock is taken through a descriptor of its own, so
// that the file can be closed, and its close checked, before the rename.
class WriterLock {
public:
    WriterLock() = default;
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;
    ~WriterLock() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Locks the file just created at `path` through `fd`; false when a
    // tidy-up of another save took it for left over meanwhile (it removes
    // the file while it holds its own lock), so that another must be made.
    // A file system without locks leaves the file unlocked.
    bool Take(int fd, const std::filesystem::path& path) {
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno != EWOULDBLOCK;
        struct stat opened = {};
        struct stat named = {};
        if (::fstat(fd, &opened) != 0 || ::stat(path.c_str(), &named) != 0 ||
            opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
            return false;
        fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        return true;
    }

private:
    int fd_ = -1;
};
// Removed while this holds a lock of its own, so that no save can take the
// file in between; a file that cannot be opened or locked is left to the
// age rule.
void RemoveUnlessASaveHolds(const std::filesystem::path& temporary, int) {
    int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return;
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) ::unlink(temporary.c_str());
    ::close(fd);
}
#endif

}  // namespace os

ReplaceResult Failure(ReplaceResult::Step failed, std::string_view what,
                      const std::filesystem::path& path, std::string reason) {
    return {failed, std::string(what) + " " + LogText(path) + ": " + reason, reason};
}

ReplaceResult TemporaryFailure(std::string_view what, const std::filesystem::path& path) {
    return Failure(ReplaceResult::Step::kTemporaryFile, what, path, os::LastErrorText());
}

// The file that a chain of symbolic links ends at, whether or not it exists
// yet, so that the save writes through the links as editors do. A loop, or a
// link that cannot be read, gives the path itself.
std::filesystem::path ResolvedTarget(const std::filesystem::path& file) {
    constexpr int kMaxLinks = 40;  // as many as the system itself follows
    std::filesystem::path current = file;
    for (int links = 0; links < kMaxLinks; ++links) {
        std::error_code error;
        if (!std::filesystem::is_symlink(current, error)) return current;
        std::filesystem::path next = std::filesystem::read_symlink(current, error);
        if (error) return file;
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return file;
}

// "midiConf.ini.tmp-<process id>-<count>": recognisable beside the file, and
// telling whose save it belongs to.
std::filesystem::path TemporaryName(const std::filesystem::path& target, int count) {
    std::filesystem::path name = target;
    name += ".tmp-" + std::to_string(os::ProcessId()) + "-" + std::to_string(count);
    return name;
}

template <typename Char>
bool AllDigits(std::basic_string_view<Char> text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](Char c) { return c >= '0' && c <= '9'; });
}

// The process id in the name of one of `target`'s temporary files; nothing
// for any other name. Compared in the system's own form, which never fails.
std::optional<int> TemporaryOwner(const std::filesystem::path& target,
                                  const std::filesystem::path& candidate) {
    using Text = std::basic_string_view<std::filesystem::path::value_type>;
    const auto prefix = target.filename().native() + std::filesystem::path(".tmp-").native();
    const std::filesystem::path filename = candidate.filename();
    const Text name = filename.native();
    if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
    const Text numbers = name.substr(prefix.size());
    const size_t dash = numbers.find('-');
    if (dash == Text::npos || dash > 9 || !AllDigits(numbers.substr(0, dash)) ||
        !AllDigits(numbers.substr(dash + 1)))
        return std::nullopt;
    int owner = 0;
    for (auto digit : numbers.substr(0, dash)) owner = owner * 10 + (digit - '0');
    return owner;
}

// A temporary file is left over from a save that was cut short when no
// running save holds it (os::RemoveUnlessASaveHolds), or when it is older
// than any save takes.
void RemoveIfLeftOver(const std::filesystem::directory_entry& entry, int owner) {
    constexpr auto kLongerThanAnySave = std::chrono::hours(1);
    std::error_code error;
    if (entry.is_symlink(error) || !entry.is_regular_file(error)) return;
    const auto age = std::filesystem::file_time_type::clock::now() - entry.last_write_time(error);
    if (error) return;
    if (age > kLongerThanAnySave)
        std::filesystem::remove(entry.path(), error);
    else
        os::RemoveUnlessASaveHolds(entry.path(), owner);
}

// Tidies up after saves that were killed or lost power between creating
// their temporary file and renaming it; the file itself was whole all along.
void RemoveLeftOverTemporaries(const std::filesystem::path& target) {
    std::error_code error;
    std::filesystem::directory_iterator entries(
        target.parent_path().empty() ? "." : target.parent_path(), error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        std::optional<int> owner = TemporaryOwner(target, entries->path());
        if (owner) RemoveIfLeftOver(*entries, *owner);
    }
}

// Creates a temporary file beside `target` that no one else uses, held by
// `lock` as long as that lives.
std::optional<std::pair<int, std::filesystem::path>> CreateTemporary(
    const std::filesystem::path& target, os::WriterLock& lock) {
    static std::atomic<int> counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path temporary = TemporaryName(target, ++counter);
        int fd = os::OpenNew(temporary);
        if (fd < 0 && errno != EEXIST) return std::nullopt;
        if (fd < 0) continue;
        if (lock.Take(fd, temporary)) return std::make_pair(fd, temporary);
        os::Close(fd);
    }
    return std::nullopt;
}

bool WriteAll(int fd, std::string_view content) {
    while (!content.empty()) {
        size_t written = 0;
        if (!os::Write(fd, content.data(), content.size(), written)) return false;
        content.remove_prefix(written);
    }
    return true;
}

}  // namespace

ReplaceResult ReplaceFileContent(const std::filesystem::path& file, std::string_view content) {
    const std::filesystem::path target = ResolvedTarget(file);
    RemoveLeftOverTemporaries(target);
    os::WriterLock lock;  // until the file is renamed or removed
    auto temporary = CreateTemporary(target, lock);
    if (!temporary) return TemporaryFailure("cannot create a temporary file beside", target);
    auto [fd, temporaryPath] = *temporary;

    os::KeepMode(fd, target);
    ReplaceResult result;
    if (!WriteAll(fd, content)) result = TemporaryFailure("cannot write", temporaryPath);
    if (result.ok() && !os::Sync(fd)) result = TemporaryFailure("cannot flush", temporaryPath);
    if (!os::Close(fd) && result.ok()) result = TemporaryFailure("cannot close", temporaryPath);
    std::string reason;
    if (result.ok() && !os::Rename(temporaryPath, target, reason))
        result = Failure(ReplaceResult::Step::kReplace, "cannot rename the temporary file over",
                         target, reason);
    if (!result.ok()) {
        std::error_code ignored;  // the save has failed already; the old file is whole
        std::filesystem::remove(temporaryPath, ignored);
        return result;
    }
    os::SyncDirectory(target.parent_path().empty() ? "." : target.parent_path());
    return {};
}

}  // namespace tastiro
