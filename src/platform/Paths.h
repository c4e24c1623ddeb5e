// Where the program keeps its files on this platform.
#pragma once

#include <filesystem>

namespace ostrel {

// The current user's per-user application data folder: $XDG_DATA_HOME, else ~/.local/share
// (%APPDATA% on Windows). Empty when none can be found.
std::filesystem::path userDataFolder();

// The running program's executable file; empty when it cannot be found.
std::filesystem::path executablePath();

}  // namespace ostrel
