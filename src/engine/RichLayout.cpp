#include "engine/RichLayout.h"

#include "engine/BandRenderer.h"

#include <algorithm>
#include <cmath>

namespace ostrel::engine {

namespace {

constexpr double kPxPerPt = 96.0 / 72.0;
constexpr double kTabStop = 48;  // default tab stops every half inch
constexpr double kEps = 0.01;

enum class AtomKind { Word, Space, Tab, Break };

// A piece of a paragraph in one run: a word's part, blanks, a tab or a line break.
struct Atom {
  AtomKind kind = AtomKind::Word;
  std::size_t run = 0;
  std::string text;
  double width = 0;
};

struct Line {
  std::vector<Atom> atoms;
  bool last = false;  // ends its paragraph or a line break: never justified
  bool first = false;
};

std::size_t utf8Length(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

class ParagraphLayout {
 public:
  ParagraphLayout(const RtfParagraph& p, const FontSpec& base, const std::string& name, TextMeasurer& measurer,
                  StyleTable& styles, std::vector<PreparedItem>& out)
      : p_(p), base_(base), name_(name), measurer_(measurer), styles_(styles), out_(out) {
    for (const RtfRun& run : p.runs) fonts_.push_back(fontOf(run.style));
  }

  // Lays the paragraph out from (x, y) in `width`; returns its height, spaces included.
  double place(double x, double y, double width) {
    if (out_.size() >= kMaxRichItems) return 0;
    const RtfParagraphStyle& s = p_.style;
    left_ = x + s.leftIndent * kPxPerPt;
    width_ = width - (s.leftIndent + s.rightIndent) * kPxPerPt;
    const double top = y;
    y += s.spaceBefore * kPxPerPt;
    for (const Line& line : breakLines()) {
      if (out_.size() >= kMaxRichItems) break;
      y += placeLine(line, y);
    }
    y += s.spaceAfter * kPxPerPt;
    return y - top;
  }

 private:
  FontSpec fontOf(const RtfCharStyle& c) const {
    FontSpec f;
    f.family = c.font.empty() ? base_.family : c.font;
    f.sizePt = c.sizePt;
    f.bold = c.bold, f.italic = c.italic, f.underline = c.underline, f.strikeout = c.strike;
    f.color = c.color.value_or(base_.color);
    return f;
  }

  double firstIndent(bool first) const { return first ? p_.style.firstIndent * kPxPerPt : 0; }
  double available(bool first) const { return std::max(1.0, width_ - firstIndent(first)); }

  std::vector<Atom> atoms() {
    std::vector<Atom> out;
    for (std::size_t r = 0; r < p_.runs.size(); ++r) {
      const std::string& text = p_.runs[r].text;
      for (std::size_t i = 0; i < text.size() && out.size() < kMaxRichItems;) {
        const char c = text[i];
        const AtomKind kind = c == ' ' ? AtomKind::Space : c == '\t' ? AtomKind::Tab : c == '\n' ? AtomKind::Break : AtomKind::Word;
        std::size_t j = i + 1;
        if (kind == AtomKind::Word)
          while (j < text.size() && text[j] != ' ' && text[j] != '\t' && text[j] != '\n') ++j;
        else if (kind == AtomKind::Space)
          while (j < text.size() && text[j] == ' ') ++j;
        Atom a{kind, r, text.substr(i, j - i), 0};
        if (kind == AtomKind::Word || kind == AtomKind::Space) a.width = measurer_.width(a.text, fonts_[r]);
        out.push_back(std::move(a));
        i = j;
      }
    }
    return out;
  }

  // Where a tab at `x` (from the text's left edge) takes the text.
  static double tabEnd(double x) { return (std::floor(x / kTabStop + kEps) + 1) * kTabStop; }

  std::vector<Line> breakLines() {
    std::vector<Atom> all = atoms();
    std::vector<Line> lines(1);
    lines.back().first = true;
    double x = 0;
    bool hasWord = false;
    const auto newLine = [&](bool hard) {
      Line& done = lines.back();
      while (!done.atoms.empty() && done.atoms.back().kind == AtomKind::Space) done.atoms.pop_back();
      done.last = hard;
      lines.emplace_back();
      x = 0;
      hasWord = false;
    };
    for (std::size_t i = 0; i < all.size();) {
      Atom& a = all[i];
      const double avail = available(lines.back().first);
      if (a.kind == AtomKind::Break) {
        newLine(true);
        ++i;
      } else if (a.kind == AtomKind::Space) {
        if (hasWord || lines.back().first) {  // blanks at the start of a wrapped line are dropped
          x += a.width;
          lines.back().atoms.push_back(std::move(a));
        }
        ++i;
      } else if (a.kind == AtomKind::Tab) {
        const double end = tabEnd(x + firstIndent(lines.back().first)) - firstIndent(lines.back().first);
        if (end > avail + kEps && hasWord) {
          newLine(false);
          continue;
        }
        a.width = end - x;
        x = end;
        hasWord = true;
        lines.back().atoms.push_back(std::move(a));
        ++i;
      } else {
        std::size_t j = i;
        double wordWidth = 0;
        for (; j < all.size() && all[j].kind == AtomKind::Word; ++j) wordWidth += all[j].width;
        if (x + wordWidth <= avail + kEps) {
          for (; i < j; ++i) lines.back().atoms.push_back(std::move(all[i]));
          x += wordWidth;
          hasWord = true;
        } else if (hasWord) {
          newLine(false);
        } else {
          i = breakWord(all, i, j, avail - x, lines, x, hasWord, newLine);
        }
      }
    }
    lines.back().last = true;
    while (!lines.back().atoms.empty() && lines.back().atoms.back().kind == AtomKind::Space) lines.back().atoms.pop_back();
    return lines;
  }

  // A word wider than a whole line, broken between characters; returns where the rest begins.
  template <class NewLine>
  std::size_t breakWord(std::vector<Atom>& all, std::size_t i, std::size_t j, double room, std::vector<Line>& lines,
                        double& x, bool& hasWord, NewLine& newLine) {
    for (; i < j; ++i) {
      const Atom& a = all[i];
      const FontSpec& font = fonts_[a.run];
      std::size_t from = 0;
      while (from < a.text.size()) {
        std::size_t to = from;
        double w = 0;
        while (to < a.text.size()) {
          const std::size_t next = std::min(a.text.size(), to + utf8Length(static_cast<unsigned char>(a.text[to])));
          const double cw = measurer_.width(std::string_view(a.text).substr(to, next - to), font);
          if (w + cw > room + kEps && (to > from || hasWord)) break;
          w += cw;
          to = next;
        }
        if (to > from) {
          Atom piece{AtomKind::Word, a.run, a.text.substr(from, to - from), w};
          lines.back().atoms.push_back(std::move(piece));
          x += w;
          hasWord = true;
          from = to;
        }
        if (from < a.text.size()) {
          newLine(false);
          room = available(false);
        } else {
          room -= w;
        }
      }
    }
    return j;
  }

  struct Piece {
    std::size_t run;
    std::string text;
    double x = 0, width = 0;
    std::size_t blanksBefore = 0;  // in a justified line
  };

  double placeLine(const Line& line, double top) {
    // The line's height and baseline: the tallest font on it, or the paragraph's end font.
    double ascent = 0, descent = 0;
    for (const Atom& a : line.atoms) {
      const FontMetrics m = measurer_.metrics(fonts_[a.run]);
      ascent = std::max(ascent, m.ascent), descent = std::max(descent, m.descent);
    }
    if (line.atoms.empty()) {
      const FontMetrics m = measurer_.metrics(fontOf(p_.endStyle));
      ascent = m.ascent, descent = m.descent;
    }
    const double natural = ascent + descent;
    double height = natural, baseline = ascent;
    const RtfParagraphStyle& s = p_.style;
    const double spacing = s.lineSpacing * kPxPerPt;
    if (s.spacing == RtfSpacing::AtLeast && spacing > natural) {
      height = spacing, baseline = spacing - descent;
    } else if (s.spacing == RtfSpacing::Exactly) {
      height = spacing, baseline = std::max(0.0, spacing - descent);
    } else if (s.spacing == RtfSpacing::Multiple) {
      height = natural * s.lineSpacing;
    }

    // Pieces: neighbouring atoms of one run, split at tabs, and at blanks in justified lines.
    const bool justify = s.align == HAlign::Block && !line.last;
    const double indent = firstIndent(line.first);
    std::vector<Piece> pieces;
    double x = 0;
    std::size_t blanks = 0;
    bool open = false;  // the last piece may still grow
    const auto finish = [&] {  // measures the last piece once it is whole
      if (!open) return;
      Piece& last = pieces.back();
      last.width = measurer_.width(last.text, fonts_[last.run]);
      x = last.x + last.width;
      open = false;
    };
    for (const Atom& a : line.atoms) {
      if (a.kind == AtomKind::Tab) {
        finish();
        x = tabEnd(x + indent) - indent;
      } else if (justify && a.kind == AtomKind::Space) {
        finish();
        ++blanks;
        x += a.width;
      } else if (open && pieces.back().run == a.run) {
        pieces.back().text += a.text;
      } else {
        finish();
        pieces.push_back(Piece{a.run, a.text, x, 0, blanks});
        open = true;
      }
    }
    finish();
    double lineWidth = 0;
    for (const Piece& piece : pieces) lineWidth = std::max(lineWidth, piece.x + piece.width);
    const double room = available(line.first) - lineWidth;
    double shift = 0, perBlank = 0;
    if (s.align == HAlign::Right) shift = room;
    else if (s.align == HAlign::Center) shift = room / 2;
    else if (justify && blanks > 0 && room > 0) perBlank = room / static_cast<double>(blanks);
    if (justify)  // each piece after n blanks moves right by n shares of the room
      for (Piece& piece : pieces) piece.x += perBlank * static_cast<double>(piece.blanksBefore);
    const double left = left_ + indent + std::max(0.0, shift);
    for (const Piece& piece : pieces) {
      const RtfCharStyle& c = p_.runs[piece.run].style;
      const Rect rect{left + piece.x, top, piece.width, height};
      if (c.highlight) {
        Style look;
        look.fill = c.highlight;
        look.name = name_;
        out_.emplace_back(std::in_place_type<PreparedBox>, preparedBox(rect, styles_.intern(look)));
      }
      PreparedText text;
      text.rect = rect;
      Style look;
      look.font = fonts_[piece.run];
      look.clipped = false;
      look.name = name_;
      text.setStyle(styles_.intern(look));
      // The piece's own font box around the shared baseline: exporters that place a line by its
      // box (HTML) and those that place it by its baseline (PDF) agree.
      const FontMetrics m = measurer_.metrics(fonts_[piece.run]);
      text.lines.push_back(TextLine{piece.text, 0, baseline - m.ascent, baseline, m.height(), piece.width});
      out_.emplace_back(std::move(text));
    }
    return height;
  }

  const RtfParagraph& p_;
  const FontSpec& base_;
  const std::string& name_;
  TextMeasurer& measurer_;
  StyleTable& styles_;
  std::vector<PreparedItem>& out_;
  std::vector<FontSpec> fonts_;  // per run
  double left_ = 0, width_ = 0;
};

double layOutParagraphs(const std::vector<RtfParagraph>& paragraphs, double x, double y, double width,
                        const FontSpec& base, const std::string& name, TextMeasurer& measurer, StyleTable& styles,
                        std::vector<PreparedItem>& out) {
  double height = 0;
  for (const RtfParagraph& p : paragraphs)
    height += ParagraphLayout(p, base, name, measurer, styles, out).place(x, y + height, width);
  return height;
}

double layOutRow(const RtfRow& row, double y, const FontSpec& base, const std::string& name, TextMeasurer& measurer,
                 StyleTable& styles, std::vector<PreparedItem>& out) {
  const double gap = row.gap * kPxPerPt;
  double height = 0;
  std::vector<std::pair<double, double>> edges;  // left and right of each cell
  double left = row.left * kPxPerPt;
  for (const RtfCell& cell : row.cells) {
    const double right = std::max(left, cell.right * kPxPerPt);
    edges.emplace_back(left, right);
    const double used = layOutParagraphs(cell.paragraphs, left + gap, y, std::max(1.0, right - left - 2 * gap), base,
                                         name, measurer, styles, out);
    height = std::max(height, used);
    left = right;
  }
  const double minHeight = row.minHeight * kPxPerPt;
  if (minHeight > 0) height = std::max(height, minHeight);
  else if (minHeight < 0) height = -minHeight;
  for (std::size_t i = 0; i < row.cells.size(); ++i) {
    const RtfCell& cell = row.cells[i];
    const auto [x1, x2] = edges[i];
    Stroke stroke;
    stroke.width = std::max(0.5, cell.borderWidth * kPxPerPt);
    stroke.color = cell.borderColor.value_or(kBlack);
    const auto rule = [&](double ax, double ay, double bx, double by) {
      PreparedLine line;
      line.x1 = ax, line.y1 = ay, line.x2 = bx, line.y2 = by;
      line.stroke = stroke;
      out.emplace_back(std::move(line));
    };
    if (cell.sides & 4u) rule(x1, y, x2, y);
    if (cell.sides & 8u) rule(x1, y + height, x2, y + height);
    if (cell.sides & 1u) rule(x1, y, x1, y + height);
    if (cell.sides & 2u) rule(x2, y, x2, y + height);
  }
  return height;
}

}  // namespace

RichBlock layOutRich(const RtfDocument& document, double width, const FontSpec& base, const std::string& name,
                     TextMeasurer& measurer, StyleTable& styles) {
  RichBlock block;
  for (const RtfBlock& b : document.blocks) {
    if (block.items.size() >= kMaxRichItems) break;
    if (const auto* p = std::get_if<RtfParagraph>(&b))
      block.height += ParagraphLayout(*p, base, name, measurer, styles, block.items).place(0, block.height, width);
    else
      block.height += layOutRow(std::get<RtfRow>(b), block.height, base, name, measurer, styles, block.items);
  }
  block.cut = block.items.size() >= kMaxRichItems;
  return block;
}

RtfDocument fillExpressions(const RtfDocument& document, const std::function<std::string(const std::string&)>& evaluate) {
  const auto fillParagraph = [&](RtfParagraph& p) {
    std::string text;
    std::vector<std::size_t> runOf;  // per byte of text
    for (std::size_t r = 0; r < p.runs.size(); ++r) {
      text += p.runs[r].text;
      runOf.insert(runOf.end(), p.runs[r].text.size(), r);
    }
    if (text.find('[') == std::string::npos) return;
    std::vector<RtfRun> runs;
    const auto add = [&](std::string s, std::size_t run) {
      if (s.empty()) return;
      if (!runs.empty() && runs.back().style == p.runs[run].style) runs.back().text += s;
      else runs.push_back(RtfRun{std::move(s), p.runs[run].style});
    };
    for (std::size_t i = 0; i < text.size();) {
      std::size_t end = i;
      if (text[i] == '[') {
        int depth = 0;
        for (std::size_t j = i; j < text.size(); ++j) {
          depth += text[j] == '[' ? 1 : text[j] == ']' ? -1 : 0;
          if (depth == 0) {
            end = j + 1;
            break;
          }
        }
      }
      if (end > i) {
        add(evaluate(text.substr(i, end - i)), runOf[i]);
        i = end;
      } else {
        add(std::string(1, text[i]), runOf[i]);
        ++i;
      }
    }
    p.runs = std::move(runs);
  };
  RtfDocument out = document;
  for (RtfBlock& b : out.blocks) {
    if (auto* p = std::get_if<RtfParagraph>(&b)) {
      fillParagraph(*p);
      continue;
    }
    for (RtfCell& cell : std::get<RtfRow>(b).cells)
      for (RtfParagraph& p : cell.paragraphs) fillParagraph(p);
  }
  return out;
}

double richObjectHeight(const RichBlock& block, const Object& object, StretchMode mode) {
  return mode == StretchMode::ActualHeight ? block.height + 2 * kRichGapY : object.height;
}

void placeRich(RichBlock block, const Object& object, const Rect& rect, StyleTable& styles,
               std::vector<PreparedItem>& items) {
  Style box;
  box.fill = fillColor(object.fill);
  box.frame = border(object.frame);
  box.name = object.name;
  items.emplace_back(std::in_place_type<PreparedBox>, preparedBox(rect, styles.intern(box)));
  const double bottom = rect.h - kRichGapY + kEps;
  bool first = true;
  for (PreparedItem& item : block.items) {
    const bool fits = std::visit(
        [&](const auto& i) {
          using T = std::decay_t<decltype(i)>;
          if constexpr (std::is_same_v<T, PreparedLine>) return std::max(i.y1, i.y2) + kRichGapY <= bottom + 1;
          else return i.rect.y + i.rect.h + kRichGapY <= bottom;
        },
        item);
    if (!fits) continue;
    offsetItem(item, rect.x + kRichGapX, rect.y + kRichGapY);
    if (auto* t = std::get_if<PreparedText>(&item)) {
      t->continues = !first;
      first = false;
    }
    items.push_back(std::move(item));
  }
}

}  // namespace ostrel::engine
