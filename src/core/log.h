#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tastiro {

// The program's log for the libraries that do without a toolkit. The Qt
// build hands it to its logging categories, which name the areas the same
// way ("tastiro.midi", "tastiro.settings"); without a handler, warnings go
// to standard error and the rest is dropped.
enum class LogArea { kMidi, kSettings };
enum class LogLevel { kDebug, kInfo, kWarning };

using LogHandler = void (*)(LogArea area, LogLevel level, std::string_view message);

// Sends every later message to `handler`; nullptr restores the default.
void SetLogHandler(LogHandler handler);

void Log(LogArea area, LogLevel level, std::string_view message);

std::string_view LogAreaName(LogArea area);

// A path as log text: the system's own bytes, or UTF-8 on Windows, with
// whatever does not convert replaced instead of failing.
std::string LogText(const std::filesystem::path& path);

#ifdef _WIN32
// Windows' UTF-16 text as UTF-8, with whatever does not convert replaced.
std::string Utf8FromWide(std::wstring_view text);
#endif

}  // namespace tastiro
