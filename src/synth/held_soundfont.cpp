#include "held_soundfont.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tastiro {
namespace {

// The system's file calls, the one part that differs between systems: a file
// opened for reading at any offset from any thread, which keeps what it
// opened when its name is renamed over or deleted.
#if defined(_WIN32)
using NativeFile = HANDLE;

std::optional<NativeFile> OpenForReading(const std::string& utf8Path) {
    int length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path.c_str(), -1, nullptr, 0);
    if (length <= 0) return std::nullopt;
    std::wstring path(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path.c_str(), -1, path.data(), length);
    // Others may read, rename and delete it meanwhile, as on Linux.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    return file;
}

void CloseFile(NativeFile file) {
    CloseHandle(file);
}

std::optional<std::int64_t> SizeOf(NativeFile file) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) return std::nullopt;
    return size.QuadPart;
}

// Reads up to `count` bytes at `offset`: how many, 0 at the end, -1 on error.
std::int64_t ReadAt(NativeFile file, char* into, std::size_t count, std::int64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    auto wanted = static_cast<DWORD>(std::min<std::size_t>(count, MAXDWORD));
    if (ReadFile(file, into, wanted, &read, &at)) return read;
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}
#else
using NativeFile = int;

std::optional<NativeFile> OpenForReading(const std::string& path) {
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return std::nullopt;
    return descriptor;
}

void CloseFile(NativeFile file) {
    close(file);
}

std::optional<std::int64_t> SizeOf(NativeFile file) {
    struct stat status {};
    if (fstat(file, &status) != 0) return std::nullopt;
    return status.st_size;
}

// Reads up to `count` bytes at `offset`: how many, 0 at the end, -1 on error.
std::int64_t ReadAt(NativeFile file, char* into, std::size_t count, std::int64_t offset) {
    ssize_t read;
    do read = pread(file, into, count, static_cast<off_t>(offset));
    while (read < 0 && errno == EINTR);
    return read;
}
#endif

}  // namespace

struct HeldSoundFont::File {
    File(NativeFile native, std::string path) : native(native), path(std::move(path)) {}
    ~File() { CloseFile(native); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    const NativeFile native;
    const std::string path;
};

// What one name reads: the file, or a view of it.
struct HeldSoundFont::Source {
    std::shared_ptr<File> file;
    std::optional<SoundFontView> view;

    std::optional<std::int64_t> Size() const {
        if (view) return view->Size();
        return SizeOf(file->native);
    }
    // Reads up to `count` bytes at `offset`: how many, 0 at the end, -1 on
    // error.
    std::int64_t ReadAt(char* into, std::size_t count, std::int64_t offset) const {
        if (!view) return tastiro::ReadAt(file->native, into, count, offset);
        std::int64_t start = 0;
        for (const SoundFontView::Piece& piece : view->pieces) {
            if (offset < start + piece.length) {
                const auto within = offset - start;
                const auto part =
                    std::size_t(std::min<std::int64_t>(std::int64_t(count), piece.length - within));
                if (piece.bytes.empty())
                    return tastiro::ReadAt(file->native, into, part, piece.fileOffset + within);
                std::memcpy(into, piece.bytes.data() + within, part);
                return std::int64_t(part);
            }
            start += piece.length;
        }
        return 0;
    }
};

namespace {

using Source = HeldSoundFont::Source;

// FluidSynth's open callback is given nothing but the name, so the held
// files are found by name here.
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<const Source>> sources;
};

Registry& Held() {
    static Registry registry;
    return registry;
}

// One open of FluidSynth's: the held file at a position of its own. It keeps
// the file open, also should FluidSynth outlive the HeldSoundFont.
// FluidSynth reads the soundfont's structure a few bytes at a time, so
// small reads come from a buffer of the bytes that follow.
struct Reader {
    static constexpr std::size_t kBufferSize = 64 * 1024;

    // Fills `count` bytes, or fails at an error or the end of the file.
    bool Read(char* into, fluid_long_long_t count) {
        while (count > 0) {
            const fluid_long_long_t buffered = bufferStart + fluid_long_long_t(bufferLength);
            if (position >= bufferStart && position < buffered) {
                const auto part = std::min(count, buffered - position);
                std::memcpy(into, buffer.data() + (position - bufferStart), std::size_t(part));
                into += part, count -= part, position += part;
            } else if (count >= fluid_long_long_t(kBufferSize)) {
                std::int64_t read = source->ReadAt(into, std::size_t(count), position);
                if (read <= 0) return false;
                into += read, count -= read, position += read;
            } else {
                buffer.resize(kBufferSize);
                std::int64_t read = source->ReadAt(buffer.data(), kBufferSize, position);
                if (read <= 0) return false;
                bufferStart = position;
                bufferLength = std::size_t(read);
            }
        }
        return true;
    }

