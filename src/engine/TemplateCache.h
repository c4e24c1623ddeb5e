// Parsed templates shared among reports: the same template file is parsed once while it stays
// the same (same path, modification time and size), and the parsed model, which is immutable,
// serves every report that uses it (Report::setTemplate).
//
// Safe from any thread. Requests for a file that is being parsed wait for that parse rather than
// start their own, so a new file is parsed once however many slots ask for it at once. A file
// that does not load is never kept: every request for it tries again and gets its own error.
// At most `capacity` files are kept; the one used longest ago goes first.
#pragma once

#include "engine/ReportLog.h"
#include "engine/Template.h"

#include <cstddef>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ostrel::engine {

class TemplateCache {
 public:
  explicit TemplateCache(std::size_t capacity = 32);
  ~TemplateCache();
  TemplateCache(const TemplateCache&) = delete;
  TemplateCache& operator=(const TemplateCache&) = delete;

  // The template in `file`. The notes its loading wrote go to `log` on every use, as if it were
  // loaded there. Throws TemplateError when the file is not a template or cannot be read.
  std::shared_ptr<const Template> load(const std::filesystem::path& file, ReportLog& log);

  std::size_t size() const;  // files kept, parses in flight among them
  void clear();

 private:
  struct Parsed;
  struct Entry;

  const std::size_t capacity_;
  mutable std::mutex mutex_;  // guards entries_ and order_
  std::unordered_map<std::string, std::shared_ptr<Entry>> entries_;  // by path
  std::list<std::string> order_;  // paths, most recently used first
};

}  // namespace ostrel::engine
