/*
 * Reads RTF into an RtfDocument in one pass, with no recursion. run walks the bytes, escape splits
 * control words from their parameters, and controlWord dispatches them by the current group's
 * destination. Group state is copied onto stack_ at each opening brace and restored at its close.
 * Code-page bytes gather in pending_ until flush converts them, and append merges equally styled
 * text into runs. Paragraphs go to the document or to the open cell of their table level, where
 * endCell and endRow fold them into rows. The first failure becomes the error while reading goes
 * on.
 */
#include "engine/RtfDocument.h"

#include "engine/ImageSize.h"
#include "engine/PreparedPages.h"
#include "platform/Text.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace ostrel::engine {

namespace {

// Picks the conversion by the code page's number. 65001 passes through only when it is valid
// UTF-8; otherwise it gives an empty string, which append drops. 1251 has its own converter. Any
// other number goes to toUtf8 under its windows name, and one that throws is read byte for byte as
// Latin-1.
std::string decodeCodePage(const std::string& bytes, int codePage) {
  if (codePage == 65001) return isValidUtf8(bytes) ? bytes : std::string();
  if (codePage == 1251) return fromWindows1251(bytes);
  try {
    return toUtf8(bytes, "windows-" + std::to_string(codePage));
  } catch (const std::runtime_error&) {
    std::string out;  // a code page ICU does not know: read the bytes as Latin-1
    for (unsigned char c : bytes) appendUtf8(out, c);
    return out;
  }
}

// The code page of a font's \fcharset; 0 where the document's own applies.
int charsetCodePage(long charset) {
  // Charsets not listed, and the -1 a font entry starts with, give 0, so codePage falls back to
  // the document's \ansicpg.
  switch (charset) {
    case 0: return 1252;
    case 128: return 932;
    case 129: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    default: return 0;
  }
}

constexpr double kMaxRaisePt = 100;   // \up and \dn
constexpr double kMaxPicturePt = 2000;  // a picture's side

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Groups whose content is not document text.
bool isHiddenDestination(std::string_view word) {
  // A group opened by any of these words becomes Destination::Hidden, which drops its text and
  // control words until its closing brace restores the enclosing state.
  static constexpr std::string_view kHidden[] = {
      "stylesheet", "info", "object", "header", "headerl", "headerr", "headerf", "footer", "footerl",
      "footerr", "footerf", "footnote", "themedata", "colorschememapping", "datastore", "latentstyles", "listtable",
      "listoverridetable", "rsidtbl", "generator", "xmlnstbl", "mmathPr", "fldinst", "filetbl", "revtbl", "pgdsctbl",
      "nonshppict", "bkmkstart", "bkmkend", "nonesttables", "pntext", "pntxta", "pntxtb", "listtext"};
  return std::find(std::begin(kHidden), std::end(kHidden), word) != std::end(kHidden);
}

bool isUnderline(std::string_view word) {
  // Every listed kind sets the same single underline flag, so dashed, double, wavy and word
  // underlines print alike.
  static constexpr std::string_view kKinds[] = {"ul",       "uld",      "uldash",   "uldashd",  "uldashdd",
                                                "uldb",     "ulhwave",  "ulldash",  "ulth",     "ulthd",
                                                "ulthdash", "ulthdashd", "ulthdashdd", "ulthldash", "ululdbwave",
                                                "ulw",      "ulwave"};
  return std::find(std::begin(kKinds), std::end(kKinds), word) != std::end(kKinds);
}

// Any other word gives 0, which controlWord reads as no character; the three fixed-width spaces
// become an ordinary space.
char32_t namedCharacter(std::string_view word) {
  if (word == "emdash") return 0x2014;
  if (word == "endash") return 0x2013;
  if (word == "bullet") return 0x2022;
  if (word == "lquote") return 0x2018;
  if (word == "rquote") return 0x2019;
  if (word == "ldblquote") return 0x201C;
  if (word == "rdblquote") return 0x201D;
  if (word == "emspace" || word == "enspace" || word == "qmspace") return ' ';
  return 0;
}

enum class Destination { Text, FontTable, ColorTable, Picture, Hidden };

// What a group saves and restores.
struct GroupState {
  Destination destination = Destination::Text;
  long font = -1;  // index into the font table; -1: \deff
  double sizePt = 12;
  bool bold = false, italic = false, underline = false, strike = false, hiddenText = false;
  RtfScript script = RtfScript::Normal;
  double raisePt = 0;
  long color = 0, highlight = 0;  // indexes into the colour table; 0: automatic / none
  // Paragraph properties travel with the group too, so a brace around \qc or \li undoes them at
  // its close.
  RtfParagraphStyle paragraph;
  long itap = 0;  // the table depth of the paragraph (\intbl: 1, \itapN)
  bool nestedProperties = false;  // in \nesttableprops: row definitions are the nested table's
  long unicodeSkip = 1;  // \ucN: how many fallback characters follow each \uN
};

struct FontEntry {
  std::string name;
  int codePage = 0;
};

// A table being read at one depth: its row definition and the cells read so far.
struct TableLevel {
  // endRow copies the definition rather than moving it, so later rows reuse the same cells until
  // the next \trowd.
  RtfRow definition;
  std::vector<RtfBlock> openCell;
  std::vector<std::vector<RtfBlock>> cells;
};

struct CellBorder {
  // Border words gather here between one \cellx and the next; that \cellx copies them into its
  // cell and resets them.
  unsigned sides = 0;
  double width = 0.5;
  long color = 0;
};

class Reader {
 public:
  Reader(std::string_view rtf, const RtfLimits& limits) : rtf_(rtf), limits_(limits) {}

