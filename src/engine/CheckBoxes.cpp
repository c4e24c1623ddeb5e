/*
 * Turns a value into a check box's state and draws that state's mark as prepared items.
 * checkedByValue maps nulls, booleans, numbers and a fixed set of texts, compared in any case, to
 * a state. drawCheckMark fits a square in the object's box and places each stroke through Square's
 * fractional coordinates, so a mark scales with the box. Uncheck styles add a cross, a line or a
 * grey square.
 */
#include "engine/CheckBoxes.h"

#include "engine/Value.h"
#include "platform/Text.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace ostrel::engine {

// Empty text is in the "no" list, so it unchecks like Null; other text, such as "maybe", gives
// nullopt.
std::optional<bool> checkedByValue(const Value& v) {
  if (v.isNull()) return false;
  if (v.isBoolean()) return v.boolean();
  if (v.isNumber()) return v.number() != 0;
  if (!v.isText()) return std::nullopt;
  constexpr std::array<std::string_view, 5> yes{"true", "t", "y", "yes", "1"};
  constexpr std::array<std::string_view, 6> no{"false", "f", "n", "no", "0", ""};
  const std::string_view t = v.text();
  if (std::any_of(yes.begin(), yes.end(), [&](std::string_view w) { return equalsIgnoreCase(t, w); })) return true;
  if (std::any_of(no.begin(), no.end(), [&](std::string_view w) { return equalsIgnoreCase(t, w); })) return false;
  return std::nullopt;
}

namespace {

// The mark is drawn in the largest square centred in the box, its strokes a fraction of the
// square so that big boxes get bold marks as in the designer.
struct Square {
  double x, y, side;
  // Fractions run 0 to 1 across the square: with x 10 and side 20, px(0.2) is 14.
  double px(double f) const { return x + f * side; }
  double py(double f) const { return y + f * side; }
};

void line(const Square& s, double x1, double y1, double x2, double y2, const Stroke& stroke,
          std::vector<PreparedItem>& items) {
  PreparedLine l;
  l.x1 = s.px(x1), l.y1 = s.py(y1), l.x2 = s.px(x2), l.y2 = s.py(y2);
  l.stroke = stroke;
  items.emplace_back(std::in_place_type<PreparedLine>, l);  // GCC 12 -O3 misreads a converting push_back as uninitialised
}

}  // namespace

// Appends nothing for a box with no width or height, or for the Empty uncheck style.
void drawCheckMark(const Rect& rect, const CheckBoxView& view, bool checked, std::vector<PreparedItem>& items) {
  const double side = std::min(rect.w, rect.h);
  if (side <= 0) return;
  // For rect x 10, y 0, w 40, h 20: side is 20, the square starts at x 20, y 0, and the pen is
  // max(1, 2.5) = 2.5 wide.
  const Square s{rect.x + (rect.w - side) / 2, rect.y + (rect.h - side) / 2, side};
  Stroke pen;
  pen.color = view.checkColor;
  pen.width = std::max(1.0, side / 8);
  if (checked) {
    switch (view.checkStyle) {
      case CheckStyle::Cross:
        line(s, 0.2, 0.2, 0.8, 0.8, pen, items);
        line(s, 0.8, 0.2, 0.2, 0.8, pen, items);
        return;
      case CheckStyle::LineCross:  // thin, corner to corner
        pen.width = std::max(1.0, side / 16);
        line(s, 0, 0, 1, 1, pen, items);
        line(s, 1, 0, 0, 1, pen, items);
        return;
      case CheckStyle::Plus:
        line(s, 0.5, 0.2, 0.5, 0.8, pen, items);
        line(s, 0.2, 0.5, 0.8, 0.5, pen, items);
        return;
      case CheckStyle::Check:
        line(s, 0.2, 0.5, 0.42, 0.75, pen, items);
        line(s, 0.42, 0.75, 0.8, 0.22, pen, items);
        return;
    }
    return;
  }
  switch (view.uncheckStyle) {
    case UncheckStyle::Empty:
      return;
    case UncheckStyle::Cross:
      line(s, 0.2, 0.2, 0.8, 0.8, pen, items);
      line(s, 0.8, 0.2, 0.2, 0.8, pen, items);
      return;
    case UncheckStyle::Line:
      line(s, 0.2, 0.5, 0.8, 0.5, pen, items);
      return;
    case UncheckStyle::Grayed: {
      PreparedBox grey;
      // The grey square covers the middle 60% of each side.
      grey.rect = {s.px(0.2), s.py(0.2), 0.6 * side, 0.6 * side};
      grey.restyle().fill = Color::rgb(192, 192, 192);
      items.emplace_back(std::in_place_type<PreparedBox>, std::move(grey));
      return;
    }
  }
}

}  // namespace ostrel::engine
