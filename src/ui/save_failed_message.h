#pragma once

#include <filesystem>

#include "settings_store.h"

namespace tastiro {

// Tells the user at the window that the settings could not be saved, with
// the file and the reason, and returns when the message is dismissed.
void ShowSaveFailedMessage(const std::filesystem::path& file, const SaveResult& result);

}  // namespace tastiro