  // An oversized input is cut to maxBytes, and one without the RTF header is still read, so the
  // document read so far comes back with the error.
  RtfReadResult read() {
    if (rtf_.size() > limits_.maxBytes) {
      fail("larger than " + std::to_string(limits_.maxBytes) + " bytes");
      rtf_ = rtf_.substr(0, limits_.maxBytes);
    }
    if (!rtf_.starts_with("{\\rtf")) fail("not an RTF document");
    run();
    // Bytes still waiting for a style change are converted before the open tables and paragraph
    // are closed.
    flush();
    // Tables left open end here, the innermost first.
    for (std::size_t depth = levels_.size(); depth >= 1; --depth) {
      const TableLevel& l = levels_[depth - 1];
      // Open text counts toward a level only when its paragraph sits at that depth or deeper.
      const bool textInIt = !paragraph_.runs.empty() && state_.itap >= static_cast<long>(depth);
      if (!l.cells.empty() || !l.openCell.empty() || textInIt) endRow(depth);
    }
    if (!paragraph_.runs.empty()) {
      // Setting ended to false keeps plainText from adding a line break the document never wrote.
      paragraph_.ended = false;
      endParagraph();
    }
    // A group left open, or one past the depth limit still counted, is an error; the content read
    // so far is kept.
    if (!stack_.empty() || excessDepth_ > 0) fail("a group is not closed");
    return std::move(out_);
  }

 private:
  void fail(std::string why) {
    // Only the first failure is kept.
    if (out_.error.empty()) out_.error = std::move(why);
  }

  // Counts one more paragraph, run, row or cell; false once past the limit.
  bool take() {
    // Once past maxPieces, stopped_ ends run's loop, and append, endParagraph, endCell, endRow and
    // finishPicture take nothing more.
    if (++pieces_ <= limits_.maxPieces) return true;
    fail("more than " + std::to_string(limits_.maxPieces) + " paragraphs, runs and cells");
    stopped_ = true;
    return false;
  }

  bool textShows() const { return state_.destination == Destination::Text && !state_.hiddenText; }

  const FontEntry* font(long index) const {
    // A negative index means \deff. fonts_ is searched in read order, so with two entries of one
    // number the first wins. An unknown number gives nullptr, which leaves the run's font empty.
    const long i = index >= 0 ? index : defaultFont_;
    for (const auto& [n, entry] : fonts_)
      if (n == i) return &entry;
    return nullptr;
  }

  int codePage() const {
    // Inside the font table, the charset of the entry being read decides. Elsewhere, the current
    // font's charset decides, then the document's \ansicpg.
    if (state_.destination == Destination::FontTable) {
      if (const int cp = charsetCodePage(tableCharset_)) return cp;
    } else if (const FontEntry* f = font(state_.font); f && f->codePage) {
      return f->codePage;
    }
    return codePage_;
  }

  std::optional<Color> color(long index) const {
    // Index 0, a negative index or one past the table is automatic, and so is an entry that was
    // given no components.
    if (index <= 0 || static_cast<std::size_t>(index) >= colors_.size()) return std::nullopt;
    return colors_[static_cast<std::size_t>(index)];
  }

  RtfCharStyle charStyle() const {
    RtfCharStyle s;
    if (const FontEntry* f = font(state_.font)) s.font = f->name;
    s.sizePt = state_.sizePt;
    s.script = state_.script;
    s.raisePt = state_.raisePt;
    s.bold = state_.bold, s.italic = state_.italic, s.underline = state_.underline, s.strike = state_.strike;
    s.color = color(state_.color);
    s.highlight = color(state_.highlight);
    return s;
  }

  // Code page bytes wait here until the style or the code page changes.
  void byte(char c) {
    if (fallbackToSkip_ > 0) {
      --fallbackToSkip_;
      return;
    }
    if (state_.destination == Destination::FontTable) {
      if (c == ';') {
        finishFontEntry();
      } else {
        tableName_ += c;
      }
      return;
    }
    if (state_.destination == Destination::ColorTable) {
      // Each ';' commits one entry: \red255\green0\blue0; adds red, and a bare ';' adds an
      // automatic entry, keeping indexes in step with \cf numbers.
      if (c == ';') {
        colors_.push_back(colorSet_ ? std::optional<Color>(Color::rgb(red_, green_, blue_)) : std::nullopt);
        red_ = green_ = blue_ = 0;
        colorSet_ = false;
      }
      return;
    }
    if (state_.destination == Destination::Picture) {
      pictureByte(c);
      return;
    }
    if (!textShows()) return;
    pending_ += c;
  }

  // Picture data is hexadecimal text; blanks and line breaks between the digits are ignored.
  void pictureByte(char c) {
    // Two hexadecimal digits make one byte, the first being the high half: '8' then '9' give 0x89.
    // nibble_ -1 means no digit waits.
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return;
    if (nibble_ < 0) {
      nibble_ = digit;
      return;
    }
    pictureRaw(static_cast<char>(nibble_ * 16 + digit));
    nibble_ = -1;
  }

  void pictureRaw(char c) {
    // Bytes past maxPictureBytes are dropped but flagged, so finishPicture leaves the picture out
    // with a note.
    if (pictureBytes_.size() < limits_.maxPictureBytes) pictureBytes_ += c;
    else pictureTooLarge_ = true;
  }

