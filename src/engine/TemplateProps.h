// Reading the properties (attributes) of one template element, with the limits against hostile
// sizes. Shared by the loader's files only.
#pragma once

#include "engine/ReportLog.h"
#include "engine/Template.h"
#include "engine/TemplateDocument.h"
#include "engine/TemplateLoader.h"
#include "engine/TemplateValues.h"
#include "platform/Codec.h"
#include "platform/Text.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ostrel::engine {

inline constexpr double kMaxMagnitude = 1e9;  // beyond any real size; keeps hostile values out of the layout
// Sizes no real template has. A value beyond one makes the whole template refused, naming the
// object: a page of a kilometre would otherwise become gigabytes of pixels, or vanish.
struct SizeLimit {
  double most;
  const char* unit;
};
inline constexpr SizeLimit kPaperLimit{5080, "mm"};       // 200 inches, the largest page a PDF can hold
inline constexpr SizeLimit kLengthLimit{100'000, "pixels"};  // places and sizes of bands and objects
inline constexpr SizeLimit kFontLimit{1000, "points"};
inline constexpr SizeLimit kColumnLimit{1000, "columns"};

// True when `text` begins with `prefix`, compared as identifiers are.
bool startsWithIdentifier(std::string_view text, std::string_view prefix);
// A property of the designer or the platform, or an event a built report never fires.
bool isIgnoredProperty(std::string_view name);

// The properties (attributes) of one element. Every read marks the property as known, so that
// the rest can be logged as unknown at the end.

class Props {
 public:
  Props(pugi::xml_node node, ReportLog& log) : log_(log), owner_(clip(node.name())) {
    for (pugi::xml_attribute a : node.attributes()) {
      // A repeated attribute: the first one counts.
      if (index_.emplace(toLowerAscii(a.name()), entries_.size()).second) entries_.push_back({a.name(), a.value(), false});
    }
  }
  Props(const Props&) = delete;
  Props& operator=(const Props&) = delete;

  void setOwner(std::string_view owner) {
    if (!owner.empty()) owner_ = clip(owner);
  }
  const std::string& owner() const { return owner_; }

  std::optional<std::string_view> take(std::string_view name) {
    Entry* e = find(name);
    if (!e) return std::nullopt;
    e->used = true;
    return e->value;
  }
  bool has(std::string_view name) const { return index_.contains(toLowerAscii(name)); }
  bool hasPrefix(std::string_view prefix) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return startsWithIdentifier(e.name, prefix); });
  }
  void ignore(std::initializer_list<std::string_view> names) {
    for (auto n : names) take(n);
  }
  void ignorePrefix(std::string_view prefix) {
    for (auto& e : entries_)
      if (startsWithIdentifier(e.name, prefix)) e.used = true;
  }
  void ignoreAll() {
    for (auto& e : entries_) e.used = true;
  }

  std::string text(std::string_view name, std::string fallback = {}) {
    const auto v = take(name);
    return v ? std::string(*v) : fallback;
  }
  double number(std::string_view name, double fallback) {
    return read(name, fallback, [](std::string_view v) -> std::optional<double> {
      const auto n = parseNumber(v);
      if (n && std::abs(*n) <= kMaxMagnitude) return n;
      return std::nullopt;
    });
  }
  double positive(std::string_view name, double fallback) {
    return read(name, fallback, [](std::string_view v) -> std::optional<double> {
      const auto n = parseNumber(v);
      if (n && *n > 0 && *n <= kMaxMagnitude) return n;
      return std::nullopt;
    });
  }
  // A number within `limit` (either sign; only above zero when `positive`); beyond it the
  // template is refused. Not a number: logged, `fallback` used.
  double size(std::string_view name, double fallback, SizeLimit limit, bool positive = false) {
    const auto v = take(name);
    if (!v) return fallback;
    const auto n = parseNumber(*v);
    if (!n || !std::isfinite(*n) || (positive && *n <= 0)) {
      logUnreadable(name, *v);
      return fallback;
    }
    checkSize(name, *v, std::abs(*n), limit);
    return *n;
  }
  void checkSize(std::string_view name, std::string_view value, double magnitude, SizeLimit limit) {
    if (magnitude <= limit.most) return;
    const Entry* e = find(name);
    std::ostringstream most;
    most << limit.most;
    throw TemplateError("Not a usable report template: " + clip(e ? e->name : name) + "=\"" + clip(value) + "\" of " +
                        owner_ + " is beyond " + most.str() + " " + limit.unit);
  }
  int integer(std::string_view name, int fallback) { return read(name, fallback, parseInteger); }
  bool boolean(std::string_view name, bool fallback) { return read(name, fallback, parseBoolean); }
  Color color(std::string_view name, Color fallback) { return read(name, fallback, parseColor); }
  unsigned set(std::string_view name, unsigned fallback, std::optional<unsigned> (*parse)(std::string_view)) {
    return read(name, fallback, parse);
  }
  template <typename Table, typename E>
  E enumeration(std::string_view name, const Table& table, E fallback) {
    return read(name, fallback, [&](std::string_view v) { return parseEnum(v, table); });
  }

  void logUnreadable(std::string_view name, std::string_view value) {
    const Entry* e = find(name);
    log_.add("Unreadable value \"" + clip(value) + "\" of property " + clip(e ? e->name : name) + " of " + owner_ +
             "; default used");
  }

  // One log line for each property that nobody read.
  void logUnknown() {
    for (const auto& e : entries_)
      if (!e.used && !isIgnoredProperty(e.name)) log_.add("Skipped unknown property " + clip(e.name) + " of " + owner_);
  }

 private:
  struct Entry {
    std::string_view name, value;  // point into the parsed document
    bool used;
  };

  Entry* find(std::string_view name) {
    const auto it = index_.find(toLowerAscii(name));
    return it == index_.end() ? nullptr : &entries_[it->second];
  }

  template <typename T, typename Parse>
  T read(std::string_view name, T fallback, Parse parse) {
    const auto v = take(name);
    if (!v) return fallback;
    const auto parsed = parse(*v);
    if (parsed) return static_cast<T>(*parsed);
    logUnreadable(name, *v);
    return fallback;
  }

  ReportLog& log_;
  std::string owner_;
  std::vector<Entry> entries_;  // in file order, for the order of log lines
  std::unordered_map<std::string, std::size_t> index_;  // lower-case name -> entries_ index
};

// The event handlers an element names; an event it does not have stays empty.
EventHandlers readEvents(Props& p);
// True when the script does nothing: empty, or "begin end." with blanks and comments.
bool isEmptyScript(std::string_view script);
std::string joinLines(const std::vector<std::string>& lines);

}  // namespace ostrel::engine
