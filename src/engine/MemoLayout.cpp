/*
 * Lays out a memo's evaluated text in two steps. breakMemo measures the text into lines within the
 * box's inner width and works out the height the memo needs. placeMemo then takes the final box,
 * positions each line, splits justified lines into words, and appends the text and any ruled lines
 * to the band's items. placeMemo reads the lineHeight, ascent, textHeight, sideways and
 * paragraphEnd that breakMemo set, so breakMemo must run first. placedItemCount counts what
 * placeMemo would append for the same box height, using the same hidden check and the same
 * forEachRule. stripHtml turns an AllowHTMLTags text into plain text plus the styles that cover
 * all of it.
 */
#include "engine/MemoLayout.h"

#include "platform/Codec.h"
#include "platform/Text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace ostrel::engine {

namespace {

// Lets a rule that lands on the box's bottom, give or take rounding, still be drawn.
constexpr double kEps = 0.01;

std::optional<Color> htmlColor(std::string_view v) {
  static const std::pair<std::string_view, Color> names[] = {
      {"black", kBlack}, {"white", kWhite}, {"red", Color::rgb(255, 0, 0)}, {"green", Color::rgb(0, 128, 0)},
      {"blue", Color::rgb(0, 0, 255)}, {"gray", Color::rgb(128, 128, 128)}, {"maroon", Color::rgb(128, 0, 0)},
      {"navy", Color::rgb(0, 0, 128)}, {"yellow", Color::rgb(255, 255, 0)}, {"lime", Color::rgb(0, 255, 0)}};
  // A "#" with six hex digits, shifted into rgb four bits at a time: "#1A2B3C" gives 0x1A2B3C,
  // then bytes 0x1A, 0x2B and 0x3C.
  if (v.size() == 7 && v[0] == '#') {
    unsigned rgb = 0;
    for (char c : v.substr(1)) {
      const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                    : std::isxdigit(static_cast<unsigned char>(c)) ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                                                                   : -1;
      // Any character that is not a hex digit rejects the whole colour.
      if (d < 0) return std::nullopt;
      rgb = rgb << 4 | static_cast<unsigned>(d);
    }
    return Color::rgb(static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8), static_cast<std::uint8_t>(rgb));
  }
  // Otherwise a listed name matched ignoring case; any other name or length gives no colour.
  for (const auto& [name, color] : names)
    if (equalsIgnoreCase(name, v)) return color;
  return std::nullopt;
}

// A justified line as one piece per word, the space between them spread evenly; false when
// the line has a single word (it stays left-aligned).
bool justify(const TextLine& line, double width, const FontSpec& font, TextMeasurer& measurer, std::vector<TextLine>& out) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < line.text.size()) {
    const std::size_t end = line.text.find(' ', start);
    // A run of spaces yields empty pieces, which are skipped, so "a  b" gives two words.
    if (end != start) words.emplace_back(line.text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (words.size() < 2) return false;
  double total = 0;
  std::vector<double> widths;
  for (const std::string& w : words) total += widths.emplace_back(measurer.width(w, font));
  // The leftover width is shared by the gaps between words: widths 20, 30 and 40 in 150 leave 60,
  // a gap of 30. Words wider than the line sit touching.
  const double gap = std::max(0.0, (width - total) / static_cast<double>(words.size() - 1));
  double x = line.x;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Each piece keeps the line's top, baseline and height; only its text, x and width change.
    TextLine piece = line;
    piece.text = words[i];
    piece.x = x;
    piece.width = widths[i];
    out.push_back(std::move(piece));
    x += widths[i] + gap;
  }
  return true;
}

// Calls `rule` with the offset from the box's top of each ruled line Underlines draws in a
// box `boxHeight` tall: one a line pitch down, to the box's bottom, as on lined paper.
template <class F>
void forEachRule(const MemoLayout& m, const MemoView& memo, double boxHeight, F rule) {
  // With gapY 2, lineHeight 15, lineSpacing 1 and a box 50 tall, rules fall at 17, 33 and 49; 65
  // passes the bottom and stops.
  for (double ly = memo.gapY + m.lineHeight; ly <= boxHeight + kEps; ly += m.lineHeight + memo.lineSpacing) rule(ly);
}

}  // namespace

