#include "engine/RichLayout.h"

#include "engine/BandRenderer.h"

#include <algorithm>
#include <cmath>

namespace ostrel::engine {

namespace {

constexpr double kPxPerPt = 96.0 / 72.0;
constexpr double kEps = 0.01;
// Super- and subscripts as word processors set them: two thirds of the size, the baseline a
// third of the size up or a sixth down.
constexpr double kScriptSize = 2.0 / 3.0, kSuperRaise = 1.0 / 3.0, kSubDrop = 1.0 / 6.0;

enum class AtomKind { Word, Space, Tab, Break, Picture };

// A piece of a paragraph in one run: a word's part, blanks, a tab, a line break or a picture.
struct Atom {
  AtomKind kind = AtomKind::Word;
  std::size_t run = 0;
  std::string text;
  double width = 0;
};

// Where a tab takes the text, in the line's own coordinates.
struct TabChoice {
  double to = 0;
  RtfTabKind kind = RtfTabKind::Left;
  RtfTabLeader leader = RtfTabLeader::None;
};

// What every paragraph of one document shares.
struct Env {
  const FontSpec& base;
  const std::string& name;
  TextMeasurer& measurer;
  StyleTable& styles;
  double defaultTab;  // pixels
};

// A border box around neighbouring paragraphs: its top, kept from the first to the last.
struct BoxState {
  double top = 0;
};

Stroke borderStroke(const RtfBorderLine& line) {
  Stroke stroke;
  stroke.width = std::max(0.5, line.width * kPxPerPt);
  stroke.color = line.color.value_or(kBlack);
  stroke.style = line.style == RtfBorderStyle::Double   ? LineStyle::Double
                 : line.style == RtfBorderStyle::Dotted ? LineStyle::Dot
                 : line.style == RtfBorderStyle::Dashed ? LineStyle::Dash
                                                        : LineStyle::Solid;
  return stroke;
}

bool drawn(const RtfBorderLine& line) { return line.style != RtfBorderStyle::None; }

// The room a side's line and its spacing take.
double sideRoom(const RtfBorderLine& line) { return drawn(line) ? (line.space + line.width) * kPxPerPt : 0; }

void addLine(std::vector<PreparedItem>& out, double x1, double y1, double x2, double y2, const Stroke& stroke) {
  PreparedLine line;
  line.x1 = x1, line.y1 = y1, line.x2 = x2, line.y2 = y2;
  line.stroke = stroke;
  out.emplace_back(std::move(line));
}

// Whether paragraph `b` continues the border box of `a` before it.
bool sharesBox(const RtfParagraph* a, const RtfParagraph* b) {
  return a && b && a->style.borders.any() && a->style.borders == b->style.borders &&
         a->style.leftIndent == b->style.leftIndent && a->style.rightIndent == b->style.rightIndent;
}

struct Line {
  std::vector<Atom> atoms;
  bool last = false;  // ends its paragraph or a line break: never justified
  bool first = false;
};

std::size_t utf8Length(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

class ParagraphLayout {
 public:
  ParagraphLayout(const RtfParagraph& p, const Env& env, std::vector<PreparedItem>& out)
      : p_(p), base_(env.base), name_(env.name), measurer_(env.measurer), styles_(env.styles), out_(out),
        defaultTab_(env.defaultTab) {
    for (const RtfRun& run : p.runs) {
      fonts_.push_back(fontOf(run.style));
      const RtfCharStyle& c = run.style;
      const double script = c.script == RtfScript::Super ? kSuperRaise : c.script == RtfScript::Sub ? -kSubDrop : 0;
      raise_.push_back((c.sizePt * script + c.raisePt) * kPxPerPt);
    }
  }

  // Lays the paragraph out from (x, y) in `width`; returns its height, spaces included. A
  // paragraph with borders opens a box (`opens`), closes it (`closes`), or both; `box` carries
  // the box's top between the paragraphs that share it.
  double place(double x, double y, double width, BoxState& box, bool opens, bool closes) {
    if (out_.size() >= kMaxRichItems) return 0;
    const RtfParagraphStyle& s = p_.style;
    const RtfParagraphBorders& b = s.borders;
    left_ = x + s.leftIndent * kPxPerPt;
    width_ = width - (s.leftIndent + s.rightIndent) * kPxPerPt;
    const double top = y;
    y += s.spaceBefore * kPxPerPt;
    const bool boxed = b.any();
    if (boxed && opens) {
      box.top = y;
      y += sideRoom(b.top);
    }
    for (const Line& line : breakLines()) {
      if (out_.size() >= kMaxRichItems) break;
      y += placeLine(line, y);
    }
    if (boxed && closes) {
      y += sideRoom(b.bottom);
      drawBox(box.top, y);
    }
    y += s.spaceAfter * kPxPerPt;
    return y - top;
  }

 private:
  // The box's lines run outside the indents by their spacing; each line's middle is half its
  // width inside the box's outer edge.
  void drawBox(double top, double bottom) {
    const RtfParagraphBorders& b = p_.style.borders;
    const auto half = [](const RtfBorderLine& l) { return drawn(l) ? l.width * kPxPerPt / 2 : 0; };
    const double x1 = left_ - sideRoom(b.left), x2 = left_ + width_ + sideRoom(b.right);
    if (drawn(b.top)) addLine(out_, x1, top + half(b.top), x2, top + half(b.top), borderStroke(b.top));
    if (drawn(b.bottom)) addLine(out_, x1, bottom - half(b.bottom), x2, bottom - half(b.bottom), borderStroke(b.bottom));
    if (drawn(b.left)) addLine(out_, x1 + half(b.left), top, x1 + half(b.left), bottom, borderStroke(b.left));
    if (drawn(b.right)) addLine(out_, x2 - half(b.right), top, x2 - half(b.right), bottom, borderStroke(b.right));
  }

  FontSpec fontOf(const RtfCharStyle& c) const {
    FontSpec f;
    f.family = c.font.empty() ? base_.family : c.font;
    f.sizePt = c.script == RtfScript::Normal ? c.sizePt : std::max(1.0, std::round(c.sizePt * kScriptSize * 2) / 2);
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
      if (const auto& picture = p_.runs[r].picture; picture && out.size() < kMaxRichItems)
        out.push_back(Atom{AtomKind::Picture, r, std::string(), picture->widthPt * kPxPerPt});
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

  // Where a tab at `x` (in the line's coordinates) takes the text: the next custom stop, which
  // the document measures from the text's left edge, else the next default stop, measured from
  // the indent.
  TabChoice chooseTab(double x, bool first) const {
    const double indent = firstIndent(first), fromIndent = x + indent;
    for (const RtfTabStop& stop : p_.style.tabs) {
      const double at = (stop.position - p_.style.leftIndent) * kPxPerPt;
      if (at > fromIndent + kEps) return TabChoice{at - indent, stop.kind, stop.leader};
    }
    return TabChoice{(std::floor(fromIndent / defaultTab_ + kEps) + 1) * defaultTab_ - indent, RtfTabKind::Left,
                     RtfTabLeader::None};
  }

  // The width of the text after the tab at `atoms[i]` that a right, centred or decimal stop
  // aligns: up to the next tab or break, for a decimal stop up to its first '.'.
  double alignedWidth(const std::vector<Atom>& atoms, std::size_t i, RtfTabKind kind) {
    double w = 0;
    for (std::size_t j = i + 1; j < atoms.size(); ++j) {
      const Atom& a = atoms[j];
      if (a.kind == AtomKind::Tab || a.kind == AtomKind::Break) break;
      if (kind == RtfTabKind::Decimal && a.kind == AtomKind::Word) {
        if (const std::size_t dot = a.text.find('.'); dot != std::string::npos)
          return w + measurer_.width(std::string_view(a.text).substr(0, dot), fonts_[a.run]);
      }
      w += a.width;
    }
    return w;
  }

  // Where the text after a tab starts, `x` being where it was.
  double tabEnd(const std::vector<Atom>& atoms, std::size_t i, double x, const TabChoice& tab) {
    if (tab.kind == RtfTabKind::Left) return tab.to;
    const double w = alignedWidth(atoms, i, tab.kind);
    return std::max(x, tab.to - (tab.kind == RtfTabKind::Center ? w / 2 : w));
  }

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
        const TabChoice tab = chooseTab(x, lines.back().first);
        if (tab.to > avail + kEps && hasWord) {
          newLine(false);
          continue;
        }
        const double start = tabEnd(all, i, x, tab);
        a.width = start - x;
        x = start;
        hasWord = true;
        lines.back().atoms.push_back(std::move(a));
        ++i;
      } else if (a.kind == AtomKind::Picture) {
        if (x + a.width > avail + kEps && hasWord) {
          newLine(false);
          continue;
        }
        x += a.width;  // a picture wider than the line stands on a line of its own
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
    bool picture = false;
  };

  // A tab's leader between two places of the line.
  struct Leader {
    std::size_t run;
    RtfTabLeader kind;
    double x1, x2;
    std::size_t blanksBefore;
  };

  double placeLine(const Line& line, double top) {
    // The line's height and baseline: the tallest font on it (raised text and pictures reach
    // higher), or the paragraph's end font.
    double ascent = 0, descent = 0;
    for (const Atom& a : line.atoms) {
      if (a.kind == AtomKind::Picture) {
        ascent = std::max(ascent, p_.runs[a.run].picture->heightPt * kPxPerPt);
        continue;
      }
      const FontMetrics m = measurer_.metrics(fonts_[a.run]);
      ascent = std::max(ascent, m.ascent + raise_[a.run]), descent = std::max(descent, m.descent - raise_[a.run]);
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
    std::vector<Leader> leaders;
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
    for (std::size_t i = 0; i < line.atoms.size(); ++i) {
      const Atom& a = line.atoms[i];
      if (a.kind == AtomKind::Tab) {
        finish();
        const TabChoice tab = chooseTab(x, line.first);
        const double to = tabEnd(line.atoms, i, x, tab);
        if (tab.leader != RtfTabLeader::None && to > x + 1) leaders.push_back(Leader{a.run, tab.leader, x, to, blanks});
        x = to;
      } else if (a.kind == AtomKind::Picture) {
        finish();
        pieces.push_back(Piece{a.run, std::string(), x, a.width, blanks, true});
        x += a.width;
      } else if (justify && a.kind == AtomKind::Space) {
        finish();
        ++blanks;
        x += a.width;
      } else if (open && pieces.back().run == a.run) {
        pieces.back().text += a.text;
      } else {
        finish();
        pieces.push_back(Piece{a.run, a.text, x, 0, blanks, false});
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
    for (const Leader& leader : leaders) {
      const double dx = left + perBlank * static_cast<double>(leader.blanksBefore);
      placeLeader(leader, dx, top + baseline);
    }
    for (const Piece& piece : pieces) {
      const RtfCharStyle& c = p_.runs[piece.run].style;
      if (piece.picture) {
        const RtfPicture& picture = *p_.runs[piece.run].picture;
        PreparedImage image;
        image.rect = Rect{left + piece.x, top + baseline - picture.heightPt * kPxPerPt, piece.width,
                          picture.heightPt * kPxPerPt};
        image.image = image.rect;
        image.data = picture.image;
        Style look;
        look.name = name_;
        image.setStyle(styles_.intern(look));
        out_.emplace_back(std::move(image));
        continue;
      }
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
      // The piece's own font box around the shared baseline (its own, for raised and lowered
      // text): exporters that place a line by its box (HTML) and those that place it by its
      // baseline (PDF) agree.
      const FontMetrics m = measurer_.metrics(fonts_[piece.run]);
      const double own = baseline - raise_[piece.run];
      text.lines.push_back(TextLine{piece.text, 0, own - m.ascent, own, m.height(), piece.width});
      out_.emplace_back(std::move(text));
    }
    return height;
  }

  // Dots on the baseline, hyphens at the middle of the small letters, rules under the text.
  void placeLeader(const Leader& leader, double dx, double baseline) {
    const FontSpec& font = fonts_[leader.run];
    Stroke stroke;
    stroke.color = font.color;
    stroke.width = std::max(0.5, font.sizePt * kPxPerPt / 14);
    double y = baseline - stroke.width / 2;
    if (leader.kind == RtfTabLeader::Dots) {
      stroke.style = LineStyle::Dot;
    } else if (leader.kind == RtfTabLeader::Hyphens) {
      stroke.style = LineStyle::Dash;
      y = baseline - measurer_.metrics(font).ascent / 3;
    } else {
      if (leader.kind == RtfTabLeader::Thick) stroke.width *= 2;
      y = baseline + stroke.width;
    }
    addLine(out_, dx + leader.x1, y, dx + leader.x2, y, stroke);
  }

  const RtfParagraph& p_;
  const FontSpec& base_;
  const std::string& name_;
  TextMeasurer& measurer_;
  StyleTable& styles_;
  std::vector<PreparedItem>& out_;
  std::vector<FontSpec> fonts_;  // per run
  std::vector<double> raise_;    // per run: how far its baseline is above the line's, pixels
  double defaultTab_;
  double left_ = 0, width_ = 0;
};

// Places one paragraph of a sequence, `before` and `after` being its neighbours (null where a
// table or the sequence's edge is): paragraphs with the same borders share a box.
double placeParagraph(const RtfParagraph& p, const RtfParagraph* before, const RtfParagraph* after, double x, double y,
                      double width, const Env& env, BoxState& box, std::vector<PreparedItem>& out) {
  return ParagraphLayout(p, env, out).place(x, y, width, box, !sharesBox(before, &p), !sharesBox(&p, after));
}

double layOutRow(const RtfRow& row, double x, double y, const Env& env, std::vector<PreparedItem>& out);

// Paragraphs and table rows one below the other from (x, y); returns their height. Tables
// nested in cells recurse, at most RtfLimits::maxTableDepth deep.
double layOutBlocks(const std::vector<RtfBlock>& blocks, double x, double y, double width, const Env& env,
                    std::vector<PreparedItem>& out) {
  double height = 0;
  BoxState box;
  const auto paragraphAt = [&](std::size_t i) {
    return i < blocks.size() ? std::get_if<RtfParagraph>(&blocks[i]) : nullptr;
  };
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (out.size() >= kMaxRichItems) break;
    if (const auto* p = paragraphAt(i))
      height += placeParagraph(*p, i > 0 ? paragraphAt(i - 1) : nullptr, paragraphAt(i + 1), x, y + height, width, env,
                               box, out);
    else
      height += layOutRow(std::get<RtfRow>(blocks[i]), x, y + height, env, out);
  }
  return height;
}

double layOutRow(const RtfRow& row, double x, double y, const Env& env, std::vector<PreparedItem>& out) {
  const double gap = row.gap * kPxPerPt;
  double height = 0;
  std::vector<std::pair<double, double>> edges;  // left and right of each cell
  double left = x + row.left * kPxPerPt;
  for (const RtfCell& cell : row.cells) {
    const double right = std::max(left, x + cell.right * kPxPerPt);
    edges.emplace_back(left, right);
    const double used = layOutBlocks(cell.blocks, left + gap, y, std::max(1.0, right - left - 2 * gap), env, out);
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
    if (cell.sides & 4u) addLine(out, x1, y, x2, y, stroke);
    if (cell.sides & 8u) addLine(out, x1, y + height, x2, y + height, stroke);
    if (cell.sides & 1u) addLine(out, x1, y, x1, y + height, stroke);
    if (cell.sides & 2u) addLine(out, x2, y, x2, y + height, stroke);
  }
  return height;
}

}  // namespace

RichBlock layOutRich(const RtfDocument& document, double width, const FontSpec& base, const std::string& name,
                     TextMeasurer& measurer, StyleTable& styles) {
  RichBlock block;
  const Env env{base, name, measurer, styles, document.defaultTab * kPxPerPt};
  block.height = layOutBlocks(document.blocks, 0, 0, width, env, block.items);
  block.cut = block.items.size() >= kMaxRichItems;
  return block;
}

RtfDocument fillExpressions(const RtfDocument& document, const std::function<std::string(const std::string&)>& evaluate) {
  // Expressions run between pictures, not across them.
  const auto fillRuns = [&](std::vector<RtfRun>& from) {
    std::string text;
    std::vector<std::size_t> runOf;  // per byte of text
    for (std::size_t r = 0; r < from.size(); ++r) {
      text += from[r].text;
      runOf.insert(runOf.end(), from[r].text.size(), r);
    }
    if (text.find('[') == std::string::npos) return;
    std::vector<RtfRun> runs;
    const auto add = [&](std::string s, std::size_t run) {
      if (s.empty()) return;
      if (!runs.empty() && runs.back().style == from[run].style) runs.back().text += s;
      else runs.push_back(RtfRun{std::move(s), from[run].style, nullptr});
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
    from = std::move(runs);
  };
  const auto fillParagraph = [&](RtfParagraph& p) {
    std::vector<RtfRun> runs, part;
    for (RtfRun& run : p.runs) {
      if (!run.picture) {
        part.push_back(std::move(run));
        continue;
      }
      fillRuns(part);
      std::move(part.begin(), part.end(), std::back_inserter(runs));
      part.clear();
      runs.push_back(std::move(run));
    }
    fillRuns(part);
    std::move(part.begin(), part.end(), std::back_inserter(runs));
    p.runs = std::move(runs);
  };
  RtfDocument out = document;
  // Nested tables are at most RtfLimits::maxTableDepth deep.
  const std::function<void(std::vector<RtfBlock>&)> fillBlocks = [&](std::vector<RtfBlock>& blocks) {
    for (RtfBlock& b : blocks) {
      if (auto* p = std::get_if<RtfParagraph>(&b)) fillParagraph(*p);
      else
        for (RtfCell& cell : std::get<RtfRow>(b).cells) fillBlocks(cell.blocks);
    }
  };
  fillBlocks(out.blocks);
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
  const std::size_t start = items.size();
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
  // Pictures after the texts: a grid joins a text's pieces only when nothing but boxes and
  // rules stands between them.
  std::stable_partition(items.begin() + static_cast<std::ptrdiff_t>(start), items.end(),
                        [](const PreparedItem& i) { return !std::holds_alternative<PreparedImage>(i); });
}

}  // namespace ostrel::engine
