/*
 * Builds a PDF page content stream in a growing string, from coordinates given in pixels measured
 * from the top of the page. x() and y() turn pixels into points, and y() flips the axis using the
 * page height. Colour, alpha, line width and dash are emitted only when they differ from the
 * current state. save and restore keep that state in step with the q/Q nesting. restart clears the
 * text and state for the next page, including the alpha levels collected so far.
 */
#include "export/pdf/ContentStream.h"

#include "export/pdf/PdfSyntax.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ostrel::exports::pdf {

using engine::Color;
using engine::LineStyle;

ContentStream::ContentStream(double pageHeightPx) : pageHeightPt_(pageHeightPx * kPointsPerPixel) {
  out_.reserve(1 << 16);
}

// Starts the next page from a default State.
void ContentStream::restart(double pageHeightPx) { restart(pageHeightPx, State()); }

void ContentStream::restart(double pageHeightPx, const State& state) {
  out_.clear();
  pageHeightPt_ = pageHeightPx * kPointsPerPixel;
  state_ = state;
  saved_.clear();
  fillAlphas_.clear();
  strokeAlphas_.clear();
}

void ContentStream::x(double px) { number(px * kPointsPerPixel); }

// PDF measures y upward from the bottom, so a pixel y from the top becomes the page height in
// points minus y in points.
void ContentStream::y(double px) { number(pageHeightPt_ - px * kPointsPerPixel); }

void ContentStream::number(double value) {
  char buffer[kNumberChars + 1];
  char* end = numbers_.write(buffer, value);
  *end++ = ' ';
  out_.append(buffer, end);
}

void ContentStream::save() {
  saved_.push_back(state_);
  out_ += "q\n";
}

void ContentStream::restore() {
  // A restore without a matching save is ignored, so no unmatched Q reaches the stream.
  if (saved_.empty()) return;
  state_ = saved_.back();
  saved_.pop_back();
  out_ += "Q\n";
}

// The colour and the alpha are compared separately. Alpha goes through a named graphics state, the
// prefix followed by the alpha value, and every alpha used is recorded in `alphas`.
void ContentStream::color(Color c, Color& current, const char* colourOperator, const char* alphaPrefix,
                          std::set<std::uint8_t>& alphas) {
  if (c.r != current.r || c.g != current.g || c.b != current.b) {
    appendComponent(out_, c.r), out_ += ' ', appendComponent(out_, c.g), out_ += ' ', appendComponent(out_, c.b);
    out_ += colourOperator;
  }
  if (c.a != current.a) {
    out_ += alphaPrefix;
    appendInteger(out_, c.a);
    out_ += " gs\n";
    alphas.insert(c.a);
  }
  current = c;
}

void ContentStream::fillColor(Color c) { color(c, state_.fill, " rg\n", "/Af", fillAlphas_); }

void ContentStream::strokeColor(Color c) { color(c, state_.stroke, " RG\n", "/As", strokeAlphas_); }

void ContentStream::lineWidth(double px) {
  const double pt = px * kPointsPerPixel;
  if (pt == state_.width) return;
  appendNumber(out_, pt);
  out_ += " w\n";
  state_.width = pt;
}

// Double lines are dashed as solid. Dash lengths scale with the width (at least 1 px): a 2 px Dash
// becomes [4w 2w] with w being 2 px in points. For a solid line, a change of width alone writes
// nothing.
void ContentStream::dash(LineStyle style, double widthPx) {
  if (style == LineStyle::Double) style = LineStyle::Solid;
  const double w = std::max(widthPx, 1.0) * kPointsPerPixel;
  if (style == state_.dash && (style == LineStyle::Solid || w == state_.dashWidth)) return;
  state_.dash = style;
  state_.dashWidth = w;
  auto pattern = [&](std::initializer_list<double> parts) {
    out_ += '[';
    bool first = true;
    for (double p : parts) {
      if (!first) out_ += ' ';
      first = false;
      appendNumber(out_, p * w);
    }
    out_ += "] 0 d\n";
  };
  switch (style) {
    case LineStyle::Dash:
      pattern({4, 2});
      break;
    case LineStyle::Dot:
      pattern({1, 1});
      break;
    case LineStyle::DashDot:
      pattern({4, 2, 1, 2});
      break;
    case LineStyle::DashDotDot:
      pattern({4, 2, 1, 2, 1, 2});
      break;
    default:
      out_ += "[] 0 d\n";
  }
}

// Writes the point straight into the caller's buffer and returns the end, avoiding a string append
// for each number.
char* ContentStream::point(char* at, double px, double py) {
  at = numbers_.write(at, px * kPointsPerPixel);
  *at++ = ' ';
  at = numbers_.write(at, pageHeightPt_ - py * kPointsPerPixel);
  *at++ = ' ';
  return at;
}

void ContentStream::moveTo(double px, double py) {
  char buffer[2 * kNumberChars + 4];
  char* end = point(buffer, px, py);
  *end++ = 'm', *end++ = '\n';
  out_.append(buffer, end);
}

void ContentStream::lineTo(double px, double py) {
  char buffer[2 * kNumberChars + 4];
  char* end = point(buffer, px, py);
  *end++ = 'l', *end++ = '\n';
  out_.append(buffer, end);
}

void ContentStream::textMatrix(bool slanted, double px, double py) {
  char buffer[2 * kNumberChars + 20];
  // The slanted matrix adds a horizontal shear to the text; the start point is then written as its
  // translation.
  const std::string_view start = slanted ? "1 0 0.213 1 " : "1 0 0 1 ";
  char* end = std::copy(start.begin(), start.end(), buffer);
  end = point(end, px, py);
  *end++ = 'T', *end++ = 'm';
  out_.append(buffer, end);
}

void ContentStream::curveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
  x(x1), y(y1), x(x2), y(y2), x(x3), y(y3);
  out_ += "c\n";
}

void ContentStream::closePath() { out_ += "h\n"; }

// The re operator takes the bottom-left corner, which for a top-down rectangle lies at y + h.
void ContentStream::rect(const engine::Rect& r) {
  char buffer[4 * kNumberChars + 8];
  char* end = point(buffer, r.x, r.y + r.h);
  end = numbers_.write(end, r.w * kPointsPerPixel);
  *end++ = ' ';
  end = numbers_.write(end, r.h * kPointsPerPixel);
  *end++ = ' ', *end++ = 'r', *end++ = 'e', *end++ = '\n';
  out_.append(buffer, end);
}

void ContentStream::rotate(double degrees, double cx, double cy) {
  const double a = degrees * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
  const double px = cx * kPointsPerPixel, py = pageHeightPt_ - cy * kPointsPerPixel;
  // Translate to the centre, rotate, translate back: one matrix.
  number(c), number(s), number(-s), number(c);
  number(px - c * px + s * py), number(py - s * px - c * py);
  out_ += "cm\n";
}

// Maps the unit square onto `r`, with its origin at the rectangle's bottom-left corner, so drawing
// a unit square fills the rectangle.
void ContentStream::placeUnitSquare(const engine::Rect& r) {
  number(r.w * kPointsPerPixel), out_ += "0 0 ", number(r.h * kPointsPerPixel);
  x(r.x), y(r.y + r.h);
  out_ += "cm\n";
}

}  // namespace ostrel::exports::pdf