  void note(std::string line) {
    auto& notes = out_.document.notes;
    // At most 16 notes are kept, each text once.
    if (notes.size() < 16 && std::find(notes.begin(), notes.end(), line) == notes.end()) notes.push_back(std::move(line));
  }

  // A \pict group is closed: PNG and JPEG images become a run of their own, sized as the
  // document asks (its goal size, else its pixels at 96 dpi), within bounds.
  void finishPicture() {
    // The picture state is reset before any check, so a picture that is left out does not carry
    // into the next \pict.
    std::string bytes = std::move(pictureBytes_);
    pictureBytes_.clear();
    nibble_ = -1;
    const std::string kind = pictureKind_;
    const bool tooLarge = std::exchange(pictureTooLarge_, false);
    if (kind != "png" && kind != "jpeg") {
      note(kind.empty() ? std::string("a picture of no named format is not drawn")
                        : "a picture in " + kind + " format is not drawn");
      return;
    }
    const ImageFormat format = kind == "png" ? ImageFormat::Png : ImageFormat::Jpeg;
    const std::optional<PixelSize> pixels = imagePixelSize(format, bytes);
    if (tooLarge) return note("a picture larger than " + std::to_string(limits_.maxPictureBytes) + " bytes is not drawn");
    if (!pixels) return note("a " + kind + " picture whose size cannot be read is not drawn");
    if (!withinPixelBudget(*pixels))
      return note("a picture of more than " + std::to_string(kMaxImagePixels) + " pixels is not drawn");
    // Points come from the goal in twips / 20, else \picw or \pich * 0.75, else the image's pixels
    // * 0.75. The scale percent (1..1000) then applies, within 0.75..2000 pt:
    // \picwgoal1440\picscalex50 gives 72 * 50 / 100 = 36 pt.
    const auto side = [](long goal, long given, int pixels, long scale) {
      const double pt = goal > 0 ? goal / 20.0 : given > 0 ? given * 0.75 : pixels * 0.75;
      return std::clamp(pt * std::clamp(scale, 1L, 1000L) / 100.0, 0.75, kMaxPicturePt);
    };
    RtfPicture picture;
    picture.widthPt = side(picGoal_[0], picSize_[0], pixels->width, picScale_[0]);
    picture.heightPt = side(picGoal_[1], picSize_[1], pixels->height, picScale_[1]);
    // finishPicture runs after the closing brace restored the enclosing group, so that group's
    // visibility and style apply: a picture in \v text makes no run.
    if (stopped_ || !textShows() || !take()) return;
    picture.image = std::make_shared<const ImageData>(ImageData{format, std::move(bytes)});
    paragraph_.runs.push_back(RtfRun{std::string(), charStyle(), std::make_shared<const RtfPicture>(std::move(picture))});
  }

  void pictureWord(std::string_view word, long parameter) {
    // The last format word in the group wins. The names on the right only go into notes; only png
    // and jpeg make runs.
    static constexpr std::string_view kKinds[][2] = {
        {"pngblip", "png"},       {"jpegblip", "jpeg"},        {"emfblip", "EMF"},  {"wmetafile", "WMF"},
        {"macpict", "PICT"},      {"pmmetafile", "OS/2 metafile"}, {"dibitmap", "DIB"}, {"wbitmap", "BMP"}};
    for (const auto& [name, kind] : kKinds)
      if (word == name) pictureKind_ = kind;
    if (word == "picw") picSize_[0] = parameter;
    else if (word == "pich") picSize_[1] = parameter;
    else if (word == "picwgoal") picGoal_[0] = parameter;
    else if (word == "pichgoal") picGoal_[1] = parameter;
    else if (word == "picscalex") picScale_[0] = parameter;
    else if (word == "picscaley") picScale_[1] = parameter;
  }

  void flush() {
    // Called before anything that can change style, code page or structure, so collected bytes
    // take the state they were read in.
    if (pending_.empty()) return;
    std::string text = decodeCodePage(pending_, codePage());
    pending_.clear();
    append(text);
  }

  void character(char32_t cp) {
    if (state_.destination == Destination::FontTable) {
      appendUtf8(tableNameText_, cp);
      return;
    }
    if (!textShows()) return;
    flush();
    std::string text;
    appendUtf8(text, cp);
    append(text);
  }

  void append(const std::string& text) {
    if (text.empty() || stopped_) return;
    RtfCharStyle style = charStyle();
    // A new run starts when there is none, when the last run is a picture, or when the style
    // changed. Equally styled text joins the last run, and only new runs count as pieces.
    if (paragraph_.runs.empty() || paragraph_.runs.back().picture || !(paragraph_.runs.back().style == style)) {
      if (!take()) return;
      paragraph_.runs.push_back(RtfRun{std::string(), std::move(style), nullptr});
    }
    paragraph_.runs.back().text += text;
  }

  void finishFontEntry() {
    std::string name = decodeCodePage(tableName_, codePage()) + tableNameText_;
    const std::size_t end = name.find_last_not_of(' ');
    // Trims blanks at both ends: " Arial " becomes "Arial", and a name of only blanks becomes
    // empty.
    name.erase(end == std::string::npos ? 0 : end + 1);
    name.erase(0, std::min(name.size(), name.find_first_not_of(' ')));
    // Entries past 4096 are not kept, so runs in those fonts print in the object's own font.
    if (fonts_.size() < 4096) fonts_.emplace_back(tableFont_, FontEntry{std::move(name), charsetCodePage(tableCharset_)});
    tableName_.clear(), tableNameText_.clear();
    tableCharset_ = -1;
  }

