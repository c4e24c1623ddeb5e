#include "platform/Paths.h"

#include "platform/FileLock.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace ostrel {

namespace {

std::filesystem::path fromEnv(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? std::filesystem::path(value) : std::filesystem::path();
}

}  // namespace

std::filesystem::path userDataFolder() {
#ifdef _WIN32
  return fromEnv("APPDATA");
#else
  // Relative values are invalid by the XDG rules and are ignored.
  if (auto xdg = fromEnv("XDG_DATA_HOME"); xdg.is_absolute()) return xdg;
  if (auto home = fromEnv("HOME"); !home.empty()) return home / ".local" / "share";
  return {};
#endif
}

std::filesystem::path storageFolder(std::string_view sub) {
  std::filesystem::path folder = userDataFolder() / "Tavrin7";
  if (std::string name = plainFileName(sub); !name.empty()) folder /= name;
  return folder;
}

std::filesystem::path executablePath() {
  std::error_code ec;
#ifdef _WIN32
  wchar_t buf[32768];
  const DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
  return n ? std::filesystem::path(std::wstring(buf, n)) : std::filesystem::path();
#else
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
#endif
}

bool isInsideFolder(const std::filesystem::path& folder, const std::filesystem::path& candidate) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path base = fs::weakly_canonical(folder, ec);
  if (ec || base.empty()) return false;
  const fs::path file = fs::weakly_canonical(candidate, ec);
  if (ec) return false;
  // "images/" resolves with an empty last part when the folder does not exist.
  if (base.has_relative_path() && base.filename().empty()) base = base.parent_path();
  return std::mismatch(base.begin(), base.end(), file.begin(), file.end()).first == base.end();
}

}  // namespace ostrel
