#include "platform/Paths.h"

#include <cstdlib>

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

}  // namespace ostrel
