// What one build changes on the objects of a template. The loaded template is immutable and
// may serve many builds at once; anything that changes an object while a report is built (a
// script setting a memo's text, hiding an object, recolouring or resizing it) goes here
// instead, and the band renderer asks apply() for the object it prints. The template's script
// writes it (engine/script); without a change apply() returns the template's object itself.
#pragma once

#include "engine/CrossTab.h"
#include "engine/Template.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ostrel::engine {

// Changes to one object; an empty field keeps the template's value.
struct ObjectState {
  // A memo's lines in place of its text, expressions in brackets evaluated as usual. Kept as
  // lines so that a script adding to them (Lines.Add) in a loop does not split the text again.
  std::optional<std::vector<std::string>> lines;
  std::optional<bool> visible;
  std::optional<Color> fontColor, fillColor;
  std::optional<BrushStyle> fillStyle;
  std::optional<Color> fillForeColor;  // a hatched brush's lines
  std::optional<double> left, top, width, height;  // in pixels at 96 dpi, from the band's top-left corner
  std::optional<unsigned> fontStyle;  // FontStyle bits
  std::optional<double> fontSize;     // in points
  std::optional<std::string> fontName;
  std::optional<unsigned> frameSides;  // FrameSide bits
  std::optional<Color> frameColor;
  std::optional<double> frameWidth;  // in pixels
  std::optional<HAlign> hAlign;
  std::optional<VAlign> vAlign;
  std::optional<std::string> formatStr;  // DisplayFormat.FormatStr
  friend bool operator==(const ObjectState&, const ObjectState&) = default;
};

// Changes to one band.
struct BandState {
  std::optional<bool> visible;
  std::optional<bool> startNewPage;
  std::optional<double> height;  // in pixels, before the band stretches
  std::optional<Fill> fill;      // the band's own, changed
  std::optional<Frame> frame;    // the band's own, changed
};

class BuildState {
 public:
  // The state of a template object, made empty on first use; a change shows from the next
  // time the object's band is laid out.
  ObjectState& of(const Object& designed);
  const ObjectState* find(const Object& designed) const;

  // Whether the object prints in this build: its visibility, as changed.
  bool visible(const Object& designed) const;

  BandState& of(const Band& band) { return bands_[&band]; }
  bool visible(const Band& band) const;
  bool startsNewPage(const Band& band) const;
  double height(const Band& band) const;
  const Fill& fill(const Band& band) const;
  const Frame& frame(const Band& band) const;

  // The object as this build prints it: `designed` itself when nothing changed it, else a copy
  // with the changes applied. The copy keeps its address for the whole build (a band being
  // laid out may hold it while a script changes it); after a change that makes a difference,
  // the next call refreshes it in place, and takeRefreshed() then tells the build once, so
  // that it drops what it keeps by the object's address (parsed texts, looks).
  const Object& apply(const Object& designed);
  bool takeRefreshed(const Object& applied);

  // The records a script added to a cross-tab (AddValue), by the template's object.
  std::vector<CrossRecord>& crossValues(const Object& designed) { return crossValues_[&designed]; }
  const std::vector<CrossRecord>* findCrossValues(const Object& designed) const;
  // How many records each cross-tab holds. A band laid out again runs its objects' handlers
  // again: it first goes back to what it held before, so that no record counts twice.
  using CrossMark = std::vector<std::pair<const Object*, std::size_t>>;
  CrossMark crossMark() const;
  void rollBack(const CrossMark& mark);

 private:
  struct Entry {
    ObjectState state;
    ObjectState appliedState;         // what `applied` shows
    std::unique_ptr<Object> applied;  // null until the first change
    bool dirty = true;                // the state may differ from appliedState
  };
  std::unordered_map<const Object*, Entry> entries_;
  const Object* refreshed_ = nullptr;
  std::unordered_map<const Band*, BandState> bands_;
  std::unordered_map<const Object*, std::vector<CrossRecord>> crossValues_;
};

}  // namespace ostrel::engine
