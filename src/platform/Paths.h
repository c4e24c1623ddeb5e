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

// Whether `candidate` lies inside `folder` (or is the folder itself) once both are resolved:
// symbolic links followed and "." and ".." removed, so a link or a ".." that leads out does
// not count as inside. Components are compared whole: /a/bc is not inside /a/b. Parts that do
// not exist yet are taken as written; false when a path cannot be resolved.
bool isInsideFolder(const std::filesystem::path& folder, const std::filesystem::path& candidate);

}  // namespace ostrel
