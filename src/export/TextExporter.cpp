#include "export/TextExporter.h"

#include "export/LayoutGrid.h"
#include "platform/Text.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace ostrel::exports {
namespace {

using namespace engine;

std::u32string decode(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (int k = 1; k < n && i + static_cast<std::size_t>(k) < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
    out += cp;
    i += static_cast<std::size_t>(n);
  }
  return out;
}

// The character cell: the report's own average character width and line height, so that
// texts keep their lengths and lines do not fall onto each other.
struct Cell {
  double width = 7, height = 16;
};

Cell characterCell(const PreparedReport& report, const PageSpan& pages) {
  double width = 0, chars = 0;
  std::vector<double> tops, steps;
  for (std::size_t p = pages.first; p < pages.end && steps.size() < 100000; ++p) {
    tops.clear();
    for (const PreparedItem& item : report.pages[p].items)
      if (const auto* t = std::get_if<PreparedText>(&item))
        for (const TextLine& l : t->lines) {
          const double n = static_cast<double>(utf16Length(l.text));
          if (n == 0) continue;
          width += l.width, chars += n;
          tops.push_back(t->rect.y + l.top);
        }
    // The usual distance from one line to the next is the row height.
    std::sort(tops.begin(), tops.end());
    for (std::size_t i = 1; i < tops.size(); ++i)
      if (tops[i] - tops[i - 1] > 4) steps.push_back(tops[i] - tops[i - 1]);
  }
  Cell cell;
  if (chars > 0 && width > 0) cell.width = width / chars;
  if (!steps.empty()) {
    std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2), steps.end());
    cell.height = steps[steps.size() / 2];
  }
  return cell;
}

}  // namespace

void exportText(const PreparedReport& report, std::ostream& out, const TextOptions& options) {
  const PageSpan pages = pageSpan(report, options.firstPage, options.lastPage);
  const Cell cell = characterCell(report, pages);
  std::vector<std::u32string> rows;
  std::string line;
  for (std::size_t p = pages.first; p < pages.end; ++p) {
    rows.clear();
    // Where the text before ended: a piece that continues it on its row never runs into it.
    std::size_t lastRow = 0, lastEnd = 0;
    double lastRight = 0, lastTop = 0;
    bool lastBlank = false;
    for (const PreparedItem& item : report.pages[p].items) {
      const auto* t = std::get_if<PreparedText>(&item);
      if (!t) continue;
      for (const TextLine& l : t->lines) {
        if (l.text.empty()) continue;
        const auto row = static_cast<std::size_t>(std::max(0L, std::lround((t->rect.y + l.top) / cell.height)));
        const std::u32string text = decode(l.text);
        // Right-aligned and centred texts keep their right edge or centre on the grid.
        double x = t->rect.x + l.x;
        if (t->style().hAlign == HAlign::Right) x = t->rect.x + l.x + l.width - static_cast<double>(text.size()) * cell.width;
        auto column = static_cast<std::size_t>(std::max(0L, std::lround(x / cell.width)));
        if (rows.size() <= row) rows.resize(row + 1);
        std::u32string& r = rows[row];
        if (t->continues && row == lastRow && lastEnd > 0) {
          // Pieces set apart (justified words, tabs, lines of their own) keep a blank between them.
          const bool apart = (t->rect.x + l.x > lastRight + 0.5 || std::abs(t->rect.y + l.top - lastTop) > 0.5) &&
                             !lastBlank && text.front() != U' ';
          column = std::max(column, lastEnd + (apart ? 1 : 0));
        } else if (column < r.size()) {  // a text never overwrites another: it moves right past what is there
          const std::size_t busy = r.find_first_not_of(U' ', column);
          if (busy != std::u32string::npos && busy < column + text.size()) column = r.find_last_not_of(U' ') + 2;
        }
        if (r.size() < column + text.size()) r.resize(column + text.size(), U' ');
        std::copy(text.begin(), text.end(), r.begin() + static_cast<std::ptrdiff_t>(column));
        lastRow = row, lastEnd = column + text.size();
        lastRight = t->rect.x + l.x + l.width, lastTop = t->rect.y + l.top;
        lastBlank = text.back() == U' ';
      }
    }
    if (p != pages.first) out << '\f';
    for (const std::u32string& r : rows) {
      line.clear();
      const std::size_t end = r.find_last_not_of(U' ');
      for (std::size_t i = 0; end != std::u32string::npos && i <= end; ++i) appendUtf8(line, r[i]);
      line += "\r\n";
      out.write(line.data(), static_cast<std::streamsize>(line.size()));
    }
  }
}

}  // namespace ostrel::exports
