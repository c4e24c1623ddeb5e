// The pieces of PDF syntax every part of the writer appends: numbers, names, strings, colours.
#pragma once

#include "engine/Graphics.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace ostrel::exports::pdf {

// Pixels at 96 dpi in PDF points.
inline constexpr double kPointsPerPixel = 72.0 / 96.0;

// A number rounded to 3 decimals without trailing zeros ("12.5", "-3", "0.125"): finer than
// any device shows, and short in content streams.
void appendNumber(std::string& out, double value);
// The same written at `at`, which has room for kNumberChars; returns the end. For callers that
// gather a few pieces before one append.
inline constexpr std::size_t kNumberChars = 24;
char* writeNumber(char* at, double value);
void appendInteger(std::string& out, long long value);
// writeNumber through a small table of values written before: a page's content repeats the
// same few thousand values (column edges, row lines, the kerning of the same glyph pairs) many
// times over. Writes the same characters as writeNumber.
class NumberText {
 public:
  char* write(char* at, double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    Entry& e = entries_[(bits * 0x9E3779B97F4A7C15ull) >> (64 - kBits)];
    if (e.bits != bits || e.length == 0) {
      e.bits = bits;
      e.length = static_cast<std::uint8_t>(writeNumber(e.text, value) - e.text);
    }
    std::memcpy(at, e.text, sizeof e.text);
    return at + e.length;
  }

 private:
  static constexpr int kBits = 10;
  struct Entry {
    std::uint64_t bits = 0;
    std::uint8_t length = 0;  // 0 while the entry holds nothing
    char text[kNumberChars - 1];
  };
  Entry entries_[1 << kBits];
};

// A colour component 0..255 as 0..1.
void appendComponent(std::string& out, std::uint8_t value);
// "/Name" with characters outside the regular set written as #XX.
void appendName(std::string& out, std::string_view name);
// A text string: UTF-16BE with byte-order mark when it has non-ASCII characters, as hex.
void appendTextString(std::string& out, std::string_view utf8);
// A byte string, literal with escapes.
void appendLiteral(std::string& out, std::string_view bytes);
void appendHex(std::string& out, std::string_view bytes);

// UTF-8 to UTF-16 code units (invalid bytes become U+FFFD).
std::u16string utf16(std::string_view utf8);

}  // namespace ostrel::exports::pdf
