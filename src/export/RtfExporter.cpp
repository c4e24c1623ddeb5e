#include "export/RtfExporter.h"

#include "export/Images.h"
#include "export/LayoutGrid.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace ostrel::exports {
namespace {

using namespace engine;

// Example: 96 px is 1440 twips, one inch; 10 px gives 150.
long twips(double px) { return std::lround(px * 15); }  // 1440 per inch, 96 pixels per inch

// Text as RTF: ASCII as it is (with \ { } escaped), everything else as \uN? with N a signed
// UTF-16 unit.
void appendRtfText(std::string& out, std::string_view s) {
  // Bytes below 0x80 are written directly; any other byte is taken as the lead of a multi-byte
  // UTF-8 sequence.
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == '\\' || c == '{' || c == '}') out += '\\', out += static_cast<char>(c);
      else if (c == '\n') out += "\\line ";
      else if (c == '\t') out += "\\tab ";
      else if (c >= 0x20) out += static_cast<char>(c);
      ++i;
      continue;
    }
    // The length comes from the lead byte alone: below 0xE0 two bytes, below 0xF0 three, otherwise
    // four.
    const int n = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    // Continuation bytes past the string's end are not read; i still moves on by n, which ends the
    // loop.
    for (int k = 1; k < n && i + static_cast<std::size_t>(k) < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
    i += static_cast<std::size_t>(n);
    auto unit = [&](unsigned u) { out += "\\u" + std::to_string(static_cast<std::int16_t>(u)) + "?"; };
    // Beyond 16 bits a surrogate pair is written: U+1F600 minus 0x10000 is 0xF600, giving 0xD83D
    // and 0xDE00.
    if (cp > 0xFFFF) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
}

void hexBytes(std::string& out, std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    out += digits[b >> 4];
    out += digits[b & 15];
    // A line break after every 64 bytes, that is 128 hex digits.
    if (i % 64 == 63) out += '\n';
  }
}

// Collects fonts and colours as cells ask for them and gives each its index in the tables head()
// writes.
class Document {
 public:
  int font(const std::string& family) {
    // Font indices count from 0 in order of first use, so Arial, added first by exportRtf, is \f0
    // as \deff0 names.
    auto [it, inserted] = fonts_.try_emplace(family, static_cast<int>(fonts_.size()));
    return it->second;
  }
  int color(const Color& c) {
    const std::uint32_t key = (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
    // Colour indices start at 1 because entry 0 of \colortbl is the empty default, the ';' right
    // after it. Alpha is not in the key, so colours differing only in alpha share one entry.
    auto [it, inserted] = colors_.try_emplace(key, static_cast<int>(colors_.size()) + 1);
    return it->second;
  }

  std::string head(const std::string& title) const {
    std::string h = "{\\rtf1\\ansi\\ansicpg1251\\deff0\\uc1\n{\\fonttbl";
    std::vector<const std::string*> byIndex(fonts_.size());
    // The maps are sorted by name and by value; these vectors put the entries back in index order.
    for (const auto& [name, index] : fonts_) byIndex[static_cast<std::size_t>(index)] = &name;
    for (std::size_t i = 0; i < byIndex.size(); ++i) {
      h += "{\\f" + std::to_string(i) + "\\fnil\\fcharset204 ";
      appendRtfText(h, *byIndex[i]);
      h += ";}";
    }
    h += "}\n{\\colortbl;";
    std::vector<std::uint32_t> colours(colors_.size());
    for (const auto& [rgb, index] : colors_) colours[static_cast<std::size_t>(index - 1)] = rgb;
    for (std::uint32_t c : colours)
      h += "\\red" + std::to_string(c >> 16) + "\\green" + std::to_string((c >> 8) & 255) + "\\blue" + std::to_string(c & 255) + ";";
    h += "}\n{\\info{\\title ";
    appendRtfText(h, title);
    h += "}}\n";
    return h;
  }

 private:
  std::map<std::string, int> fonts_;
  std::map<std::uint32_t, int> colors_;
};

std::string borderWord(const Stroke& s) {
  // Any style not listed, solid included, becomes a single line.
  const char* style = s.style == LineStyle::Dash ? "\\brdrdash" : s.style == LineStyle::Dot ? "\\brdrdot"
                      : s.style == LineStyle::DashDot ? "\\brdrdashd" : s.style == LineStyle::DashDotDot ? "\\brdrdashdd"
                      : s.style == LineStyle::Double ? "\\brdrdb" : "\\brdrs";
  // Width in twips clamped to 1..75: 0.5 px gives 8, and 10 px gives 150, cut to 75.
  return std::string(style) + "\\brdrw" + std::to_string(std::clamp(twips(s.width), 1L, 75L));
}

class PageWriter {
 public:
  PageWriter(Document& doc, std::string& out) : doc_(doc), out_(out) {}