  void endParagraph() {
    // The style is taken at the paragraph's end, so paragraph words anywhere before \par apply to
    // the whole paragraph.
    if (stopped_ || !take()) return;
    paragraph_.style = state_.paragraph;
    paragraph_.endStyle = charStyle();
    // A paragraph inside a table goes into the open cell at its depth, not into the document.
    std::vector<RtfBlock>& into =
        state_.itap > 0 ? level(static_cast<std::size_t>(state_.itap)).openCell : out_.document.blocks;
    into.emplace_back(std::in_place_type<RtfParagraph>, std::move(paragraph_));
    paragraph_ = RtfParagraph();
  }

  // The table `depth` levels deep (1: the document's own tables).
  TableLevel& level(std::size_t depth) {
    // Depth is held within 1..maxTableDepth and levels are created on first use, so tables deeper
    // than the limit share the deepest level.
    depth = std::clamp<std::size_t>(depth, 1, std::max<std::size_t>(1, limits_.maxTableDepth));
    if (levels_.size() < depth) levels_.resize(depth);
    return levels_[depth - 1];
  }

  // The depth a \nestcell or \nestrow ends: the paragraph's own, at least 2.
  std::size_t nestedDepth() const { return static_cast<std::size_t>(std::max(2L, state_.itap)); }

  void endCell(std::size_t depth) {
    // A cell's last paragraph has no \par of its own; plainText ends it with the cell's tab only.
    paragraph_.ended = false;
    // itap is set to the cell's depth only for endParagraph, so the paragraph lands in this
    // level's open cell, and is then restored.
    const long itap = std::exchange(state_.itap, static_cast<long>(std::min(depth, limits_.maxTableDepth)));
    endParagraph();
    state_.itap = itap;
    if (stopped_ || !take()) return;
    TableLevel& l = level(depth);
    // The open cell, even an empty one, becomes the next cell of the row being read.
    l.cells.push_back(std::move(l.openCell));
    l.openCell.clear();
  }

  // A row of the table `depth` levels deep ends: it joins the document, or the cell that holds it.
  void endRow(std::size_t depth) {
    depth = std::min(depth, limits_.maxTableDepth);
    // Text or blocks left without a closing \cell still form the row's last cell.
    if (!paragraph_.runs.empty() || !level(depth).openCell.empty()) endCell(depth);
    if (stopped_ || !take()) return;
    TableLevel& l = level(depth);
    RtfRow row = l.definition;
    std::vector<std::vector<RtfBlock>>& read = l.cells;
    // The row has as many cells as were defined or read, whichever is more, up to maxCells; read
    // cells beyond that are not placed.
    const std::size_t count = std::min(limits_.maxCells, std::max(row.cells.size(), read.size()));
    row.cells.resize(count);
    // Cells without a definition of their own are an inch wide.
    if (!row.cells.empty() && row.cells[0].right <= row.left) row.cells[0].right = row.left + 72;
    // Right edges are made to rise: with left 0 and \cellx values 0, 50 and 40, the edges become
    // 72, 144 and 216.
    for (std::size_t i = 1; i < row.cells.size(); ++i)
      if (row.cells[i].right <= row.cells[i - 1].right) row.cells[i].right = row.cells[i - 1].right + 72;
    for (std::size_t i = 0; i < count && i < read.size(); ++i) row.cells[i].blocks = std::move(read[i]);
    read.clear();
    // A nested row becomes a block in the enclosing level's open cell.
    if (depth > 1) level(depth - 1).openCell.emplace_back(std::in_place_type<RtfRow>, std::move(row));
    else out_.document.blocks.emplace_back(std::in_place_type<RtfRow>, std::move(row));
  }

  // Row definitions describe the document's tables, or inside \nesttableprops the nested one.
  RtfRow& rowDefinition() { return level(state_.nestedProperties ? nestedDepth() : 1).definition; }

  // The cell definitions \trowd starts and \cellx ends, one by one.
  void rowWord(std::string_view word, bool hasParameter, long parameter) {
    // A side word picks the side for the next \cellx; \brdrw, \brdrcf and \brdrnone then act on
    // it. Width and colour are kept once per cell, and the last one given wins.
    constexpr unsigned kSides[] = {1, 4, 2, 8};  // clbrdrl, clbrdrt, clbrdrr, clbrdrb
    constexpr std::string_view kSideWords[] = {"clbrdrl", "clbrdrt", "clbrdrr", "clbrdrb"};
    if (word == "trowd") {
      rowDefinition() = RtfRow();
      cellBorder_ = CellBorder();
      borderSide_ = 0;
    } else if (word == "trleft") {
      rowDefinition().left = parameter / 20.0;
    } else if (word == "trgaph") {
      rowDefinition().gap = std::max(0.0, parameter / 20.0);
    } else if (word == "trrh") {
      rowDefinition().minHeight = parameter / 20.0;
    } else if (word == "cellx" && hasParameter) {
      if (rowDefinition().cells.size() >= limits_.maxCells) return;
      RtfCell cell;
      cell.right = parameter / 20.0;
      cell.sides = cellBorder_.sides;
      cell.borderWidth = cellBorder_.width;
      cell.borderColor = color(cellBorder_.color);
      rowDefinition().cells.push_back(std::move(cell));
      cellBorder_ = CellBorder();
      borderSide_ = 0;
    } else if (word == "brdrnone") {
      cellBorder_.sides &= ~borderSide_;
    } else if (word == "brdrw" && borderSide_) {
      cellBorder_.width = std::clamp(parameter / 20.0, 0.0, 20.0);
    } else if (word == "brdrcf" && borderSide_) {
      cellBorder_.color = parameter;
    } else {
      for (std::size_t k = 0; k < 4; ++k)
        if (word == kSideWords[k]) {
          // Choosing a cell side ends any paragraph border selection, so the following border
          // words go to the cell.
          borderSides_ = 0;
          borderSide_ = kSides[k];
          cellBorder_.sides |= kSides[k];
        }
    }
  }

