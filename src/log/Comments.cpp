#include "log/Comments.h"

#include "log/Version.h"

namespace ostrel {

bool GetAppVersion(VersionInfo& info, std::string& version) {
  info = VersionInfo{OSTREL_VERSION_MAJOR, OSTREL_VERSION_MINOR, OSTREL_VERSION_PATCH, OSTREL_VERSION_TWEAK};
  version = std::to_string(info.major) + "." + std::to_string(info.minor) + "." + std::to_string(info.release) + "." +
            std::to_string(info.build);
  return true;
}

}  // namespace ostrel
