// Rich-text objects in a build: the document each print shows (the template's, read once at
// load, or the row's field read now), laid out when its band measures the object and drawn into
// the box the band gives it. A document that cannot be read prints as plain text instead, with
// one note.
#pragma once

#include "engine/ReportLog.h"
#include "engine/RichLayout.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ostrel::engine {

class RichPrints {
 public:
  // What an [expression] in a template's document shows.
  using Evaluate = std::function<std::string(const std::string& expression)>;

  RichPrints(ReportLog& log, TextMeasurer& measurer, StyleTable& styles);

  // Takes the document `object` shows in this print: its template's, or `fieldText` (the row's
  // value) for an object with a DataField. False when it prints as plain text instead: `plain`
  // then holds the field's text as it reads without styles.
  bool take(const Object& object, const std::optional<std::string>& fieldText, std::string& plain);

  // Lays the taken document out in the object's width; the object's height for this print.
  double measure(const Object& object, const Evaluate& evaluate);

  // The laid-out document in the object's box `rect`.
  void draw(const Object& object, const Rect& rect, const Evaluate& evaluate, std::vector<PreparedItem>& items);

 private:
  ReportLog& log_;
  TextMeasurer& measurer_;
  StyleTable& styles_;
  std::unordered_map<const Object*, std::shared_ptr<const RtfDocument>> taken_;  // not yet laid out
  std::unordered_map<const Object*, RichBlock> laidOut_;                         // waiting to be drawn
};

}  // namespace ostrel::engine
