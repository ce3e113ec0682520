/*
 * Passes each message straight to one process-wide handler, on the caller's thread and with no
 * filter by level before it.
 */
#include "log.h"

#include <atomic>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tastiro {
namespace {

void LogWarningsToStandardError(LogArea area, LogLevel level, std::string_view message) {
    if (level != LogLevel::kWarning) return;
    const std::string_view name = LogAreaName(area);
    // A string_view need not end in a null, so its length goes along as the precision, which
    // printf takes as an int.
    std::fprintf(stderr, "%.*s warning: %.*s\n", static_cast<int>(name.size()), name.data(),
                 static_cast<int>(message.size()), message.data());
}

// Atomic, so it can be replaced while other threads log; never null, so Log calls it unchecked.
std::atomic<LogHandler> handler{LogWarningsToStandardError};

}  // namespace

void SetLogHandler(LogHandler newHandler) {
    handler = newHandler ? newHandler : LogWarningsToStandardError;
}

void Log(LogArea area, LogLevel level, std::string_view message) {
    handler.load()(area, level, message);
}

std::string_view LogAreaName(LogArea area) {
    switch (area) {
        case LogArea::kMidi: return "tastiro.midi";
        case LogArea::kSettings: return "tastiro.settings";
    }
    return "tastiro";
}

#ifdef _WIN32
std::string Utf8FromWide(std::wstring_view wide) {
    // WideCharToMultiByte treats a length of 0 as an error.
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    // This call only measures; given an explicit length it counts no terminator, so "abc" needs 3
    // bytes.
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), bytes, nullptr, nullptr);
    return text;
}
#endif

std::string LogText(const std::filesystem::path& path) {
#ifdef _WIN32
    return Utf8FromWide(path.native());
#else
    return path.native();
#endif
}

}  // namespace tastiro
