/*
 * Reads template property values from their text form, with blanks and tabs trimmed first.
 * Numbers, integers and booleans are handled directly. Colours in decimal, "$" hex or "cl" name
 * form all become a 32-bit TColor pattern, which fromTColor turns into a Color; system colour
 * indexes go through systemColor's fixed table. Sets match names case-insensitively against a name
 * table and OR their bits. The optional readers return nullopt instead of a partial value, and
 * decodeUtf8WrittenAs8Bit recovers UTF-8 whose bytes were stored one per character.
 */
#include "engine/TemplateValues.h"

#include "platform/Codec.h"
#include "platform/Text.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace ostrel::engine {

namespace {

// Only spaces and tabs are stripped, so "  12 \t" gives "12"; text that is all blanks gives an
// empty view.
std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Unsigned decimal or hexadecimal digits only, at most 32 bits.
std::optional<std::uint32_t> parseUnsigned(std::string_view digits, unsigned base) {
  // The length cap keeps the 64-bit accumulator from overflowing: 8 hex or 10 decimal digits stay
  // far below 2^64. No sign, prefix or blank is accepted, and empty digits give nullopt.
  if (digits.empty() || digits.size() > (base == 16 ? 8u : 10u)) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (base == 16 && lowerAscii(c) >= 'a' && lowerAscii(c) <= 'f') d = static_cast<unsigned>(lowerAscii(c) - 'a' + 10);
    else return std::nullopt;
    value = value * base + d;
  }
  // Ten decimal digits pass the length check up to 9999999999; this rejects those above 32 bits,
  // such as 4294967296.
  if (value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// TColor keeps red in the low byte, so 0x0000FF gives rgb(255, 0, 0) and 0xFF0000 gives pure blue.
constexpr Color fromTColorRgb(std::uint32_t bgr) {
  return Color::rgb(static_cast<std::uint8_t>(bgr & 0xFF), static_cast<std::uint8_t>((bgr >> 8) & 0xFF),
                    static_cast<std::uint8_t>((bgr >> 16) & 0xFF));
}

// A TColor as its 32-bit pattern: 0x00BBGGRR, 0xFF0000nn for system colours, 0x1FFFFFFF "none",
// 0x20000000 "default" (no colour of its own: read as none).
std::optional<Color> fromTColor(std::uint32_t value) {
  // Both patterns are tested before the system-colour mask, so neither is mistaken for an index.
  if (value == 0x1FFFFFFFu || value == 0x20000000u) return Color::none();
  // The low byte is passed as the index: 0xFF000005 gives systemColor(5), and indexes past its
  // table give black.
  if ((value & 0xFFFFFF00u) == 0xFF000000u) return systemColor(value & 0xFFu);
  const std::uint32_t high = value >> 24;
  // 0x01 and 0x02 in the high byte select palette matching on Windows; the RGB part stands.
  if (high <= 2) return fromTColorRgb(value & 0xFFFFFFu);
  // Any other high byte, such as 0x03000000, is not a colour this reader accepts.
  return std::nullopt;
}

struct NamedColor {
  std::string_view name;
  std::uint32_t value;  // as a TColor
};

// Searched linearly with sameIdentifier, so case does not matter. Values are TColor patterns in
// BGR order, and several names share one pattern (clTransparent and clNone, clLtGray and
// clSilver).
constexpr NamedColor kNamedColors[] = {
    {"clBlack", 0x000000}, {"clMaroon", 0x000080}, {"clGreen", 0x008000}, {"clOlive", 0x008080},
    {"clNavy", 0x800000}, {"clPurple", 0x800080}, {"clTeal", 0x808000}, {"clGray", 0x808080},
    {"clSilver", 0xC0C0C0}, {"clRed", 0x0000FF}, {"clLime", 0x00FF00}, {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000}, {"clFuchsia", 0xFF00FF}, {"clAqua", 0xFFFF00}, {"clWhite", 0xFFFFFF},
    {"clLtGray", 0xC0C0C0}, {"clDkGray", 0x808080}, {"clMoneyGreen", 0xC0DCC0}, {"clSkyBlue", 0xF0CAA6},
    {"clCream", 0xF0FBFF}, {"clMedGray", 0xA4A0A0}, {"clNone", 0x1FFFFFFF}, {"clDefault", 0x20000000},
    {"clTransparent", 0x1FFFFFFF},
    {"clScrollBar", 0xFF000000}, {"clBackground", 0xFF000001}, {"clActiveCaption", 0xFF000002},
    {"clInactiveCaption", 0xFF000003}, {"clMenu", 0xFF000004}, {"clWindow", 0xFF000005},
    {"clWindowFrame", 0xFF000006}, {"clMenuText", 0xFF000007}, {"clWindowText", 0xFF000008},
    {"clCaptionText", 0xFF000009}, {"clActiveBorder", 0xFF00000A}, {"clInactiveBorder", 0xFF00000B},
    {"clAppWorkSpace", 0xFF00000C}, {"clHighlight", 0xFF00000D}, {"clHighlightText", 0xFF00000E},
    {"clBtnFace", 0xFF00000F}, {"clBtnShadow", 0xFF000010}, {"clGrayText", 0xFF000011},
    {"clBtnText", 0xFF000012}, {"clInactiveCaptionText", 0xFF000013}, {"clBtnHighlight", 0xFF000014},
    {"cl3DDkShadow", 0xFF000015}, {"cl3DLight", 0xFF000016}, {"clInfoText", 0xFF000017},
    {"clInfoBk", 0xFF000018}, {"clHotLight", 0xFF00001A}, {"clGradientActiveCaption", 0xFF00001B},
    {"clGradientInactiveCaption", 0xFF00001C}, {"clMenuHighlight", 0xFF00001D}, {"clMenuBar", 0xFF00001E},
};

// Decodes one UTF-8 sequence at `pos`; nullopt for a malformed one.
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& pos) {
  // The caller must keep pos below text.size(). A lead byte from 0x80 to 0xBF gives n == 0 and is
  // rejected.
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (n == 0 || pos + n > text.size()) return std::nullopt;
  // The mask keeps the lead's payload bits: for n == 2 it is 0xFF >> 3 == 0x1F, for n == 3 it is
  // 0x0F, for n == 4 it is 0x07.
  char32_t cp = n == 1 ? lead : lead & (0xFF >> (n + 1));
  for (std::size_t i = 1; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[pos + i]);
    if ((c & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (c & 0x3F);
  }
  // pos moves only after a whole sequence decodes, so on failure it still points at the bad lead.
  pos += n;
  return cp;
}

const std::vector<SetName> kFontStyleNames = {
    {"fsBold", FontStyle::Bold}, {"fsItalic", FontStyle::Italic},
    {"fsUnderline", FontStyle::Underline}, {"fsStrikeOut", FontStyle::StrikeOut}};

const std::vector<SetName> kFrameSideNames = {
    {"ftLeft", FrameSide::Left}, {"ftRight", FrameSide::Right},
    {"ftTop", FrameSide::Top}, {"ftBottom", FrameSide::Bottom}};

}  // namespace

bool sameIdentifier(std::string_view a, std::string_view b) { return iequalsAscii(a, b); }

// After trimming, text longer than 64 characters is refused. The remaining digits are parsed by
// parseDecimal.
std::optional<double> parseNumber(std::string_view text) {
  text = trimmed(text);
  if (text.empty() || text.size() > 64) return std::nullopt;
  std::string copy(text);
  const std::size_t comma = copy.find(',');
  if (comma != std::string::npos) {
    // A decimal comma; with a point as well it would be a thousands separator, which the
    // designer never writes.
    if (copy.find('.') != std::string::npos || copy.find(',', comma + 1) != std::string::npos) return std::nullopt;
    // A single comma with no point becomes the decimal point: "1,5" reads as 1.5, while "1,000.5"
    // and "1,2,3" give nullopt.
    copy[comma] = '.';
  }
  return parseDecimal(copy);
}

std::optional<int> parseInteger(std::string_view text) {
  const auto number = parseNumber(text);
  // "3.0" passes because trunc leaves it unchanged, and "3.5" fails. NaN fails the trunc
  // comparison and infinities fail the range test, so the cast only sees values inside int's
  // range.
  if (!number || std::trunc(*number) != *number || *number < std::numeric_limits<int>::min() ||
      *number > std::numeric_limits<int>::max())
    return std::nullopt;
  return static_cast<int>(*number);
}

std::optional<bool> parseBoolean(std::string_view text) {
  text = trimmed(text);
  // The words are matched in any case, but the digits only exactly: "01" or " 1 x" gives nullopt.
  if (sameIdentifier(text, "True") || text == "1") return true;
  if (sameIdentifier(text, "False") || text == "0") return false;
  return std::nullopt;
}

Color systemColor(unsigned index) {
  // Classic Windows defaults, so that a template drawn with system colours looks as designed.
  static constexpr std::uint32_t kColors[] = {
      0xC8C8C8,  // 0 scroll bar
      0x000000,  // 1 desktop
      0xD1B499,  // 2 active caption
      0xDBCDBF,  // 3 inactive caption
      0xF0F0F0,  // 4 menu
      0xFFFFFF,  // 5 window
      0x646464,  // 6 window frame
      0x000000,  // 7 menu text
      0x000000,  // 8 window text
      0x000000,  // 9 caption text
      0xB4B4B4,  // 10 active border
      0xFCF7F4,  // 11 inactive border
      0xABABAB,  // 12 application workspace
      0xFF9933,  // 13 highlight
      0xFFFFFF,  // 14 highlight text
      0xF0F0F0,  // 15 button face
      0xA0A0A0,  // 16 button shadow
      0x6D6D6D,  // 17 grey text
      0x000000,  // 18 button text
      0x000000,  // 19 inactive caption text
      0xFFFFFF,  // 20 button highlight
      0x696969,  // 21 3D dark shadow
      0xE3E3E3,  // 22 3D light
      0x000000,  // 23 tooltip text
      0xE1FFFF,  // 24 tooltip background
      0x000000,  // 25 (unused)
      0xCC6600,  // 26 hot-tracked item
      0xEAD1B9,  // 27 gradient of the active caption
      0xF2E4D7,  // 28 gradient of the inactive caption
      0xFF9933,  // 29 menu highlight
      0xF0F0F0,  // 30 menu bar
  };
  // Entries are BGR like TColor, so 0xFF9933 at index 13 becomes rgb(0x33, 0x99, 0xFF); indexes
  // from 31 up give kBlack.
  if (index >= std::size(kColors)) return kBlack;
  return fromTColorRgb(kColors[index]);
}

std::optional<Color> parseColor(std::string_view text) {
  text = trimmed(text);
  if (text.empty()) return std::nullopt;
  if (text.front() == '$') {
    // At most 8 hex digits: "$FF000005" reads as 0xFF000005, system colour 5.
    const auto value = parseUnsigned(text.substr(1), 16);
    return value ? fromTColor(*value) : std::nullopt;
  }
  // Any text of three or more characters starting with "cl" is taken as a name; an unknown one
  // gives nullopt rather than being read as digits.
  if (text.size() > 2 && lowerAscii(text[0]) == 'c' && lowerAscii(text[1]) == 'l') {
    for (const auto& named : kNamedColors)
      if (sameIdentifier(named.name, text)) return fromTColor(named.value);
    return std::nullopt;
  }
  const bool negative = text.front() == '-';
  const auto magnitude = parseUnsigned(text.substr(negative || text.front() == '+' ? 1 : 0), 10);
  if (!magnitude) return std::nullopt;
  if (negative) {
    if (*magnitude > 0x80000000u) return std::nullopt;
    // Two's complement gives the same pattern as the signed TColor: "-16777211" has magnitude
    // 0x00FFFFFB, and 0u minus it is 0xFF000005. The test above allows magnitudes up to
    // 0x80000000, the most negative 32-bit value.
    return fromTColor(static_cast<std::uint32_t>(0u - *magnitude));  // the same 32-bit pattern
  }
  if (*magnitude > 0x7FFFFFFFu) return std::nullopt;  // TColor is a signed 32-bit integer
  return fromTColor(*magnitude);
}

std::optional<unsigned> parseSet(std::string_view text, const std::vector<SetName>& names) {
  text = trimmed(text);
  if (text.empty()) return std::nullopt;
  // A leading digit makes the whole text a decimal bit mask, and its bits are not checked against
  // the names.
  if (text.front() >= '0' && text.front() <= '9') {
    const auto value = parseUnsigned(text, 10);
    if (!value) return std::nullopt;
    return static_cast<unsigned>(*value);
  }
  if (text.front() == '[') {
    // "[" without a closing "]" is rejected. "[]" leaves nothing to scan and yields 0, while empty
    // text gives nullopt.
    if (text.back() != ']') return std::nullopt;
    text = text.substr(1, text.size() - 2);
  }
  unsigned bits = 0;
  while (!trimmed(text).empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = trimmed(text.substr(0, comma));
    bool known = false;
    for (const auto& n : names)
      if (sameIdentifier(n.name, item)) bits |= n.bit, known = true;
    // An empty item, as in "fsBold,,fsItalic", matches no name and fails here.
    if (!known) return std::nullopt;
    if (comma == std::string_view::npos) break;
    text = text.substr(comma + 1);
    if (trimmed(text).empty()) return std::nullopt;  // "[fsBold,]"
  }
  return bits;
}

std::optional<unsigned> parseFontStyle(std::string_view text) { return parseSet(text, kFontStyleNames); }
std::optional<unsigned> parseFrameSides(std::string_view text) { return parseSet(text, kFrameSideNames); }

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    // CR LF counts as one break: "a\r\nb" gives {"a", "b"}, while "a\n\nb" gives {"a", "", "b"}
    // and empty text gives no lines.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::optional<std::string> decodeUtf8WrittenAs8Bit(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  bool high = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto cp = nextCodePoint(text, pos);
    // Each character must fit one byte: U+00C3 U+00A9 becomes bytes C3 A9, which is "é".
    if (!cp || *cp > 0xFF) return std::nullopt;
    high = high || *cp >= 0x80;
    bytes.push_back(static_cast<char>(*cp));
  }
  // Text without any character from U+0080 up is pure ASCII and is refused, as are byte sequences
  // that do not form valid UTF-8.
  if (!high || !isValidUtf8(bytes)) return std::nullopt;
  return bytes;
}

}  // namespace ostrel::engine
