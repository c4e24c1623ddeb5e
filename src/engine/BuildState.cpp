/*
 * Holds what one build changes on template objects and bands, keyed by their addresses. of() marks
 * an object's entry dirty, and apply() rebuilds the entry's private copy only when the state
 * differs from the last state applied; refreshed_ records that copy for a single takeRefreshed.
 * The band getters fall back, field by field, to the band's own values. Each getter returns early
 * when nothing was changed. crossMark and rollBack let a band that is laid out again drop the
 * cross-tab records its handlers added the first time.
 */
#include "engine/BuildState.h"

#include "engine/TemplateValues.h"

#include <algorithm>
#include <variant>

namespace ostrel::engine {

ObjectState& BuildState::of(const Object& designed) {
  // An entry is created empty on first use and marked dirty on every call, because the caller may
  // write through the returned reference.
  Entry& e = entries_[&designed];
  e.dirty = true;
  return e.state;
}

bool BuildState::takeRefreshed(const Object& applied) {
  // This is true at most once for each refresh; the first matching call clears refreshed_.
  if (refreshed_ != &applied) return false;
  refreshed_ = nullptr;
  return true;
}

const ObjectState* BuildState::find(const Object& designed) const {
  if (entries_.empty()) return nullptr;  // the usual case: nothing changed, no hashing per object
  auto it = entries_.find(&designed);
  return it == entries_.end() ? nullptr : &it->second.state;
}

bool BuildState::visible(const Object& designed) const {
  const ObjectState* s = find(designed);
  // The designed visibility holds unless a change set one.
  return s && s->visible ? *s->visible : designed.visible;
}

bool BuildState::visible(const Band& band) const {
  if (bands_.empty()) return band.visible;
  auto it = bands_.find(&band);
  return it != bands_.end() && it->second.visible ? *it->second.visible : band.visible;
}

bool BuildState::startsNewPage(const Band& band) const {
  if (bands_.empty()) return band.startNewPage;
  auto it = bands_.find(&band);
  return it != bands_.end() && it->second.startNewPage ? *it->second.startNewPage : band.startNewPage;
}

double BuildState::height(const Band& band) const {
  if (bands_.empty()) return band.height;
  auto it = bands_.find(&band);
  return it != bands_.end() && it->second.height ? *it->second.height : band.height;
}

const Fill& BuildState::fill(const Band& band) const {
  if (bands_.empty()) return band.fill;
  auto it = bands_.find(&band);
  return it != bands_.end() && it->second.fill ? *it->second.fill : band.fill;
}

const Frame& BuildState::frame(const Band& band) const {
  if (bands_.empty()) return band.frame;
  auto it = bands_.find(&band);
  return it != bands_.end() && it->second.frame ? *it->second.frame : band.frame;
}

const Object& BuildState::apply(const Object& designed) {
  if (entries_.empty()) return designed;
  auto it = entries_.find(&designed);
  if (it == entries_.end()) return designed;
  Entry& e = it->second;
  // The copy is reused when the state is unchanged since it was built, e.g. a script setting the
  // same colour again causes no refresh.
  if (e.applied && (!e.dirty || e.state == e.appliedState)) {
    e.dirty = false;
    return *e.applied;
  }
  e.dirty = false;
  e.appliedState = e.state;
  // The copy is reset from the template and then all changes are applied from scratch, keeping its
  // address.
  if (e.applied) *e.applied = designed;
  else e.applied = std::make_unique<Object>(designed);
  // Only the latest refresh is remembered; a second one before takeRefreshed replaces it.
  refreshed_ = e.applied.get();
  Object& o = *e.applied;
  const ObjectState& s = e.state;
  if (s.visible) o.visible = *s.visible;
  if (s.left) o.left = *s.left;
  if (s.top) o.top = *s.top;
  if (s.width) o.width = *s.width;
  if (s.height) o.height = *s.height;
  if (s.fontColor) o.font.color = *s.fontColor;
  if (s.fontStyle) o.font.style = *s.fontStyle;
  if (s.fontSize) o.font.size = *s.fontSize;
  if (s.fontName) o.font.name = *s.fontName;
  if (s.frameSides) o.frame.sides = *s.frameSides;
  // The frame's sides follow its line unless the template gave a side its own look.
  if (s.frameColor || s.frameWidth)
    for (FrameLine* line : {&o.frame.left, &o.frame.right, &o.frame.top, &o.frame.bottom, &o.frame.line}) {
      // A side is compared with the designed common line: a side that matches it follows the
      // change, while one with its own look keeps it.
      if (line != &o.frame.line && !(*line == designed.frame.line)) continue;
      if (s.frameColor) line->color = *s.frameColor;
      if (s.frameWidth) line->width = *s.frameWidth;
    }
  // With both fillColor and fillStyle set, the style from fillStyle wins and the back colour stays
  // fillColor.
  if (s.fillColor) o.fill.type = FillType::Brush, o.fill.style = BrushStyle::Solid, o.fill.backColor = *s.fillColor;
  if (s.fillStyle) o.fill.type = FillType::Brush, o.fill.style = *s.fillStyle;
  if (s.fillForeColor) o.fill.foreColor = *s.fillForeColor;
  if (s.lines)
    if (auto* memo = std::get_if<MemoView>(&o.view)) {
      memo->lines = *s.lines;
      // The data set and field are cleared so that the new lines, not the data binding, give the
      // memo's text.
      memo->dataSetName.clear(), memo->dataField.clear();
    }
  if (auto* memo = std::get_if<MemoView>(&o.view)) {
    if (s.hAlign) memo->hAlign = *s.hAlign;
    if (s.vAlign) memo->vAlign = *s.vAlign;
    if (s.formatStr) memo->displayFormat.formatStr = *s.formatStr;
  }
  return o;
}

const std::vector<CrossRecord>* BuildState::findCrossValues(const Object& designed) const {
  const auto it = crossValues_.find(&designed);
  return it == crossValues_.end() ? nullptr : &it->second;
}

BuildState::CrossMark BuildState::crossMark() const {
  CrossMark mark;
  for (const auto& [object, records] : crossValues_) mark.emplace_back(object, records.size());
  return mark;
}

void BuildState::rollBack(const CrossMark& mark) {
  for (auto& [object, records] : crossValues_) {
    const auto held = std::find_if(mark.begin(), mark.end(), [&](const auto& m) { return m.first == object; });
    // A cross-tab missing from the mark is emptied, e.g. a mark of {X: 3} leaves X with 5 records
    // at 3 and Y with 2 at 0.
    const std::size_t keep = held == mark.end() ? 0 : held->second;
    if (records.size() > keep) records.resize(keep);
  }
}

}  // namespace ostrel::engine