  // Tab stops: a kind and a leader, then the stop's place (\tx); true when `word` is one of them.
  bool tabWord(std::string_view word, long parameter) {
    // Kind and leader words wait for the next \tx, which uses and resets them: \tqr\tldot\tx5760
    // makes a right-aligned stop at 288 pt with dots.
    if (word == "tqr") tabKind_ = RtfTabKind::Right;
    else if (word == "tqc") tabKind_ = RtfTabKind::Center;
    else if (word == "tqdec") tabKind_ = RtfTabKind::Decimal;
    else if (word == "tldot") tabLeader_ = RtfTabLeader::Dots;
    else if (word == "tlhyph") tabLeader_ = RtfTabLeader::Hyphens;
    else if (word == "tlul") tabLeader_ = RtfTabLeader::Underline;
    else if (word == "tlth") tabLeader_ = RtfTabLeader::Thick;
    else if (word == "tleq" || word == "tlmdot") tabLeader_ = RtfTabLeader::Dots;
    else if (word == "tx" || word == "tb") {
      std::vector<RtfTabStop>& tabs = state_.paragraph.tabs;
      const RtfTabStop stop{std::clamp(parameter / 20.0, 0.0, 2000.0), tabKind_, tabLeader_};
      tabKind_ = RtfTabKind::Left, tabLeader_ = RtfTabLeader::None;
      if (word == "tb") return true;  // a bar tab draws a rule, it is no stop
      // Stops stay ascending and one per position: an equal position replaces the old stop, and a
      // new stop past maxTabStops is dropped.
      const auto at = std::lower_bound(tabs.begin(), tabs.end(), stop.position,
                                       [](const RtfTabStop& t, double p) { return t.position < p; });
      if (at != tabs.end() && at->position == stop.position) *at = stop;
      else if (tabs.size() < limits_.maxTabStops) tabs.insert(at, stop);
    } else {
      return false;
    }
    return true;
  }

  // Paragraph borders: a side (or \box), then its line's kind, width, colour and spacing.
  bool paragraphBorderWord(std::string_view word, long parameter) {
    // Words this method does not take return false, so controlWord passes them on to rowWord.
    RtfParagraphBorders& b = state_.paragraph.borders;
    RtfBorderLine* const lines[] = {&b.top, &b.bottom, &b.left, &b.right};
    constexpr std::string_view kSides[] = {"brdrt", "brdrb", "brdrl", "brdrr"};
    for (unsigned k = 0; k < 4; ++k)
      if (word == kSides[k]) {
        // A side word starts that side over and selects it alone, as bit 1 top, 2 bottom, 4 left
        // or 8 right, in the order of lines[].
        borderSides_ = 1u << k;
        *lines[k] = RtfBorderLine();
        borderSide_ = 0;  // no longer a cell's
        return true;
      }
    if (word == "box") {
      borderSides_ = 15;
      for (RtfBorderLine* line : lines) *line = RtfBorderLine();
      borderSide_ = 0;
      return true;
    }
    // Line words apply only while paragraph sides are selected and no cell side is.
    if (borderSides_ == 0 || borderSide_ != 0) return false;
    const auto each = [&](auto&& set) {
      for (unsigned k = 0; k < 4; ++k)
        if (borderSides_ & (1u << k)) set(*lines[k]);
    };
    std::optional<RtfBorderStyle> style;
    // Raised, shadowed, triple and similar lines all print as single lines.
    if (word == "brdrs" || word == "brdrth" || word == "brdrsh" || word == "brdrhair" || word == "brdrtriple" ||
        word == "brdroutset" || word == "brdrinset" || word == "brdremboss" || word == "brdrengrave")
      style = RtfBorderStyle::Single;
    else if (word == "brdrdb") style = RtfBorderStyle::Double;
    else if (word == "brdrdot") style = RtfBorderStyle::Dotted;
    else if (word == "brdrdash" || word == "brdrdashsm" || word == "brdrdashd" || word == "brdrdashdd")
      style = RtfBorderStyle::Dashed;
    else if (word == "brdrnone") style = RtfBorderStyle::None;
    if (style) each([&](RtfBorderLine& l) { l.style = *style; });
    else if (word == "brdrw") each([&](RtfBorderLine& l) { l.width = std::clamp(parameter / 20.0, 0.25, 20.0); });
    else if (word == "brdrcf") each([&](RtfBorderLine& l) { l.color = color(parameter); });
    else if (word == "brsp") each([&](RtfBorderLine& l) { l.space = std::clamp(parameter / 20.0, 0.0, 100.0); });
    else return false;
    return true;
  }

