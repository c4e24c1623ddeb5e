#include "engine/TextMeasure.h"

#include <charconv>
#include <cmath>
#include <utility>

namespace ostrel::engine {

std::string fontKey(const FontSpec& f) {
  std::string key = f.family;
  char size[16];
  const auto end = std::to_chars(size, size + sizeof size, static_cast<long>(std::lround(f.sizePt * 100))).ptr;
  key += '|';
  key.append(size, end);
  key += f.bold ? 'b' : '-';
  key += f.italic ? 'i' : '-';
  return key;
}

namespace {

std::string_view trimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::size_t charLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Calls run(begin, end) for the pieces that may end a line, as byte offsets, in order: each
// runs up to and including its blanks or hyphen.
template <class Run>
void forEachBreakableRun(std::string_view paragraph, Run&& run) {
  std::size_t start = 0, i = 0;
  while (i < paragraph.size()) {
    const char c = paragraph[i];
    if (c == ' ' || c == '\t' || c == '-') {
      while (i < paragraph.size() && (paragraph[i] == ' ' || paragraph[i] == '\t' || (c == '-' && paragraph[i] == '-')))
        ++i;
      run(start, i);
      start = i;
    } else {
      i += charLength(static_cast<unsigned char>(c));
    }
  }
  if (start < paragraph.size()) run(start, paragraph.size());
}

constexpr std::size_t kKeptAdvances = 4096;  // bytes: the advances of longer paragraphs are not kept

// Calls emit(line, width) for each line; width is negative where it was not measured whole.
template <class Emit>
void wrapParagraph(std::string_view paragraph, const FontSpec& font, double maxWidth, TextMeasurer& m, Emit&& emitLine) {
  // Most report texts fit on one line: one measurement settles them, and gives the line's width.
  const std::string_view whole = trimRight(paragraph);
  if (const double w = m.width(whole, font); w <= maxWidth) {
    emitLine(whole, w);
    return;
  }
  // The rest are measured once, when the measurer can, and their pieces from the advances
  // (kept between calls, so that their buffers are reused).
  thread_local TextAdvances advances;
  const bool measured = m.advances(paragraph, font, advances);
  const auto fits = [&](std::size_t from, std::size_t to) {
    const std::size_t end = from + trimRight(paragraph.substr(from, to - from)).size();
    const double w = measured && advances.covers(from, end) ? advances.width(from, end)
                                                            : m.width(paragraph.substr(from, end - from), font);
    return w <= maxWidth;
  };
  // A line's width is known from the advances where they cover it; placing measures the rest.
  const auto emit = [&](std::size_t from, std::size_t to) {
    const std::string_view line = trimRight(paragraph.substr(from, to - from));
    const std::size_t end = from + line.size();
    emitLine(line, measured && advances.covers(from, end) ? advances.width(from, end) : -1.0);
  };
  // The line so far is [lineFrom, lineTo); the runs are consecutive, so it always ends where the next starts.
  std::size_t lineFrom = 0, lineTo = 0;
  forEachBreakableRun(paragraph, [&](std::size_t from, std::size_t to) {
    if (fits(lineTo > lineFrom ? lineFrom : from, to)) {
      if (lineTo == lineFrom) lineFrom = from;
      lineTo = to;
      return;
    }
    if (lineTo > lineFrom) emit(lineFrom, lineTo);
    lineFrom = lineTo = from;
    if (fits(from, to)) {
      lineTo = to;
      return;
    }
    // A word wider than the line: break it between characters, at least one per line.
    std::size_t i = from;
    while (i < to) {
      std::size_t end = i + charLength(static_cast<unsigned char>(paragraph[i]));
      while (end < to) {
        const std::size_t next = end + charLength(static_cast<unsigned char>(paragraph[end]));
        if (!fits(i, next)) break;
        end = next;
      }
      if (end < to) emit(i, end);
      else lineFrom = i, lineTo = end;
      i = end;
    }
  });
  emit(lineFrom, lineTo);
  if (paragraph.size() > kKeptAdvances) advances = TextAdvances{};
}

}  // namespace

namespace {

// Calls emit(line, width) for the lines of every paragraph, and paragraphEnd() after each.
template <class Emit, class ParagraphEnd>
void forEachLine(std::string_view text, const FontSpec& font, double maxWidth, bool wordWrap, TextMeasurer& measurer,
                 Emit&& emit, ParagraphEnd&& paragraphEnd) {
  std::size_t start = 0;
  while (true) {
    // A plain loop: find_first_of calls memchr on the set for every character of the text.
    std::size_t end = start;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    if (end == text.size()) end = std::string_view::npos;
    const std::string_view paragraph = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (wordWrap) wrapParagraph(paragraph, font, maxWidth, measurer, emit);
    else emit(paragraph, -1.0);
    paragraphEnd();
    if (end == std::string_view::npos) break;
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
}

}  // namespace

std::vector<std::string> breakLines(std::string_view text, const FontSpec& font, double maxWidth, bool wordWrap,
                                    TextMeasurer& measurer) {
  std::vector<std::string> lines;
  forEachLine(text, font, maxWidth, wordWrap, measurer, [&](std::string_view line, double) { lines.emplace_back(line); },
              [] {});
  return lines;
}

namespace {

void appendLinesOf(std::string_view text, std::string* owner, const FontSpec& font, double maxWidth, bool wordWrap,
                   TextMeasurer& measurer, std::vector<TextLine>& lines, std::vector<bool>* paragraphEnds) {
  forEachLine(
      text, font, maxWidth, wordWrap, measurer,
      [&](std::string_view line, double width) {
        TextLine& l = lines.emplace_back();
        // A line as long as the whole text is all of it, and the last: nothing reads the text after it.
        if (owner && line.size() == owner->size()) l.text = std::move(*owner);
        else l.text = line;
        l.width = width;
      },
      [&] {
        if (!paragraphEnds) return;
        paragraphEnds->resize(lines.size(), false);
        if (!paragraphEnds->empty()) paragraphEnds->back() = true;
      });
}

}  // namespace

void appendLines(std::string_view text, const FontSpec& font, double maxWidth, bool wordWrap, TextMeasurer& measurer,
                 std::vector<TextLine>& lines, std::vector<bool>* paragraphEnds) {
  appendLinesOf(text, nullptr, font, maxWidth, wordWrap, measurer, lines, paragraphEnds);
}

void appendLines(std::string&& text, const FontSpec& font, double maxWidth, bool wordWrap, TextMeasurer& measurer,
                 std::vector<TextLine>& lines, std::vector<bool>* paragraphEnds) {
  appendLinesOf(text, &text, font, maxWidth, wordWrap, measurer, lines, paragraphEnds);
}

}  // namespace ostrel::engine