  void page(const LayoutGrid& grid, const GridSheet& sheet) {
    const int columns = static_cast<int>(grid.columnWidths.size());
    const int rows = static_cast<int>(sheet.rowHeights.size());
    // Each cell covers rowSpan by columnSpan slots; owner maps each slot to the index of the last
    // cell covering it, -1 where none does.
    std::vector<int> owner(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns), -1);
    for (std::size_t i = 0; i < sheet.cells.size(); ++i) {
      const GridCell& c = sheet.cells[i];
      for (int r = c.row; r < c.row + c.rowSpan; ++r)
        for (int k = c.column; k < c.column + c.columnSpan; ++k)
          owner[static_cast<std::size_t>(r) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(k)] = static_cast<int>(i);
    }
    // right[c] is the right edge of column c-1 in twips, rounded from the running sum in pixels so
    // rounding errors do not add up: widths 100 and 50 give 0, 1500, 2250.
    std::vector<long> right(static_cast<std::size_t>(columns) + 1, 0);
    double x = 0;
    for (int c = 0; c < columns; ++c) right[static_cast<std::size_t>(c) + 1] = twips(x += grid.columnWidths[static_cast<std::size_t>(c)]);

    struct Slot {
      const GridCell* cell;  // null: empty
      bool top;              // the cell starts in this row
      long right;
    };
    std::vector<Slot> slots;
    for (int r = 0; r < rows; ++r) {
      slots.clear();
      // A run of empty slots becomes one empty cell, and a cell spanning columns gives one slot
      // ending at its last column's edge.
      for (int c = 0; c < columns;) {
        const int o = owner[static_cast<std::size_t>(r) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(c)];
        if (o < 0) {
          int end = c + 1;
          while (end < columns && owner[static_cast<std::size_t>(r) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(end)] < 0) ++end;
          slots.push_back({nullptr, false, right[static_cast<std::size_t>(end)]});
          c = end;
          continue;
        }
        const GridCell& cell = sheet.cells[static_cast<std::size_t>(o)];
        // Rows below a cell's first still get its slot, with top false, so the vertical merge goes
        // on.
        slots.push_back({&cell, cell.row == r, right[static_cast<std::size_t>(cell.column + cell.columnSpan)]});
        c = cell.column + cell.columnSpan;
      }
      // A negative \trrh fixes the row height exactly: a 20 px row gives \trrh-300.
      out_ += "\\trowd\\trgaph0\\trleft0\\trpaddl15\\trpaddr15\\trpaddt0\\trpaddb0\\trpaddfl3\\trpaddfr3\\trpaddft3\\trpaddfb3\\trrh-" +
              std::to_string(std::max(1L, twips(sheet.rowHeights[static_cast<std::size_t>(r)])));
      // Each slot ends in one \cellx, so the row defines as many cells as the content loop below
      // writes.
      for (const Slot& s : slots) {
        if (s.cell) definition(*s.cell, s.top);
        out_ += "\\cellx" + std::to_string(s.right);
      }
      out_ += "\n";
      for (const Slot& s : slots) {
        out_ += "\\pard\\intbl\\plain";
        // Content goes only in a cell's first row; the merged rows below stay empty.
        if (s.cell && s.top) content(*s.cell);
        out_ += "\\cell\n";
      }
      out_ += "\\row\n";
    }
  }

 private:
  void definition(const GridCell& cell, bool top) {
    // \clvmgf opens a vertical merge in the cell's first row and \clvmrg continues it below.
    if (cell.rowSpan > 1) out_ += top ? "\\clvmgf" : "\\clvmrg";
    if (const PreparedText* t = cell.text)
      out_ += t->style().vAlign == VAlign::Bottom ? "\\clvertalb" : t->style().vAlign == VAlign::Center ? "\\clvertalc" : "\\clvertalt";
    const Border& b = cell.frame;
    auto side = [&](unsigned bit, const char* word, const Stroke& s) {
      if (b.sides & bit) out_ += std::string(word) + borderWord(s) + "\\brdrcf" + std::to_string(doc_.color(s.color));
    };
    // Side bits are 1 left, 2 right, 4 top, 8 bottom, written in the order top, left, bottom,
    // right.
    side(4u, "\\clbrdrt", b.top), side(1u, "\\clbrdrl", b.left), side(8u, "\\clbrdrb", b.bottom), side(2u, "\\clbrdrr", b.right);
    if (cell.fill) out_ += "\\clcbpat" + std::to_string(doc_.color(*cell.fill));
  }

