// Text helpers for UTF-8 strings: UTF-16 counting and cutting, Unicode case mapping,
// Windows-1251 conversion and decimal numbers. Byte codings (percent, base64, XML) are in Codec.h.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates, nothing past U+10FFFF).
bool isValidUtf8(std::string_view text);

// Number of UTF-16 code units that `text` (valid UTF-8) takes: characters beyond the BMP count two.
std::size_t utf16Length(std::string_view text);

// The longest prefix of `text` that takes at most `maxUnits` UTF-16 units. A character that
// would be split (a surrogate pair at the limit) is left out whole.
std::string_view utf16Prefix(std::string_view text, std::size_t maxUnits);

// Appends the UTF-8 bytes of one code point; surrogates and values past U+10FFFF become U+FFFD.
void appendUtf8(std::string& out, char32_t cp);

// Full Unicode upper-casing (one character may become several, as the German sharp s).
// Invalid UTF-8 sequences become U+FFFD.
std::string toUpper(std::string_view text);

// Equality after full upper-casing; ASCII-only texts take a fast path.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// `text` without the blanks and control characters (bytes up to the space) at its ends.
std::string_view trimBlanks(std::string_view text);

// Windows-1251 bytes of `text`; characters that code page lacks become '?'.
std::string toWindows1251(std::string_view text);
std::string fromWindows1251(std::string_view bytes);

// `bytes` in the character set named `charset` (any name or alias ICU knows, as "cp1251" or
// "KOI8-R") as UTF-8; bytes the set does not map are replaced by a substitute character.
// Throws std::runtime_error for a name ICU does not know.
std::string toUtf8(std::string_view bytes, std::string_view charset);

// Reads a decimal number: leading blanks, an optional sign, digits with "." as the decimal
// separator and an optional exponent, and nothing after it. Nullopt for anything else,
// including "inf", "nan", hexadecimal, an empty text and values beyond the range of a double.
std::optional<double> parseDecimal(std::string_view text);

}  // namespace ostrel
