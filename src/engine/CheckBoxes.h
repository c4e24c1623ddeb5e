// Check boxes: the frame and the mark for a checked or unchecked state, as prepared lines and
// shapes.
#pragma once

#include "engine/PreparedPages.h"
#include "engine/Template.h"

#include <optional>
#include <vector>

namespace ostrel::engine {

// Whether a field's or an expression's value checks the box: true, a number other than 0, or a
// text such as "True", "T", "Y", "Yes" or "1" (any case); Null leaves it unchecked; nullopt for
// a value that says neither.
std::optional<bool> checkedByValue(const Value& v);

// The mark of one state inside `rect` (the object's box); the caller draws the frame first.
void drawCheckMark(const Rect& rect, const CheckBoxView& view, bool checked, std::vector<PreparedItem>& items);

}  // namespace ostrel::engine
