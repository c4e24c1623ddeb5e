// Where a build gets the files that pictures link to. The engine never opens a file itself: it
// asks this interface for a file by the name a template (FileLink) or a data field gave, and
// the caller decides which folders that name may reach (reports/PictureFolders.h reads them from
// a report's image folders).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::engine {

struct PictureFile {
  std::optional<std::string> bytes;  // the whole file; nullopt when it is not read
  // Why it is not read, as the end of a sentence that starts with the link
  // ("was not found in the image folders"); logged by the build.
  std::string problem;
};

class PictureSource {
 public:
  virtual ~PictureSource() = default;
  // The file named `name`: a relative path with '/' between its parts, as the template or the
  // data wrote it ('\\' already turned into '/'). Builds running at the same time may share one
  // source, so this must be safe to call from several threads.
  virtual PictureFile linkedFile(std::string_view name) const = 0;
};

}  // namespace ostrel::engine
