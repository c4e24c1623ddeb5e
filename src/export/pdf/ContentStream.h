// A page's content stream, taking positions in pixels at 96 dpi from the top-left corner and
// writing PDF points from the bottom-left. Graphics state (colours, width, dash, opacity) is
// only written when it changes.
#pragma once

#include "engine/Graphics.h"
#include "engine/PreparedPages.h"
#include "export/pdf/PdfSyntax.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace ostrel::exports::pdf {

class ContentStream {
 public:
  // What the stream last set, so that it is written only when it changes.
  struct State {
    engine::Color fill{0, 0, 0, 255}, stroke{0, 0, 0, 255};
    double width = 1;  // in points
    engine::LineStyle dash = engine::LineStyle::Solid;
    double dashWidth = 0;
  };

  explicit ContentStream(double pageHeightPx);
  // Starts another page, keeping the memory of the last one.
  void restart(double pageHeightPx);
  // Starts a piece of content that follows other content which left `state` set.
  void restart(double pageHeightPx, const State& state);
  const State& state() const { return state_; }

  const std::string& data() const { return out_; }
  // Opacities the content set (/ExtGState /Af<a> for fills, /As<a> for strokes).
  const std::set<std::uint8_t>& fillAlphas() const { return fillAlphas_; }
  const std::set<std::uint8_t>& strokeAlphas() const { return strokeAlphas_; }

  void save();
  void restore();
  void fillColor(engine::Color c);
  void strokeColor(engine::Color c);
  void lineWidth(double px);
  // Cairo's dash patterns of a line style at a line width, in pixels.
  void dash(engine::LineStyle style, double widthPx);

  void moveTo(double x, double y);
  void lineTo(double x, double y);
  void curveTo(double x1, double y1, double x2, double y2, double x3, double y3);
  void closePath();
  void rect(const engine::Rect& r);
  void fill() { out_ += "f\n"; }
  void stroke() { out_ += "S\n"; }
  void fillAndStroke() { out_ += "B\n"; }
  void clip() { out_ += "W n\n"; }
  // Rotates what follows by `degrees` counter-clockwise around (cx, cy).
  void rotate(double degrees, double cx, double cy);
  // Maps the unit square onto `r` (for images).
  void placeUnitSquare(const engine::Rect& r);

  // The text matrix for glyphs at (x, y), slanted for synthetic italics.
  void textMatrix(bool slanted, double x, double y);

  void x(double px);  // an x coordinate in points
  void y(double px);  // a y coordinate in points, from the bottom
  void number(double value);  // any number, as it is
  std::string& raw() { return out_; }
  NumberText& numbers() { return numbers_; }

 private:
  // "x y " of a point, in points from the bottom-left, at `at` (room for two numbers and two
  // spaces); returns the end.
  char* point(char* at, double x, double y);
  void color(engine::Color c, engine::Color& current, const char* colourOperator, const char* alphaPrefix,
             std::set<std::uint8_t>& alphas);

  std::string out_;
  double pageHeightPt_;
  State state_;
  std::vector<State> saved_;
  std::set<std::uint8_t> fillAlphas_, strokeAlphas_;
  NumberText numbers_;
};

}  // namespace ostrel::exports::pdf
