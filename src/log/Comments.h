// The program's product version.
#pragma once

#include <cstdint>
#include <string>

namespace ostrel {

struct VersionInfo {
  std::uint16_t major = 0, minor = 0, release = 0, build = 0;
};

// True when the program carries a version; then `info` gets it and `version` its text
// "major.minor.release.build". False leaves `version` alone and zeroes `info`.
bool GetAppVersion(VersionInfo& info, std::string& version);

}  // namespace ostrel