  void content(const GridCell& cell) {
    if (const PreparedText* t = cell.text) {
      // Any alignment other than right, centre or block is written as left.
      out_ += t->style().hAlign == HAlign::Right ? "\\qr" : t->style().hAlign == HAlign::Center ? "\\qc" : t->style().hAlign == HAlign::Block ? "\\qj" : "\\ql";
      // \fs counts half points: 10.5 pt gives 21.
      out_ += "{\\f" + std::to_string(doc_.font(t->style().font.family)) + "\\fs" + std::to_string(std::lround(t->style().font.sizePt * 2)) +
              "\\cf" + std::to_string(doc_.color(t->style().font.color));
      if (t->style().font.bold) out_ += "\\b";
      if (t->style().font.italic) out_ += "\\i";
      if (t->style().font.underline) out_ += "\\ul";
      if (t->style().font.strikeout) out_ += "\\strike";
      out_ += ' ';
      appendRtfText(out_, cellText(cell));
      out_ += '}';
    } else if (!cell.extraText.empty()) {
      out_ += ' ';
      appendRtfText(out_, cell.extraText);
    }
    if (cell.image) picture(*cell.image);
  }

  void picture(const PreparedImage& image) {
    const ImageData& data = *image.data;
    std::string png;
    const std::string* bytes = &data.bytes;
    const char* kind = data.format == ImageFormat::Jpeg ? "\\jpegblip" : "\\pngblip";
    if (data.format != ImageFormat::Jpeg && data.format != ImageFormat::Png) {
      // Other formats go in as PNG, which every RTF reader draws.
      Surface surface = imageSurface(data);
      // An image that cannot be decoded is left out.
      if (!surface) return;
      cairo_surface_write_to_png_stream(
          surface.get(),
          [](void* closure, const unsigned char* d, unsigned int n) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(d), n);
            return CAIRO_STATUS_SUCCESS;
          },
          &png);
      // Only the bytes switch to the PNG; kind, set above, is already \pngblip for every non-JPEG
      // format.
      bytes = &png;
    }
    const ImageSize size = imageSize(data);
    // \picw and \pich take the picture's pixel size; the goals give the drawn size in twips from
    // the item's image rectangle.
    if (size.width <= 0 || size.height <= 0) return;
    out_ += "{\\pict" + std::string(kind) + "\\picw" + std::to_string(size.width) + "\\pich" + std::to_string(size.height) +
            "\\picwgoal" + std::to_string(twips(image.image.w)) + "\\pichgoal" + std::to_string(twips(image.image.h)) + "\n";
    hexBytes(out_, *bytes);
    out_ += "}";
  }

  Document& doc_;
  std::string& out_;
};

}  // namespace

void exportRtf(const PreparedReport& report, std::ostream& out, const DocumentOptions& options) {
  const LayoutGrid grid = buildLayoutGrid(report, options.firstPage, options.lastPage, true);
  Document doc;
  // Registered first, so Arial is font 0 and black colour 1 before any cell asks for either.
  doc.font("Arial");
  doc.color(kBlack);
  std::string body;
  PageWriter writer(doc, body);
  double tableWidth = 0;
  for (double w : grid.columnWidths) tableWidth += w;
  std::size_t index = 0;
  for (const GridSheet& sheet : grid.sheets) {
    // Each section takes the size of its sheet's first page.
    const PreparedPage& page = report.pages[static_cast<std::size_t>(sheet.firstPage)];
    if (index > 0) body += "\\sect";
    // The left margin is the grid's left edge, the right one what is left of the page width after
    // the table, never below zero: page 794, left 38, table 700 gives 56 px, 840 twips.
    body += "\\sectd\\sbkpage\\pgwsxn" + std::to_string(twips(page.width)) + "\\pghsxn" + std::to_string(twips(page.height)) +
            "\\marglsxn" + std::to_string(twips(grid.left)) + "\\margrsxn" +
            std::to_string(std::max(0L, twips(page.width - grid.left - tableWidth))) + "\\margtsxn" +
            std::to_string(twips(grid.pageTops[index])) + "\\margbsxn0\n";
    writer.page(grid, sheet);
    // Ends each table with a paragraph in 1 pt text (\fs2 is half points), keeping the gap small.
    body += "\\pard\\plain\\fs2\\par\n";
    ++index;
  }
  const std::string title = options.title.empty() ? report.title : options.title;
  // Built after the body, when every font and colour it used is in doc.
  std::string head = doc.head(title);
  // The document-wide paper size comes from the first page; each section still sets its own.
  if (!report.pages.empty())
    head += "\\paperw" + std::to_string(twips(report.pages.front().width)) + "\\paperh" + std::to_string(twips(report.pages.front().height)) + "\n";
  out << head << body << "}\n";
}

}  // namespace ostrel::exports
