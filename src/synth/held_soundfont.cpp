#include "held_soundfont.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace tastiro {

struct HeldSoundFont::File {
    File(int descriptor, std::string path) : descriptor(descriptor), path(std::move(path)) {}
    ~File() { close(descriptor); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    const int descriptor;
    const std::string path;
};

namespace {

using File = HeldSoundFont::File;

// FluidSynth's open callback is given nothing but the name, so the held
// files are found by name here.
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<File>> files;
};

Registry& Held() {
    static Registry registry;
    return registry;
}

// Reads up to `count` bytes at `offset`: how many, 0 at the end, -1 on error.
ssize_t ReadAt(const File& file, char* into, std::size_t count, fluid_long_long_t offset) {
    ssize_t read;
    do read = pread(file.descriptor, into, count, static_cast<off_t>(offset));
    while (read < 0 && errno == EINTR);
    return read;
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
                ssize_t read = ReadAt(*file, into, std::size_t(count), position);
                if (read <= 0) return false;
                into += read, count -= read, position += read;
            } else {
                buffer.resize(kBufferSize);
                ssize_t read = ReadAt(*file, buffer.data(), kBufferSize, position);
                if (read <= 0) return false;
                bufferStart = position;
                bufferLength = std::size_t(read);
            }
        }
        return true;
    }

    std::shared_ptr<File> file;
    fluid_long_long_t size;  // when opened
    fluid_long_long_t position = 0;
    std::vector<char> buffer{};
    fluid_long_long_t bufferStart = 0;
    std::size_t bufferLength = 0;
};

void* OpenHeld(const char* name) {
    Registry& held = Held();
    std::lock_guard lock(held.mutex);
    auto found = held.files.find(name);
    struct stat status {};
    if (found == held.files.end() || fstat(found->second->descriptor, &status) != 0)
        return nullptr;  // FluidSynth tells that it cannot open it
    return new Reader{found->second, status.st_size};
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
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return nullptr;
    // A name of the file's own, so that two held files of one path (loaded
    // before and after an upgrade, say) are never taken for each other.
    static std::atomic<unsigned> serial = 0;
    std::string name = "held:" + std::to_string(++serial) + ":" + path;
    return std::unique_ptr<HeldSoundFont>(
        new HeldSoundFont(std::move(name), std::make_shared<File>(descriptor, path)));
}

const std::string& HeldSoundFont::path() const {
    return file_->path;
}

HeldSoundFont::HeldSoundFont(std::string name, std::shared_ptr<File> file)
    : name_(std::move(name)), file_(std::move(file)) {
    Registry& held = Held();
    std::lock_guard lock(held.mutex);
    held.files.emplace(name_, file_);
}

HeldSoundFont::~HeldSoundFont() {
    Registry& held = Held();
    std::lock_guard lock(held.mutex);
    held.files.erase(name_);
}

bool UseHeldSoundFonts(const FluidSynthLibrary& fluid, fluid_sfloader_t* loader) {
    return fluid.fluid_sfloader_set_callbacks(loader, OpenHeld, ReadHeld, SeekHeld, TellHeld,
                                              CloseHeld) == FLUID_OK;
}

}  // namespace tastiro