// One pass copies text and records each style tag as a span over positions in the output;
// afterwards only the spans that cover all of the trimmed text give it a style.
HtmlText stripHtml(std::string_view s) {
  HtmlText out;
  struct Span {
    std::string tag;
    unsigned style = 0;
    std::optional<Color> color;
    std::size_t from = 0, to = std::string::npos;
  };
  std::vector<Span> spans;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '<') {
      const std::size_t close = s.find('>', i);
      // A '<' with no later '>' ends parsing, and the rest is kept as literal text.
      if (close == std::string_view::npos) {
        out.text += s.substr(i);
        break;
      }
      std::string_view tag = s.substr(i + 1, close - i - 1);
      i = close + 1;
      const bool closing = !tag.empty() && tag[0] == '/';
      if (closing) tag.remove_prefix(1);
      // The tag's name is its leading letters in lower case, so "<B>" gives "b" and "<font
      // color=red>" gives "font".
      std::size_t n = 0;
      while (n < tag.size() && std::isalpha(static_cast<unsigned char>(tag[n]))) ++n;
      const std::string name = toLowerAscii(tag.substr(0, n));
      // A br adds a line break whether it is written opening or closing, and opens no span.
      if (name == "br") {
        out.text += '\n';
        continue;
      }
      if (closing) {
        // A closing tag ends the latest still-open span of its name; a closing tag with no such
        // span is dropped.
        for (std::size_t k = spans.size(); k-- > 0;)
          if (spans[k].tag == name && spans[k].to == std::string::npos) {
            spans[k].to = out.text.size();
            break;
          }
        continue;
      }
      Span span;
      span.tag = name;
      span.from = out.text.size();
      if (name == "b" || name == "strong") span.style = FontStyle::Bold;
      else if (name == "i" || name == "em") span.style = FontStyle::Italic;
      else if (name == "u") span.style = FontStyle::Underline;
      else if (name == "s" || name == "strike") span.style = FontStyle::StrikeOut;
      else if (name == "font") {
        const std::size_t at = tag.find("color=");
        if (at != std::string_view::npos) {
          std::string_view v = tag.substr(at + 6);
          // An unquoted value ends at the next space, a quoted one at its closing quote: color=red
          // size=2 gives "red".
          const char quote = !v.empty() && (v[0] == '"' || v[0] == '\'') ? v[0] : ' ';
          if (quote != ' ') v.remove_prefix(1);
          v = v.substr(0, v.find_first_of(quote == ' ' ? " " : std::string(1, quote)));
          span.color = htmlColor(v);
        }
        if (tag.find("size=") != std::string_view::npos || tag.find("face=") != std::string_view::npos) out.partial = true;
      } else {
        out.partial = true;  // sub, sup and the rest are not drawn
      }
      spans.push_back(std::move(span));
      continue;
    }
    if (c == '&') {
      const std::size_t semi = s.find(';', i);
      // Only an entity of up to 8 characters between '&' and ';' is decoded; an unknown one falls
      // through and '&' is copied as it stands.
      if (semi != std::string_view::npos && semi - i <= 8) {
        const std::string_view entity = s.substr(i + 1, semi - i - 1);
        static const std::pair<std::string_view, std::string_view> named[] = {
            {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
        bool done = false;
        for (const auto& [key, text] : named)
          if (entity == key) out.text += text, done = true;
        if (!done && entity.size() > 1 && entity[0] == '#') {
          const bool hex = entity[1] == 'x' || entity[1] == 'X';
          const std::string digits(entity.substr(hex ? 2 : 1));
          char* end = nullptr;
          const unsigned long code = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
          // The whole digit run must parse, so "&#12a;" stays literal text.
          if (!digits.empty() && end && *end == '\0') appendUtf8(out.text, static_cast<char32_t>(std::min(code, 0x110000UL))), done = true;
        }
        if (done) {
          i = semi + 1;
          continue;
        }
      }
    }
    out.text += c;
    ++i;
  }
  // Whitespace outside the tags does not matter: for " <b>Hi</b>" the text is " Hi", first is 1,
  // last is 2, and the span runs from 1 to 3, so it covers all of it.
  const std::size_t first = out.text.find_first_not_of(" \t\r\n");
  const std::size_t last = out.text.find_last_not_of(" \t\r\n");
  for (const Span& span : spans) {
    // An empty or all-blank text takes no style.
    if (first == std::string::npos) break;
    // A span left unclosed runs to the text's end.
    const std::size_t to = std::min(span.to, out.text.size());
    const bool whole = span.from <= first && to > last;
    if (!whole) {
      // Unstyled spans and empty spans are ignored; a styled span that covers only part of the
      // text marks it partial.
      if ((span.style || span.color) && span.from < to) out.partial = true;
      continue;
    }
    out.addStyle |= span.style;
    if (span.color) out.color = span.color;
  }
  return out;
}

// The lines of a text between its line breaks, as views into it.
std::vector<std::string_view> paragraphs(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find_first_of("\r\n", start);
    // An empty text gives one empty paragraph, and a trailing break gives a trailing empty one:
    // "a\r\nb\n" gives "a", "b" and "".
    out.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  return out;
}

