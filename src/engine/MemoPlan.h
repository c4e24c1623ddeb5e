// What every row of a memo shares in one build, worked out the first time the memo prints: its
// text split into literal parts and parsed expressions, how its values turn into text, whether
// it is one lone expression (a typed cell) with that value's display format, and its own look.
#pragma once

#include "engine/PreparedPages.h"
#include "engine/Template.h"
#include "engine/TextTemplate.h"

#include <memory>
#include <vector>

namespace ostrel::engine {

struct MemoPlan {
  std::vector<TextPart> parts;
  RenderFormats formats;  // the memo's separators and display format over the build's locale
  bool singleExpression = false;
  std::shared_ptr<const ValueFormat> valueFormat;  // of the lone value; null: plain
  // The memo's look before HTML tags and highlights change it; valueFormat unset.
  Style look;
  // The look shared through the build's StyleTable, plain and with valueFormat, once used.
  StyleRef plainStyle, typedStyle;
  // The style of the last row that HTML tags or highlights changed.
  StyleRef lastStyle;
  // Its text shows the page count and waits for the report's end (set by the build).
  bool waitsForPageCount = false;
};

// `limits` carry the names of the template's script, when it has one.
MemoPlan planMemo(const Object& object, const MemoView& memo, const FormatSettings& locale, const ParseLimits& limits = {});

}  // namespace ostrel::engine
