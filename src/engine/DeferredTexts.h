// Texts filled in later (Processing.ProcessAt). Such a text is placed like any other, then
// waits for the end of the report, of a page, column, data band or group; then its
// expressions are evaluated once more (totals as they stand then) and its lines replace the
// ones it was placed with. The box keeps its size: the layout around it is settled. A text
// that shows the page count without a ProcessAt of its own waits for the count, known once
// the report ends; it shows the number of the page it was placed on.
#pragma once

#include "engine/PreparedPages.h"
#include "engine/ReportLog.h"
#include "engine/Template.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <vector>

namespace ostrel::engine {

class DeferredTexts {
 public:
  enum When : std::size_t {
    AtReportEnd, AtReportPageEnd, AtPageEnd, AtColumnEnd, AtDataEnd, AtGroupEnd, AtPageCount, kWhenCount
  };

  explicit DeferredTexts(ReportLog& log) : log_(log) { std::fill(std::begin(firstHeld_), std::end(firstHeld_), kNone); }

  bool any() const { return !objects_.empty(); }
  // The number a text of `object` carries in PreparedText::pending while it is laid out.
  std::uint32_t objectNumber(const Object& object);
  // A text carrying an object number was placed as item `item` of page `page` (0-based): it
  // now waits with a number of its own.
  void placed(PreparedText& text, std::size_t page, std::size_t item);
  // How many texts wait for `when`; a data band or group fills only those placed after it began.
  std::size_t waiting(When when) const { return waiting_[when].size(); }
  // The first page (0-based) a waiting text was placed on; `none` when nothing waits. Pages
  // before it hold only texts that are final. With `lateAtEnd`, texts waiting for the report's
  // end or the page count whose fill and frame stay as placed do not count: their pages may go on without them.
  std::size_t firstWaitingPage(std::size_t none, bool lateAtEnd = false) const;

  // The object's text laid out anew for page `page` (1-based) in the box it was placed with;
  // nullopt when it is hidden now.
  using Refill = std::function<std::optional<PreparedText>(const Object& object, int page, const Rect& box)>;
  // Fills in the texts waiting for `when`, from the `from`th on, and forgets them. A text is
  // looked for where it was placed first, then further on (a moving kept block takes it along);
  // it is filled for the page it is found on, one waiting for the page count for the page it
  // was placed on (as it was laid out there).
  void fill(When when, std::size_t from, std::vector<PreparedPage>& pages, const Refill& refill);

 private:
  struct Waiting {
    std::uint32_t id;  // the placed text's `pending`
    const Object* object;
    std::size_t page, item;  // where it was placed
  };
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  ReportLog& log_;
  std::unordered_map<const Object*, std::uint32_t> numbers_;
  std::vector<const Object*> objects_;  // by number - 1
  std::uint32_t placedCount_ = 0;
  std::vector<Waiting> waiting_[kWhenCount];
  // For texts waiting for the report's end or the page count: the first that may change its
  // fill or frame when filled.
  std::size_t firstHeld_[kWhenCount];
};

}  // namespace ostrel::engine
