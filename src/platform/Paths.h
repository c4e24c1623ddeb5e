// Where the program keeps its files on this platform.
#pragma once

#include <filesystem>
#include <string_view>

namespace ostrel {

// The current user's per-user application data folder: $XDG_DATA_HOME, else ~/.local/share
// (%APPDATA% on Windows). Empty when none can be found.
std::filesystem::path userDataFolder();

// The program's own folder in it, where all its local files lie (logs, templates, downloads):
// userDataFolder() / "Tavrin7", then the plain file name of `sub` when that is not empty (a
// scheme name, "log", "reports"), so that no name can lead outside.
std::filesystem::path storageFolder(std::string_view sub = {});

// The running program's executable file; empty when it cannot be found.
std::filesystem::path executablePath();

}  // namespace ostrel