    std::shared_ptr<const Source> source;
    fluid_long_long_t size;  // when opened
    fluid_long_long_t position = 0;
    std::vector<char> buffer{};
    fluid_long_long_t bufferStart = 0;
    std::size_t bufferLength = 0;
};

void* OpenHeld(const char* name) {
    Registry& held = Held();
    std::lock_guard lock(held.mutex);
    auto found = held.sources.find(name);
    if (found == held.sources.end()) return nullptr;  // FluidSynth tells that it cannot open it
    std::optional<std::int64_t> size = found->second->Size();
    if (!size) return nullptr;
    return new Reader{found->second, *size};
}

int ReadHeld(void* buffer, fluid_long_long_t count, void* handle) {
    return static_cast<Reader*>(handle)->Read(static_cast<char*>(buffer), count) ? FLUID_OK
                                                                                 : FLUID_FAILED;
}

// As fseek, but no position beyond the end.
int SeekHeld(void* handle, fluid_long_long_t offset, int origin) {
    auto* reader = static_cast<Reader*>(handle);
    fluid_long_long_t from = 0;
    switch (origin) {
        case SEEK_SET: from = 0; break;
        case SEEK_CUR: from = reader->position; break;
        case SEEK_END: from = reader->size; break;
        default: return FLUID_FAILED;
    }
    fluid_long_long_t position = from + offset;
    if (position < 0 || position > reader->size) return FLUID_FAILED;
    reader->position = position;
    return FLUID_OK;
}

fluid_long_long_t TellHeld(void* handle) {
    return static_cast<Reader*>(handle)->position;
}

int CloseHeld(void* handle) {
    delete static_cast<Reader*>(handle);
    return FLUID_OK;
}

}  // namespace

std::unique_ptr<HeldSoundFont> HeldSoundFont::Open(const std::string& path) {
    std::optional<NativeFile> native = OpenForReading(path);
    if (!native) return nullptr;
    return std::unique_ptr<HeldSoundFont>(new HeldSoundFont(
        std::make_shared<const Source>(Source{std::make_shared<File>(*native, path), {}})));
}

const std::string& HeldSoundFont::path() const {
    return source_->file->path;
}

std::optional<SoundFontIndex> HeldSoundFont::ReadIndex() const {
    std::optional<std::int64_t> size = source_->Size();
    if (!size) return std::nullopt;
    return SoundFontIndex::Read(
        [this](char* into, std::size_t count, std::int64_t offset) {
            while (count > 0) {
                std::int64_t read = source_->ReadAt(into, count, offset);
                if (read <= 0) return false;
                into += read, count -= std::size_t(read), offset += read;
            }
            return true;
        },
        *size);
}

std::unique_ptr<HeldSoundFont> HeldSoundFont::Through(SoundFontView view) const {
    return std::unique_ptr<HeldSoundFont>(
        new HeldSoundFont(std::make_shared<const Source>(Source{source_->file, std::move(view)})));
}

// A name of its own, so that two held files of one path (loaded before and
// after an upgrade, say), or two views of one file, are never taken for
// each other.
HeldSoundFont::HeldSoundFont(std::shared_ptr<const Source> source) : source_(std::move(source)) {
    static std::atomic<unsigned> serial = 0;
    name_ = "held:" + std::to_string(++serial) + ":" + source_->file->path;
    Registry& held = Held();
    std::lock_guard lock(held.mutex);
    held.sources.emplace(name_, source_);
}

HeldSoundFont::~HeldSoundFont() {
    Registry& held = Held();
    std::lock_guard lock(held.mutex);
    held.sources.erase(name_);
}

bool UseHeldSoundFonts(const FluidSynthLibrary& fluid, fluid_sfloader_t* loader) {
    return fluid.fluid_sfloader_set_callbacks(loader, OpenHeld, ReadHeld, SeekHeld, TellHeld,
                                              CloseHeld) == FLUID_OK;
}

}  // namespace tastiro
