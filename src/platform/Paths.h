// Where the program keeps its files on this platform.
#pragma once

#include <filesystem>

namespace ostrel {

// The current user's per-user application data folder: $XDG_DATA_HOME, else ~/.local/share
// (%APPDATA% on Windows). Empty when none can be found.
std::filesystem::path userDataFolder();

}  // namespace ostrel