void breakMemo(MemoLayout& m, std::string value, const MemoView& memo, double boxHeight, TextMeasurer& measurer) {
  PreparedText& text = m.text;
  // The rotation is rounded and brought into 0 to 359, so -90 counts as 270 and 450 as 90.
  const int turn = ((static_cast<int>(std::lround(memo.rotation)) % 360) + 360) % 360;
  m.sideways = turn == 90 || turn == 270;
  // The box takes the widest paragraph's width plus both gaps, keeping its right edge or centre
  // where aligned so: a 100 wide right-aligned box with text 60 wide and gapX 2 becomes 64 wide,
  // moved right by 36.
  if (memo.autoWidth && !m.sideways) {
    double widest = 0;
    for (std::string_view p : paragraphs(value)) widest = std::max(widest, measurer.width(p, text.style().font));
    const double w = widest + 2 * memo.gapX;
    if (memo.hAlign == HAlign::Right) text.rect.x += text.rect.w - w;
    else if (memo.hAlign == HAlign::Center) text.rect.x += (text.rect.w - w) / 2;
    text.rect.w = w;
  }
  // Text turned sideways runs along the box's height.
  const double boxWidth = m.sideways ? boxHeight : text.rect.w;
  // At least 1 pixel, even when the gaps are wider than the box.
  const double innerWidth = std::max(1.0, boxWidth - 2 * memo.gapX);
  // Only justified text needs to know where paragraphs end.
  appendLines(std::move(value), text.style().font, innerWidth, memo.wordWrap && !memo.autoWidth, measurer, text.lines,
              memo.hAlign == HAlign::Block ? &m.paragraphEnd : nullptr);
  const FontMetrics fm = measurer.metrics(text.style().font);
  m.lineHeight = fm.height();
  m.ascent = fm.ascent;
  const auto n = static_cast<double>(text.lines.size());
  // Spacing goes between lines only: 3 lines of 15 with lineSpacing 2 give 49.
  m.textHeight = n * m.lineHeight + (n - 1) * memo.lineSpacing;
  // Only an ActualHeight memo that is not sideways takes its text's height plus top and bottom
  // gaps; any other memo keeps the box's height.
  m.naturalHeight =
      memo.stretchMode == StretchMode::ActualHeight && !m.sideways ? m.textHeight + 2 * memo.gapY : boxHeight;
}

void placeMemo(MemoLayout& m, const MemoView& memo, const Rect& rect, const Stroke& rule, TextMeasurer& measurer,
               std::vector<PreparedItem>& items) {
  PreparedText& text = m.text;
  text.rect = rect;
  // A sideways text is laid out in a box of swapped sides around the same centre, which the
  // exporters turn about that centre.
  const double boxW = m.sideways ? rect.h : rect.w, boxH = m.sideways ? rect.w : rect.h;
  // Centres the swapped box in rect: a sideways 100 by 40 rect is laid out as 40 by 100, with dx
  // 30 and dy -30.
  const double dx = (rect.w - boxW) / 2, dy = (rect.h - boxH) / 2;
  double y = memo.gapY;
  // Centred text ignores gapY; top and bottom alignment keep it.
  if (memo.vAlign == VAlign::Center) y = (boxH - m.textHeight) / 2;
  else if (memo.vAlign == VAlign::Bottom) y = boxH - memo.gapY - m.textHeight;
  const bool block = memo.hAlign == HAlign::Block;
  std::vector<TextLine> justified;  // a justified text's lines, its words placed one by one
  for (std::size_t i = 0; i < text.lines.size(); ++i) {
    TextLine& l = text.lines[i];
    // A line whose width is negative is measured here.
    if (l.width < 0) l.width = measurer.width(l.text, text.style().font);
    l.top = dy + y;
    l.baseline = dy + y + m.ascent;
    l.height = m.lineHeight;
    l.x = dx + memo.gapX;
    if (memo.hAlign == HAlign::Right) l.x = dx + boxW - memo.gapX - l.width;
    else if (memo.hAlign == HAlign::Center) l.x = dx + (boxW - l.width) / 2;
    y += m.lineHeight + memo.lineSpacing;
    if (!block) continue;
    // A paragraph's last line and a one-word line are moved across unchanged; paragraphEnd was
    // filled by breakMemo for Block alignment.
    const bool spread = !m.paragraphEnd[i] && justify(l, boxW - 2 * memo.gapX, text.style().font, measurer, justified);
    if (!spread) justified.push_back(std::move(l));
  }
  if (block) text.lines = std::move(justified);
  // The text is moved into the items, so from here on only rect and the metrics of m are read.
  if (!m.hidden) items.push_back(std::move(text));
  if (memo.underlines && !m.hidden) {
    // Rules span the whole box width at its final height, and they are not turned with sideways
    // text.
    forEachRule(m, memo, rect.h, [&](double ly) {
      PreparedLine line;
      line.x1 = rect.x, line.x2 = rect.x + rect.w;
      line.y1 = line.y2 = rect.y + ly;
      line.stroke = rule;
      items.emplace_back(std::in_place_type<PreparedLine>, line);  // GCC 12 -O3 misreads a converting push_back as uninitialised
    });
  }
}

std::size_t placedItemCount(const MemoLayout& m, const MemoView& memo, double boxHeight) {
  if (m.hidden) return 0;
  std::size_t n = 1;  // the text, even with no lines
  if (memo.underlines) forEachRule(m, memo, boxHeight, [&](double) { ++n; });
  return n;
}

}  // namespace ostrel::engine
