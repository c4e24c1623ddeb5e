#include "engine/TextMeasure.h"

#include <charconv>
#include <cmath>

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

// Pieces that may end a line: each runs up to and including its blanks or hyphen.
std::vector<std::string_view> breakableRuns(std::string_view paragraph) {
  std::vector<std::string_view> runs;
  std::size_t start = 0, i = 0;
  while (i < paragraph.size()) {
    const char c = paragraph[i];
    if (c == ' ' || c == '\t' || c == '-') {
      while (i < paragraph.size() && (paragraph[i] == ' ' || paragraph[i] == '\t' || (c == '-' && paragraph[i] == '-')))
        ++i;
      runs.push_back(paragraph.substr(start, i - start));
      start = i;
    } else {
      i += charLength(static_cast<unsigned char>(c));
    }
  }
  if (start < paragraph.size()) runs.push_back(paragraph.substr(start));
  return runs;
}

void wrapParagraph(std::string_view paragraph, const FontSpec& font, double maxWidth, TextMeasurer& m,
                   std::vector<std::string>& out) {
  const auto fits = [&](std::string_view s) { return m.width(trimRight(s), font) <= maxWidth; };
  // Most report texts fit on one line: one measurement settles them.
  if (fits(paragraph)) {
    out.emplace_back(trimRight(paragraph));
    return;
  }
  std::string line;
  for (std::string_view run : breakableRuns(paragraph)) {
    if (fits(line + std::string(run))) {
      line += run;
      continue;
    }
    if (!line.empty()) out.emplace_back(trimRight(line));
    line.clear();
    if (fits(run)) {
      line = run;
      continue;
    }
    // A word wider than the line: break it between characters, at least one per line.
    std::size_t i = 0;
    while (i < run.size()) {
      std::size_t n = charLength(static_cast<unsigned char>(run[i]));
      std::size_t end = i + n;
      while (end < run.size()) {
        const std::size_t next = end + charLength(static_cast<unsigned char>(run[end]));
        if (!fits(run.substr(i, next - i))) break;
        end = next;
      }
      std::string_view piece = run.substr(i, end - i);
      if (end < run.size()) out.emplace_back(trimRight(piece));
      else line = piece;
      i = end;
    }
  }
  out.emplace_back(trimRight(line));
}

}  // namespace

std::vector<std::string> breakLines(std::string_view text, const FontSpec& font, double maxWidth, bool wordWrap,
                                    TextMeasurer& measurer) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find_first_of("\r\n", start);
    const std::string_view paragraph = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (wordWrap) wrapParagraph(paragraph, font, maxWidth, measurer, lines);
    else lines.emplace_back(paragraph);
    if (end == std::string_view::npos) break;
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

}  // namespace ostrel::engine