  void controlWord(std::string_view word, bool hasParameter, long parameter) {
    // Words are dispatched by destination first. Hidden groups ignore every word, while pictures,
    // the colour table and the font table take only their own. In text, the first match in the
    // chain wins, and anything left goes to rowWord.
    const bool on = !hasParameter || parameter != 0;
    GroupState& s = state_;
    // \binN is handled in every destination, because its N raw bytes must be stepped over; inside
    // a picture they join the data without hex decoding.
    if (word == "bin") {
      if (hasParameter && parameter > 0) {
        // N is cut to what is left of the input; pos_ ends on the last binary byte, so run's next
        // step passes it.
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(parameter), rtf_.size() - pos_ - 1);
        if (s.destination == Destination::Picture)
          for (std::size_t k = 1; k <= n; ++k) pictureRaw(rtf_[pos_ + k]);
        pos_ += n;
      }
      return;
    }
    // \*\shppict holds the picture for readers that know pictures; its \nonshppict sibling
    // (hidden) the same picture for those that do not.
    if (std::exchange(starred_, false) && (word == "shppict" || word == "nesttableprops") && !stack_.empty() &&
        stack_.back().destination == Destination::Text) {
      s.destination = Destination::Text;
      s.nestedProperties = word == "nesttableprops";
      return;
    }
    if (s.destination == Destination::Hidden) return;
    if (s.destination == Destination::Picture) return pictureWord(word, parameter);
    if (s.destination == Destination::ColorTable) {
      const auto component = static_cast<std::uint8_t>(std::clamp<long>(parameter, 0, 255));
      if (word == "red") red_ = component, colorSet_ = true;
      else if (word == "green") green_ = component, colorSet_ = true;
      else if (word == "blue") blue_ = component, colorSet_ = true;
      return;
    }
    if (s.destination == Destination::FontTable) {
      if (word == "f" && hasParameter) tableFont_ = parameter;
      else if (word == "fcharset") tableCharset_ = parameter;
      else if (word == "u" && hasParameter) unicode(parameter);
      else if (isHiddenDestination(word)) s.destination = Destination::Hidden;
      return;
    }
    if (word == "par" || word == "sect" || word == "page") {
      endParagraph();
    } else if (word == "line") {
      character('\n');
    } else if (word == "tab") {
      character('\t');
    } else if (word == "cell") {
      endCell(1);
    } else if (word == "row") {
      endRow(1);
    } else if (word == "nesttableprops") {
      s.nestedProperties = true;
    } else if (word == "nestcell") {
      endCell(nestedDepth());
    } else if (word == "nestrow") {
      endRow(nestedDepth());
    } else if (word == "itap" && hasParameter) {
      // Clamped so that the table levels stay within maxTableDepth.
      s.itap = std::clamp<long>(parameter, 0, static_cast<long>(limits_.maxTableDepth));
    } else if (word == "u" && hasParameter) {
      unicode(parameter);
    } else if (word == "uc" && hasParameter) {
      s.unicodeSkip = std::max(0L, parameter);
    } else if (word == "ansicpg" && hasParameter) {
      codePage_ = static_cast<int>(parameter);
    } else if (word == "mac") {
      codePage_ = 10000;
    } else if (word == "pc") {
      codePage_ = 437;
    } else if (word == "pca") {
      codePage_ = 850;
    } else if (word == "deff" && hasParameter) {
      defaultFont_ = parameter;
    } else if (word == "fonttbl") {
      s.destination = Destination::FontTable;
    } else if (word == "colortbl") {
      s.destination = Destination::ColorTable;
    } else if (word == "pict") {
      s.destination = Destination::Picture;
      pictureBytes_.clear();
      pictureKind_.clear();
      picSize_[0] = picSize_[1] = picGoal_[0] = picGoal_[1] = 0;
      picScale_[0] = picScale_[1] = 100;
      nibble_ = -1;
      pictureTooLarge_ = false;
    } else if (isHiddenDestination(word)) {
      s.destination = Destination::Hidden;
    } else if (const char32_t named = namedCharacter(word)) {
      character(named);
    } else if (word == "plain") {
      // \plain resets character formatting only; the paragraph properties and the destination
      // stay.
      s.font = -1, s.sizePt = 12, s.bold = s.italic = s.underline = s.strike = s.hiddenText = false;
      s.script = RtfScript::Normal, s.raisePt = 0;
      s.color = s.highlight = 0;
    } else if (word == "f" && hasParameter) {
      s.font = parameter;
    } else if (word == "fs" && hasParameter) {
      // \fs is in half points: \fs24 gives 12 pt.
      s.sizePt = std::clamp(parameter / 2.0, 1.0, 1638.0);
    } else if (word == "super") {
      s.script = on ? RtfScript::Super : RtfScript::Normal;
    } else if (word == "sub") {
      s.script = on ? RtfScript::Sub : RtfScript::Normal;
    } else if (word == "nosupersub") {
      s.script = RtfScript::Normal;
    } else if (word == "up" || word == "dn") {
      // In half points, 6 when none is given; kept within a line's reach of the baseline.
      const double pt = std::clamp((hasParameter ? parameter : 6) / 2.0, -kMaxRaisePt, kMaxRaisePt);
      s.raisePt = word == "up" ? pt : -pt;
    } else if (word == "b") {
      s.bold = on;
    } else if (word == "i") {
      s.italic = on;
    } else if (word == "strike" || word == "striked") {
      s.strike = on;
    } else if (isUnderline(word)) {
      s.underline = on;
    } else if (word == "ulnone") {
      s.underline = false;
    } else if (word == "v") {
      // Hidden text fails textShows, so its bytes and characters are dropped while its control
      // words still apply.
      s.hiddenText = on;
    } else if (word == "cf") {
      s.color = parameter;
    } else if (word == "highlight" || word == "cb") {
      s.highlight = parameter;
    } else if (word == "pard") {
      // \pard also leaves the table (itap 0); a later \intbl or \itap puts the paragraph back into
      // a cell.
      s.paragraph = RtfParagraphStyle();
      s.itap = 0;
      tabKind_ = RtfTabKind::Left, tabLeader_ = RtfTabLeader::None;
      borderSides_ = 0;
    } else if (word == "deftab" && parameter > 0) {
      out_.document.defaultTab = std::clamp(parameter / 20.0, 1.0, 1000.0);
    } else if (tabWord(word, parameter)) {
    } else if (paragraphBorderWord(word, parameter)) {
    } else if (word == "intbl") {
      s.itap = std::max(s.itap, 1L);
    } else if (word == "ql") {
      s.paragraph.align = HAlign::Left;
    } else if (word == "qr") {
      s.paragraph.align = HAlign::Right;
    } else if (word == "qc") {
      s.paragraph.align = HAlign::Center;
    } else if (word == "qj" || word == "qd") {
      s.paragraph.align = HAlign::Block;
    } else if (word == "li") {
      s.paragraph.leftIndent = parameter / 20.0;
    } else if (word == "ri") {
      s.paragraph.rightIndent = parameter / 20.0;
    } else if (word == "fi") {
      s.paragraph.firstIndent = parameter / 20.0;
    } else if (word == "sb") {
      s.paragraph.spaceBefore = std::max(0.0, parameter / 20.0);
    } else if (word == "sa") {
      s.paragraph.spaceAfter = std::max(0.0, parameter / 20.0);
    } else if (word == "sl") {
      // \sl0 or none: single; \slN: at least N, \sl-N: exactly N; \slmult1 makes N a multiple.
      lineSpacingTwips_ = parameter;
      s.paragraph.spacing = parameter == 0 ? RtfSpacing::Auto : parameter > 0 ? RtfSpacing::AtLeast : RtfSpacing::Exactly;
      s.paragraph.lineSpacing = std::abs(parameter) / 20.0;
    } else if (word == "slmult") {
      // \slmult needs a positive \sl before it: \sl360\slmult1 gives 1.5 lines. lineSpacingTwips_
      // survives \pard.
      if (on && lineSpacingTwips_ > 0) {
        s.paragraph.spacing = RtfSpacing::Multiple;
        s.paragraph.lineSpacing = lineSpacingTwips_ / 240.0;
      }
    } else {
      rowWord(word, hasParameter, parameter);
    }
    // These clamps run after each word the text chain handles. They keep multiples within 0.1..10
    // lines and every paragraph length within ±1000 pt.
    if (s.paragraph.spacing == RtfSpacing::Multiple) s.paragraph.lineSpacing = std::clamp(s.paragraph.lineSpacing, 0.1, 10.0);
    for (double* length : {&s.paragraph.leftIndent, &s.paragraph.rightIndent, &s.paragraph.firstIndent,
                           &s.paragraph.spaceBefore, &s.paragraph.spaceAfter, &s.paragraph.lineSpacing})
      *length = std::clamp(*length, -1000.0, 1000.0);
  }

