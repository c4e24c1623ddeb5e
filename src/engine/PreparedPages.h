// Prepared pages: the finished layout of a built report, which every exporter draws as it is.
// Positions and sizes are pixels at 96 dpi from the top-left corner of the paper; texts are
// already broken into lines, so every exporter shows the same lines at the same places.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ostrel::engine {

struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Color&, const Color&) = default;
};

struct FontSpec {
  std::string family = "Arial";
  double sizePt = 10;  // in points
  bool bold = false, italic = false, underline = false, strikeout = false;
  Color color;
  friend bool operator==(const FontSpec&, const FontSpec&) = default;
};

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;  // in pixels at 96 dpi
};

enum class LineStyle { Solid, Dash, Dot, DashDot, DashDotDot, Double };

struct Stroke {
  double width = 1;  // in pixels
  Color color;
  LineStyle style = LineStyle::Solid;
};

// Sides of a frame: bit mask 1 left, 2 right, 4 top, 8 bottom.
struct Frame {
  unsigned sides = 0;
  Stroke left, right, top, bottom;
};

enum class HAlign { Left, Right, Center, Justify };
enum class VAlign { Top, Center, Bottom };

struct TextLine {
  std::string text;
  double x = 0;         // from the item's left edge, in pixels
  double top = 0;       // top of the line box from the item's top edge, in pixels
  double baseline = 0;  // from the item's top edge, in pixels
  double height = 0;    // of the line box (ascent + descent), in pixels
  double width = 0;     // measured width, in pixels
};

struct PreparedText {
  Rect rect;
  FontSpec font;
  HAlign hAlign = HAlign::Left;
  VAlign vAlign = VAlign::Top;
  std::vector<TextLine> lines;
  std::optional<Color> fill;
  Frame frame;
  double rotation = 0;  // degrees, counter-clockwise
  std::string url;
  std::string name;  // the template object it came from
};

struct PreparedLine {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  Stroke stroke;
  bool arrowStart = false, arrowEnd = false;
};

enum class ShapeKind { Rectangle, RoundRectangle, Ellipse, Triangle, Diamond, Diagonal1, Diagonal2 };

struct PreparedShape {
  Rect rect;
  ShapeKind kind = ShapeKind::Rectangle;
  std::optional<Color> fill;
  Stroke stroke;
  double curve = 0;  // corner radius, in pixels
};

enum class ImageFormat { Unknown, Bmp, Jpeg, Png, Gif, Emf, Wmf };

struct ImageData {
  ImageFormat format = ImageFormat::Unknown;
  std::string bytes;
};

struct PreparedImage {
  Rect rect;   // the picture object's box
  Rect image;  // where the image itself goes after stretching, keeping the aspect or centring
  std::shared_ptr<const ImageData> data;  // shared by every copy of one picture
  Frame frame;
};

// A filled and/or framed box without text (band or object backgrounds).
struct PreparedBox {
  Rect rect;
  std::optional<Color> fill;
  Frame frame;
};

using PreparedItem = std::variant<PreparedBox, PreparedText, PreparedLine, PreparedShape, PreparedImage>;

struct PreparedPage {
  double width = 0, height = 0;  // the paper, in pixels at 96 dpi
  std::vector<PreparedItem> items;  // in drawing order
};

struct PreparedReport {
  std::string title;
  std::vector<PreparedPage> pages;
};

}  // namespace ostrel::engine
