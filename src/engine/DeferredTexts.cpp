#include "engine/DeferredTexts.h"

#include <algorithm>
#include <variant>

namespace ostrel::engine {

namespace {

DeferredTexts::When whenOf(ProcessAt at) {
  switch (at) {
    case ProcessAt::ReportPageFinished: return DeferredTexts::AtReportPageEnd;
    case ProcessAt::PageFinished: return DeferredTexts::AtPageEnd;
    case ProcessAt::ColumnFinished: return DeferredTexts::AtColumnEnd;
    case ProcessAt::DataFinished: return DeferredTexts::AtDataEnd;
    case ProcessAt::GroupFinished: return DeferredTexts::AtGroupEnd;
    case ProcessAt::Default: return DeferredTexts::AtPageCount;  // it waits only for the count
    default: return DeferredTexts::AtReportEnd;
  }
}

// A highlight may give the text another fill or frame once it is filled: drawn apart from the
// rest of its page, it would no longer look the same.
bool keepsItsLook(const Object& object) {
  const auto& highlights = object.memo()->highlights;
  return std::none_of(highlights.begin(), highlights.end(), [](const Highlight& h) { return h.applyFill || h.applyFrame; });
}

// Filled only once every page is laid out: their pages may be final without them.
bool waitsForTheEnd(std::size_t when) { return when == DeferredTexts::AtReportEnd || when == DeferredTexts::AtPageCount; }

}  // namespace

std::uint32_t DeferredTexts::objectNumber(const Object& object) {
  auto [it, fresh] = numbers_.try_emplace(&object, static_cast<std::uint32_t>(objects_.size() + 1));
  if (fresh) {
    objects_.push_back(&object);
    if (object.memo()->processAt == ProcessAt::Custom)
      log_.addOnce(object.name + ": Processing.ProcessAt paCustom needs a script; it is filled in at the end of the report");
  }
  return it->second;
}

void DeferredTexts::placed(PreparedText& text, std::size_t page, std::size_t item) {
  const Object* object = objects_[text.pending - 1];
  text.pending = ++placedCount_;
  const When when = whenOf(object->memo()->processAt);
  std::vector<Waiting>& list = waiting_[when];
  if (waitsForTheEnd(when) && firstHeld_[when] == kNone && !keepsItsLook(*object)) firstHeld_[when] = list.size();
  list.push_back({text.pending, object, page, item});
}

std::size_t DeferredTexts::firstWaitingPage(std::size_t none, bool lateAtEnd) const {
  // Texts wait in the order they were placed, so on pages in order: the first is the earliest.
  std::size_t first = none;
  for (std::size_t when = 0; when < kWhenCount; ++when) {
    const std::vector<Waiting>& list = waiting_[when];
    if (waitsForTheEnd(when) && lateAtEnd) {
      if (firstHeld_[when] != kNone) first = std::min(first, list[firstHeld_[when]].page);
    } else if (!list.empty()) {
      first = std::min(first, list.front().page);
    }
  }
  return first;
}

void DeferredTexts::fill(When when, std::size_t from, std::vector<PreparedPage>& pages, const Refill& refill) {
  std::vector<Waiting>& list = waiting_[when];
  if (from >= list.size()) return;
  for (std::size_t i = from; i < list.size(); ++i) {
    const Waiting& d = list[i];
    PreparedText* text = nullptr;
    std::size_t on = d.page;
    for (std::size_t p = d.page; p < pages.size() && !text; ++p) {
      std::vector<PreparedItem>& items = pages[p].items;
      const auto matches = [&](PreparedItem& item) {
        auto* t = std::get_if<PreparedText>(&item);
        return t && t->pending == d.id ? t : nullptr;
      };
      if (p == d.page && d.item < items.size()) text = matches(items[d.item]);
      for (std::size_t k = 0; k < items.size() && !text; ++k) text = matches(items[k]);
      on = p;
    }
    if (!text) continue;
    const std::size_t shown = when == AtPageCount ? d.page : on;
    std::optional<PreparedText> filled = refill(*d.object, static_cast<int>(shown) + 1, text->rect);
    if (filled) {
      const Rect rect = text->rect;
      *text = std::move(*filled);
      text->rect = rect;
    } else {
      text->lines.clear();  // a highlight hides it now
    }
    text->pending = 0;
  }
  list.resize(from);
  if (firstHeld_[when] != kNone && firstHeld_[when] >= from) firstHeld_[when] = kNone;
}

}  // namespace ostrel::engine