  // \uN, joining a pair of UTF-16 surrogates into one character.
  void unicode(long parameter) {
    const auto unit = static_cast<char32_t>(parameter < 0 ? parameter + 65536 : parameter) & 0xFFFF;
    if (unit >= 0xD800 && unit < 0xDC00) {
      highSurrogate_ = unit;
    } else if (unit >= 0xDC00 && unit < 0xE000) {
      if (highSurrogate_) character(0x10000 + ((highSurrogate_ - 0xD800) << 10) + (unit - 0xDC00));
      highSurrogate_ = 0;
    } else {
      highSurrogate_ = 0;
      character(unit);
    }
    // Set after the character, so the fallback text that follows is skipped in byte.
    fallbackToSkip_ = state_.unicodeSkip;
  }

  void run() {
    for (pos_ = 0; pos_ < rtf_.size() && !stopped_; ++pos_) {
      const char c = rtf_[pos_];
      if (c == '{') {
        flush();
        // Past maxDepth a brace is only counted in excessDepth_; its closing brace just lowers the
        // count and restores no state.
        if (stack_.size() < limits_.maxDepth) {
          stack_.push_back(state_);
        } else {
          fail("groups nested deeper than " + std::to_string(limits_.maxDepth));
          ++excessDepth_;
        }
        // Fallback skipping never crosses a group boundary.
        fallbackToSkip_ = 0;
      } else if (c == '}') {
        flush();
        // A font entry closed by its brace without a ';' is still kept.
        if (state_.destination == Destination::FontTable && (!tableName_.empty() || !tableNameText_.empty()))
          finishFontEntry();
        if (excessDepth_ > 0) {
          --excessDepth_;
        } else if (!stack_.empty()) {
          // Groups inside \pict inherit its destination, so only the brace that leaves the picture
          // entirely finishes it.
          const bool pictureEnds =
              state_.destination == Destination::Picture && stack_.back().destination != Destination::Picture;
          state_ = stack_.back();
          stack_.pop_back();
          if (pictureEnds) finishPicture();
          // Anything after the document's closing brace is not read.
          if (stack_.empty()) return;  // the document's group is closed
        } else {
          fail("more groups closed than opened");
          return;
        }
        fallbackToSkip_ = 0;
      } else if (c == '\r' || c == '\n') {
        // line breaks in the RTF source are not text
      } else if (c != '\\') {
        byte(c);
      } else if (pos_ + 1 < rtf_.size()) {
        escape();
      }
    }
  }

