#include "engine/TemplateCache.h"

#include "engine/TemplateLoader.h"

#include <cstdint>
#include <exception>
#include <fstream>
#include <future>
#include <system_error>
#include <utility>
#include <vector>

namespace ostrel::engine {
namespace {

// What tells one content of a file from the next: a rewrite or a replacing rename changes the
// modification time, and mostly the size too.
struct Stamp {
  std::filesystem::file_time_type modified;
  std::uintmax_t size = 0;
  bool operator==(const Stamp&) const = default;
};

Stamp stampOf(const std::filesystem::path& file) {
  std::error_code ec;
  Stamp stamp;
  stamp.modified = std::filesystem::last_write_time(file, ec);
  if (!ec) stamp.size = std::filesystem::file_size(file, ec);
  if (ec) throw TemplateError("Cannot read the template file " + file.string() + ": " + ec.message());
  return stamp;
}

}  // namespace

struct TemplateCache::Parsed {
  std::shared_ptr<const Template> model;
  std::vector<std::string> notes;  // the loader's lines, replayed into each user's log
};

struct TemplateCache::Entry {
  Stamp stamp;
  std::shared_future<std::shared_ptr<const Parsed>> parsed;  // ready once the parse ended
  std::list<std::string>::iterator order;
};

TemplateCache::TemplateCache(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
TemplateCache::~TemplateCache() = default;

std::shared_ptr<const Template> TemplateCache::load(const std::filesystem::path& file, ReportLog& log) {
  const std::string key = file.string();
  const Stamp stamp = stampOf(file);

  std::shared_future<std::shared_ptr<const Parsed>> parsed;
  std::promise<std::shared_ptr<const Parsed>> promise;
  std::shared_ptr<Entry> mine;  // set when this call parses
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it != entries_.end() && it->second->stamp == stamp) {
      order_.splice(order_.begin(), order_, it->second->order);
      parsed = it->second->parsed;
    } else {
      if (it != entries_.end()) {  // an older content of the file
        order_.erase(it->second->order);
        entries_.erase(it);
      }
      order_.push_front(key);
      mine = std::make_shared<Entry>(Entry{stamp, promise.get_future().share(), order_.begin()});
      entries_.emplace(key, mine);
      parsed = mine->parsed;
      while (entries_.size() > capacity_) {
        entries_.erase(order_.back());  // waiters of a parse in flight keep their own future
        order_.pop_back();
      }
    }
  }

  if (mine) {
    bool keep = false;
    try {
      std::ifstream in(file, std::ios::binary);
      if (!in) throw TemplateError("Cannot open the template file " + file.string());
      ReportLog notes;
      auto result = std::make_shared<Parsed>();
      result->model = std::make_shared<const Template>(loadTemplate(in, notes));
      result->notes = notes.lines();
      promise.set_value(std::move(result));
      // A file changed under the read is parsed again by the next request.
      std::error_code ec;
      keep = std::filesystem::last_write_time(file, ec) == stamp.modified && !ec &&
             std::filesystem::file_size(file, ec) == stamp.size && !ec;
    } catch (...) {
      promise.set_exception(std::current_exception());
    }
    if (!keep) {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(key);
      if (it != entries_.end() && it->second == mine) {  // not already replaced or evicted
        order_.erase(it->second->order);
        entries_.erase(it);
      }
    }
  }

  const std::shared_ptr<const Parsed> result = parsed.get();  // rethrows the parse's error
  for (const std::string& line : result->notes) log.add(line);
  return result->model;
}

std::size_t TemplateCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void TemplateCache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  order_.clear();
}

}  // namespace ostrel::engine
