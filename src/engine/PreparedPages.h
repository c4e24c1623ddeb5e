// Prepared pages: the finished layout of a built report, which every exporter draws as it is.
// Positions and sizes are pixels at 96 dpi from the top-left corner of the paper; texts are
// already broken into lines, so every exporter shows the same lines at the same places.
#pragma once

#include "engine/FormatPicture.h"
#include "engine/Graphics.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ostrel::engine {

struct FontSpec {
  std::string family = "Arial";
  double sizePt = 10;  // in points
  bool bold = false, italic = false, underline = false, strikeout = false;
  Color color;
  friend bool operator==(const FontSpec&, const FontSpec&) = default;
};

// A short text that tells fonts apart, for caches of measured and drawn fonts.
std::string fontKey(const FontSpec& font);

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;  // in pixels at 96 dpi
};

struct Stroke {
  double width = 1;  // in pixels
  Color color;
  LineStyle style = LineStyle::Solid;
  friend bool operator==(const Stroke&, const Stroke&) = default;
};

// Sides of a box's border: bit mask 1 left, 2 right, 4 top, 8 bottom.
struct Border {
  unsigned sides = 0;
  Stroke left, right, top, bottom;
  friend bool operator==(const Border&, const Border&) = default;
};

struct TextLine {
  std::string text;
  double x = 0;         // from the item's left edge, in pixels
  double top = 0;       // top of the line box from the item's top edge, in pixels
  double baseline = 0;  // from the item's top edge, in pixels
  double height = 0;    // of the line box (ascent + descent), in pixels
  double width = 0;     // measured width, in pixels
};

// What a text that shows one number or date holds, for spreadsheets' typed cells.
enum class ValueKind : std::uint8_t { Text, Number, DateTime };

// How a text, box or picture looks: what every copy of one template object shares, so a
// report holds it once per object rather than once per printed cell. Boxes and pictures use
// only the fill and the frame. Immutable once shared.
struct Style {
  FontSpec font;
  HAlign hAlign = HAlign::Left;
  VAlign vAlign = VAlign::Top;
  bool clipped = true;  // false: text may run past the box
  double rotation = 0;  // degrees, counter-clockwise
  std::optional<Color> fill;
  Border frame;
  std::string name;  // the template object it came from
  // How a text's number or date is shown, parsed once (its text is the inline format, 'n' or
  // 'd' and the format text); null: plain.
  std::shared_ptr<const ValueFormat> valueFormat;
};
bool operator==(const Style& a, const Style& b);
using StyleRef = std::shared_ptr<const Style>;

// The styles of one report: equal styles come back as one shared object.
class StyleTable {
 public:
  StyleTable();
  ~StyleTable();
  StyleTable(StyleTable&&) noexcept;
  StyleTable& operator=(StyleTable&&) noexcept;
  StyleRef intern(const Style& style);
  std::size_t size() const;
  // Every style of the table, in no particular order.
  void forEach(const std::function<void(const Style&)>& visit) const;

 private:
  struct Index;
  std::unique_ptr<Index> index_;
};

// Prepared texts, boxes and pictures reach their style through style(). restyle() gives the
// item a copy of its style of its own to change, for code that makes a few items one by one
// (a build shares styles through a StyleTable). A default-made item has the default style.
class Styled {
 public:
  const Style& style() const { return style_ ? *style_ : defaultStyle(); }
  const StyleRef& styleRef() const { return style_; }
  void setStyle(StyleRef s) { style_ = std::move(s); }
  Style& restyle();

 private:
  static const Style& defaultStyle();
  StyleRef style_;
};

struct PreparedText : Styled {
  Rect rect;
  std::vector<TextLine> lines;
  std::string url;
  double value = 0;  // the number, or the date as days since 1899-12-30 (time as the fraction)
  std::uint32_t pending = 0;  // the layout fills this text in later (Processing.ProcessAt); 0 once done
  ValueKind valueKind = ValueKind::Text;
  // A further piece of the text before it (one styled run of a rich text's line): drawn on its
  // own, shown with the pieces before it as one text where texts become cells.
  bool continues = false;
};

struct PreparedLine {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  Stroke stroke;
  bool arrowStart = false, arrowEnd = false;
};

struct PreparedShape {
  Rect rect;
  ShapeKind kind = ShapeKind::Rectangle;
  std::optional<Color> fill;
  Stroke stroke;
  double curve = 0;  // corner radius, in pixels
};

struct ImageData {
  ImageFormat format = ImageFormat::Unknown;
  std::string bytes;
};

struct PreparedImage : Styled {
  Rect rect;   // the picture object's box
  Rect image;  // where the image itself goes after stretching, keeping the aspect or centring
  std::shared_ptr<const ImageData> data;  // shared by every copy of one picture
};

// A filled and/or framed box without text (band or object backgrounds).
struct PreparedBox : Styled {
  Rect rect;
};

using PreparedItem = std::variant<PreparedBox, PreparedText, PreparedLine, PreparedShape, PreparedImage>;

// About how many bytes `item` takes, its texts' own memory included, for budgets.
std::size_t approximateBytes(const PreparedItem& item);

struct PreparedPage {
  double width = 0, height = 0;  // the paper, in pixels at 96 dpi
  std::vector<PreparedItem> items;  // in drawing order
};

struct PreparedReport {
  std::string title;
  std::vector<PreparedPage> pages;
};

}  // namespace ostrel::engine
