// Rich text laid out: an RTF document's paragraphs broken into lines by width with the
// measurer the memos use (mixed fonts on one line share a baseline), aligned and indented, and
// its simple tables drawn as framed cells. The result is ordinary prepared items, one text per
// styled run per line, so every exporter draws it as it draws memos. All lengths in pixels at
// 96 dpi.
#pragma once

#include "engine/PreparedPages.h"
#include "engine/RtfDocument.h"
#include "engine/Template.h"
#include "engine/TextMeasure.h"

#include <functional>
#include <string>
#include <vector>

namespace ostrel::engine {

// A document laid out in a width, not yet placed.
struct RichBlock {
  double height = 0;                // of the content
  std::vector<PreparedItem> items;  // relative to the content's top-left corner
  bool cut = false;                 // the document ran past kMaxRichItems: the rest is left out
};

// Items one document may lay out: a long text in a narrow box must not take memory out of
// proportion before the build's own budget sees it.
inline constexpr std::size_t kMaxRichItems = 100000;

// What the runs use where the document names nothing: `base` gives the family and the colour;
// `name` is the object every piece belongs to.
RichBlock layOutRich(const RtfDocument& document, double width, const FontSpec& base, const std::string& name,
                     TextMeasurer& measurer, StyleTable& styles);

// The document with every [expression] replaced by what `evaluate` gives for it (brackets
// included); an expression spread over runs of several styles takes the style of its first.
RtfDocument fillExpressions(const RtfDocument& document, const std::function<std::string(const std::string&)>& evaluate);

// Space between a rich object's frame and its text, as memos have by default.
inline constexpr double kRichGapX = 2, kRichGapY = 1;

// The height an object prints at for a block: its own, or its content's as StretchMode says.
double richObjectHeight(const RichBlock& block, const Object& object, StretchMode mode);

// The object's box (fill and frame) and then the block's items inside it, in `rect`. Items that
// do not fit above the box's bottom are left out. Every text after the first continues it
// (PreparedText::continues), so a grid shows the object's text in one cell.
void placeRich(RichBlock block, const Object& object, const Rect& rect, StyleTable& styles,
               std::vector<PreparedItem>& items);

}  // namespace ostrel::engine
