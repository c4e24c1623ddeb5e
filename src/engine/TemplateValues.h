// Reading the property values of a ".fr3" template: numbers, booleans, colours, enumerations,
// sets and texts as the designer writes them. Every reader returns nullopt for a value it
// cannot read; the loader then uses the default and logs a line.
#pragma once

#include "engine/Template.h"

#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::engine {

// ASCII case-insensitive equality; Delphi identifiers and property names ignore case.
bool sameIdentifier(std::string_view a, std::string_view b);

// A decimal number with "." or "," as the decimal separator, blanks around it allowed.
std::optional<double> parseNumber(std::string_view text);

// A number without a fraction that fits an int ("3", "3.0", "-2").
std::optional<int> parseInteger(std::string_view text);

// True/False in any case, or 1/0.
std::optional<bool> parseBoolean(std::string_view text);

// A TColor: decimal (0x00BBGGRR, negative for system colours), "$" hexadecimal, or a "cl" name.
// 536870911 (0x1FFFFFFF), clNone and clDefault read as Color::none().
std::optional<Color> parseColor(std::string_view text);

// Fixed stand-ins for the Windows system colours (COLOR_WINDOW = 5 …); black for unknown indexes.
Color systemColor(unsigned index);

template <typename E>
struct EnumName {
  std::string_view name;
  E value;
};

// The value whose identifier matches `text` (case-insensitive, blanks around it allowed).
template <typename Table>
auto parseEnum(std::string_view text, const Table& names) -> std::optional<decltype(std::begin(names)->value)> {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
  for (const auto& entry : names)
    if (sameIdentifier(entry.name, text)) return entry.value;
  return std::nullopt;
}

struct SetName {
  std::string_view name;
  unsigned bit;
};

// A Delphi set: an integer bit mask ("5"), or a list of names, bracketed or not
// ("[fsBold,fsItalic]", "[]").
std::optional<unsigned> parseSet(std::string_view text, const std::vector<SetName>& names);
std::optional<unsigned> parseFontStyle(std::string_view text);   // FontStyle bits
std::optional<unsigned> parseFrameSides(std::string_view text);  // FrameSide bits

// The lines of a text property: CR LF, CR and LF all end a line; a break at the very end adds no
// empty line ("a\r\nb\r\n" is {"a", "b"}), as a Delphi string list reads its text.
std::vector<std::string> splitLines(std::string_view text);

// Text whose UTF-8 bytes were written as one 8-bit character each ("Ð\u009fÑ\u0080" for "Пр"):
// decoded when every character is below U+0100 and the bytes form valid UTF-8; nullopt otherwise
// (including for plain ASCII, which needs no decoding).
std::optional<std::string> decodeUtf8WrittenAs8Bit(std::string_view text);

}  // namespace ostrel::engine
