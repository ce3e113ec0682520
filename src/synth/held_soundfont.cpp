#include "held_soundfont.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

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

// One open of FluidSynth's: the held file at a position of its own. It keeps
// the file open, also should FluidSynth outlive the HeldSoundFont.
struct Reader {
    std::shared_ptr<File> file;
    fluid_long_long_t position = 0;
};

void* OpenHeld(const char* name) {
    Registry& held = Held();
    std::lock_guard lock(held.mutex);
    auto found = held.files.find(name);
    if (found == held.files.end()) return nullptr;  // FluidSynth tells that it cannot open it
    return new Reader{found->second};
}

int ReadHeld(void* buffer, fluid_long_long_t count, void* handle) {
    auto* reader = static_cast<Reader*>(handle);
    auto* into = static_cast<char*>(buffer);
    while (count > 0) {
        ssize_t read = pread(reader->file->descriptor, into, static_cast<size_t>(count),
                             static_cast<off_t>(reader->position));
        if (read < 0 && errno == EINTR) continue;
        if (read <= 0) return FLUID_FAILED;  // an error, or the file ends first
        into += read;
        count -= read;
        reader->position += read;
    }
    return FLUID_OK;
}

// As fseek, but no position beyond the end.
int SeekHeld(void* handle, fluid_long_long_t offset, int origin) {
    auto* reader = static_cast<Reader*>(handle);
    struct stat status {};
    if (fstat(reader->file->descriptor, &status) != 0) return FLUID_FAILED;
    fluid_long_long_t from = 0;
    switch (origin) {
        case SEEK_SET: from = 0; break;
        case SEEK_CUR: from = reader->position; break;
        case SEEK_END: from = status.st_size; break;
        default: return FLUID_FAILED;
    }
    fluid_long_long_t position = from + offset;
    if (position < 0 || position > status.st_size) return FLUID_FAILED;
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

std::optional<std::string> HeldSoundFont::PathOf(const std::string& name) {
    Registry& held = Held();
    std::lock_guard lock(held.mutex);
    auto found = held.files.find(name);
    if (found == held.files.end()) return std::nullopt;
    return found->second->path;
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
