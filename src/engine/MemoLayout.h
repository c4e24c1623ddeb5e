// Memo text layout: breaking a text that is already evaluated into lines and placing them in
// the memo's box. Fonts are only measured, through a TextMeasurer, so the layout can be tested
// with made-up metrics. All lengths are in pixels at 96 dpi.
#pragma once

#include "engine/PreparedPages.h"
#include "engine/Template.h"
#include "engine/TextMeasure.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::engine {

// Text with AllowHTMLTags: tags stripped, entities decoded, and the styles that cover all of it.
struct HtmlText {
  std::string text;
  unsigned addStyle = 0;  // FontStyle bits
  std::optional<Color> color;
  bool partial = false;  // a style covers only part of the text and is not drawn
};
HtmlText stripHtml(std::string_view s);

// The lines of a text between its line breaks (CR LF, CR or LF), as views into it.
std::vector<std::string_view> paragraphs(std::string_view text);

// A memo measured but not yet placed: its lines and the height its text needs.
struct MemoLayout {
  PreparedText text;               // rect.x and rect.w final; lines hold only their text
  std::vector<bool> paragraphEnd;  // per line: the last line of its paragraph
  double lineHeight = 0, ascent = 0, textHeight = 0;
  double naturalHeight = 0;  // the box's height before MaxHeight stretching
  bool hidden = false;       // a highlight made it invisible
  bool sideways = false;     // rotated by 90 or 270 degrees
  std::optional<std::string> shown;  // for SuppressRepeated
  // Set when the object changed while it was measured (a script's OnAfterData): the object as
  // it prints now, in its place and size now, or null when it no longer prints.
  std::optional<const Object*> changedObject;
};

// Breaks `value` into the lines of `m.text` (whose font, rect.x and rect.w are set) for a
// memo of `boxHeight`: AutoWidth sizes the box to the widest paragraph first, a sideways text
// breaks along the box's height, and ActualHeight makes the natural height the text's.
void breakMemo(MemoLayout& m, std::string value, const MemoView& memo, double boxHeight, TextMeasurer& measurer);

// Places a measured memo's lines in its final box `rect` (relative to the band) and appends the
// text, and the ruled lines of Underlines drawn with `rule`, to `items`. Block alignment turns
// each line but a paragraph's last into one piece per word, the space spread between them.
void placeMemo(MemoLayout& m, const MemoView& memo, const Rect& rect, const Stroke& rule, TextMeasurer& measurer,
               std::vector<PreparedItem>& items);

// How many items placeMemo appends for the memo in a box `boxHeight` tall, without placing it.
std::size_t placedItemCount(const MemoLayout& m, const MemoView& memo, double boxHeight);

}  // namespace ostrel::engine