  void escape() {
    // pos_ moves onto the character after the backslash. On return it rests on the last character
    // used, for run's loop to step past.
    const char d = rtf_[++pos_];
    if (!isLetter(d)) {
      // \'hh feeds a byte without flushing, so the escapes of one multi-byte character are
      // converted together. Two characters that are not hex are consumed and give nothing.
      if (d == '\'' && pos_ + 2 < rtf_.size()) {
        const std::string hex(rtf_.substr(pos_ + 1, 2));
        pos_ += 2;
        char* end = nullptr;
        const long value = std::strtol(hex.c_str(), &end, 16);
        if (end == hex.c_str() + 2) byte(static_cast<char>(value));
        return;
      }
      flush();
      if (d == '\\' || d == '{' || d == '}') byte(d);
      else if (d == '*') state_.destination = Destination::Hidden, starred_ = true;  // an optional destination we do not know
      else if (d == '~') character(0xA0);
      else if (d == '_') character(0x2011);
      else if (d == '\r' || d == '\n') endParagraph();
      return;
    }
    flush();
    const std::size_t start = pos_;
    while (pos_ < rtf_.size() && isLetter(rtf_[pos_]) && pos_ - start < 32) ++pos_;
    const std::string_view word = rtf_.substr(start, pos_ - start);
    bool hasParameter = false;
    long parameter = 0;
    const bool negative = pos_ < rtf_.size() && rtf_[pos_] == '-';
    if (negative) ++pos_;
    // At most 10 digits are read; any further digits are read as ordinary bytes.
    for (int digits = 0; pos_ < rtf_.size() && isDigit(rtf_[pos_]) && digits < 10; ++pos_, ++digits) {
      parameter = parameter * 10 + (rtf_[pos_] - '0');
      hasParameter = true;
    }
    if (negative) parameter = -parameter;
    if (!(pos_ < rtf_.size() && rtf_[pos_] == ' ')) --pos_;  // a blank after a control word belongs to it
    controlWord(word, hasParameter, parameter);
  }

  std::string_view rtf_;
  const RtfLimits limits_;
  std::size_t pos_ = 0;
  RtfReadResult out_;
  std::vector<GroupState> stack_;
  GroupState state_;
  std::size_t excessDepth_ = 0;  // groups beyond the depth limit are counted, not stacked
  std::size_t pieces_ = 0;
  bool stopped_ = false;
  // \ansicpg, \mac, \pc or \pca replace this value; a font with a listed charset overrides it for
  // its runs.
  int codePage_ = 1252;
  long defaultFont_ = 0;
  long fallbackToSkip_ = 0;
  // 0 means no high surrogate is waiting.
  char32_t highSurrogate_ = 0;
  std::string pending_;  // code page bytes not yet converted
  RtfParagraph paragraph_;
  // The font table's entry being read.
  long tableFont_ = 0, tableCharset_ = -1;
  std::string tableName_, tableNameText_;
  std::vector<std::pair<long, FontEntry>> fonts_;
  // The colour table: entry 0 is usually "automatic".
  std::vector<std::optional<Color>> colors_;
  std::uint8_t red_ = 0, green_ = 0, blue_ = 0;
  bool colorSet_ = false;
  // The last \sl value, which \slmult turns into a multiple.
  long lineSpacingTwips_ = 0;
  bool starred_ = false;  // \* was just read
  // Tab stops: the kind and leader of the next \tx.
  RtfTabKind tabKind_ = RtfTabKind::Left;
  RtfTabLeader tabLeader_ = RtfTabLeader::None;
  unsigned borderSides_ = 0;  // the paragraph border sides that \brdrs, \brdrw... now describe
  // The \pict group being read.
  std::string pictureBytes_;
  std::string pictureKind_;
  long picSize_[2] = {0, 0}, picGoal_[2] = {0, 0}, picScale_[2] = {100, 100};
  int nibble_ = -1;
  bool pictureTooLarge_ = false;
  // Tables: the row's cell definitions and the cells' paragraphs read so far.
  std::vector<TableLevel> levels_;  // [0]: the document's tables, [k]: tables nested k deep
  CellBorder cellBorder_;
  // The cell side bit (1, 2, 4 or 8) that \brdrw, \brdrcf and \brdrnone act on; 0 when no cell
  // side is chosen.
  unsigned borderSide_ = 0;
};

}  // namespace

// Each call reads with a fresh Reader, so calls share no state.
RtfReadResult readRtf(std::string_view rtf, const RtfLimits& limits) { return Reader(rtf, limits).read(); }

namespace {

// Nested tables are at most RtfLimits::maxTableDepth deep, so this recursion is bounded.
void blocksText(const std::vector<RtfBlock>& blocks, std::string& out) {
  // A row of cells "a" and "b" gives a, tab, b, tab, line break: each cell's last paragraph has
  // ended false, so only the cell's tab follows it.
  for (const RtfBlock& block : blocks) {
    if (const auto* p = std::get_if<RtfParagraph>(&block)) {
      for (const RtfRun& run : p->runs) out += run.text;
      if (p->ended) out += '\n';
      continue;
    }
    for (const RtfCell& cell : std::get<RtfRow>(block).cells) {
      blocksText(cell.blocks, out);
      out += '\t';
    }
    out += '\n';
  }
}

}  // namespace

std::string plainText(const RtfDocument& document) {
  std::string out;
  blocksText(document.blocks, out);
  return out;
}

}  // namespace ostrel::engine
