// Drawing vocabulary shared by templates and prepared pages.
#pragma once

#include <cstdint>

namespace ostrel::engine {

// An RGBA colour. Alpha 0 is the template's "none": nothing is drawn.
struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;

  static constexpr Color none() { return {0, 0, 0, 0}; }
  static constexpr Color rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return {red, green, blue, 255};
  }
  constexpr bool isNone() const { return a == 0; }
  friend bool operator==(const Color&, const Color&) = default;
};

inline constexpr Color kBlack = Color::rgb(0, 0, 0);
inline constexpr Color kWhite = Color::rgb(255, 255, 255);

enum class LineStyle { Solid, Dash, Dot, DashDot, DashDotDot, Double };
enum class ShapeKind { Rectangle, RoundRectangle, Ellipse, Triangle, Diamond, Diagonal1, Diagonal2 };
enum class HAlign { Left, Right, Center, Block };  // Block: justified
enum class VAlign { Top, Center, Bottom };
enum class ImageFormat { None, Bmp, Jpeg, Png, Gif, Emf, Wmf, Unknown };

}  // namespace ostrel::engine
