#include "engine/BuildState.h"

#include "engine/TemplateValues.h"

#include <variant>

namespace ostrel::engine {

ObjectState& BuildState::of(const Object& designed) {
  Entry& e = entries_[&designed];
  e.applied.reset();
  return e.state;
}

const ObjectState* BuildState::find(const Object& designed) const {
  if (entries_.empty()) return nullptr;  // the usual case: nothing changed, no hashing per object
  auto it = entries_.find(&designed);
  return it == entries_.end() ? nullptr : &it->second.state;
}

bool BuildState::visible(const Object& designed) const {
  const ObjectState* s = find(designed);
  return s && s->visible ? *s->visible : designed.visible;
}

const Object& BuildState::apply(const Object& designed) {
  if (entries_.empty()) return designed;
  auto it = entries_.find(&designed);
  if (it == entries_.end()) return designed;
  Entry& e = it->second;
  if (e.applied) return *e.applied;
  e.applied = std::make_unique<Object>(designed);
  Object& o = *e.applied;
  const ObjectState& s = e.state;
  if (s.visible) o.visible = *s.visible;
  if (s.left) o.left = *s.left;
  if (s.top) o.top = *s.top;
  if (s.width) o.width = *s.width;
  if (s.height) o.height = *s.height;
  if (s.fontColor) o.font.color = *s.fontColor;
  if (s.fillColor) o.fill.type = FillType::Brush, o.fill.style = BrushStyle::Solid, o.fill.backColor = *s.fillColor;
  if (s.text)
    if (auto* memo = std::get_if<MemoView>(&o.view)) {
      memo->lines = splitLines(*s.text);
      memo->dataSetName.clear(), memo->dataField.clear();
    }
  return o;
}

}  // namespace ostrel::engine
