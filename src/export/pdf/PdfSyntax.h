// The pieces of PDF syntax every part of the writer appends: numbers, names, strings, colours.
#pragma once

#include "engine/Graphics.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::exports::pdf {

// Pixels at 96 dpi in PDF points.
inline constexpr double kPointsPerPixel = 72.0 / 96.0;

// A number rounded to 3 decimals without trailing zeros ("12.5", "-3", "0.125"): finer than
// any device shows, and short in content streams.
void appendNumber(std::string& out, double value);
void appendInteger(std::string& out, long long value);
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
