/*
 * Tests for the template value parsers, the extraction of embedded pictures and the conversion of
 * RTF to plain text, mostly as tables of input text and expected result checked row by row. The
 * picture tests build small BMP, PNG, JPEG, EMF and WMF byte strings with the little- and
 * big-endian helpers, add a class-name prefix and trailing bytes, and expect findImage to cut out
 * exactly the image. readPictureData writes to one shared ReportLog, so the order of its calls
 * fixes the order of the expected log lines.
 */
#include "engine/PictureData.h"
#include "engine/RtfText.h"
#include "engine/TemplateValues.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::engine {
namespace {

// Comma and dot are both accepted as the decimal mark, but a string with both, or with two commas,
// is expected to fail rather than be read as grouped digits; outer spaces are trimmed, while a
// unit suffix or "nan" fails.
TEST(TemplateValues, Numbers) {
  struct Case {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"18.89765", 18.89765}, {"18,89765", 18.89765}, {" -3,5 ", -3.5}, {"0", 0.0}, {"1e3", 1000.0},
      {"1,234.5", std::nullopt} /* never a thousands separator */, {"1,2,3", std::nullopt},
      {"", std::nullopt}, {"abc", std::nullopt}, {"12px", std::nullopt}, {"nan", std::nullopt},
  };
  // Streaming the input after the check makes a failing row name its own text.
  for (const auto& c : cases) EXPECT_EQ(parseNumber(c.text), c.value) << c.text;

  struct IntCase {
    const char* text;
    // "3,0" is accepted because its fraction is zero, "3.5" is rejected as non-integral, and
    // "99999999999" is rejected because it lies beyond the range of int.
    std::optional<int> value;
  } ints[] = {{"3", 3}, {"-2", -2}, {"3,0", 3}, {"3.5", std::nullopt}, {"99999999999", std::nullopt}, {"x", std::nullopt}};
  for (const auto& c : ints) EXPECT_EQ(parseInteger(c.text), c.value) << c.text;
}

// Only true and false in any letter case, or 1 and 0, are accepted after trimming; "yes" and "2"
// give no value.
TEST(TemplateValues, Booleans) {
  struct Case {
    const char* text;
    std::optional<bool> value;
  } cases[] = {
      {"True", true}, {"TRUE", true}, {"true", true}, {"1", true}, {" False ", false}, {"false", false},
      {"0", false}, {"yes", std::nullopt}, {"2", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseBoolean(c.text), c.value) << c.text;
}

// Worked values: 65280 is 0x00FF00, the middle byte, so green; 16711680 is 0x00FF0000, so blue.
// -16777211 is 0xFF000005, the same bits as "$FF000005". Beyond 32 bits, as with nine hex digits,
// or an unknown name or the '#' prefix, gives no value.
TEST(TemplateValues, Colours) {
  struct Case {
    const char* text;
    std::optional<Color> color;
  } cases[] = {
      // TColor is 0x00BBGGRR: the low byte is red.
      {"255", Color::rgb(255, 0, 0)}, {"65280", Color::rgb(0, 255, 0)}, {"16711680", Color::rgb(0, 0, 255)},
      {"0", kBlack}, {"16777215", kWhite}, {"$00FF0000", Color::rgb(0, 0, 255)}, {"$0000ff", Color::rgb(255, 0, 0)},
      {"536870911", Color::none()}, {"$1FFFFFFF", Color::none()}, {"clNone", Color::none()},
      {"clDefault", Color::none()},
      {"clRed", Color::rgb(255, 0, 0)}, {"clMaroon", Color::rgb(128, 0, 0)}, {"clNavy", Color::rgb(0, 0, 128)},
      {"clTeal", Color::rgb(0, 128, 128)}, {"CLSILVER", Color::rgb(192, 192, 192)}, {"clAqua", Color::rgb(0, 255, 255)},
      // System colours: 0xFF0000nn, written as negative decimals.
      {"-16777211", kWhite} /* window */, {"-16777208", kBlack} /* window text */,
      {"-16777201", Color::rgb(240, 240, 240)} /* button face */, {"clBtnFace", Color::rgb(240, 240, 240)},
      {"clWindow", kWhite}, {"$FF000005", kWhite}, {"-16777100", kBlack} /* unknown index */,
      {"33554687", Color::rgb(255, 0, 0)} /* palette-relative 0x020000FF */,
      {"-1", std::nullopt}, {"1000000000", std::nullopt}, {"4294967295", std::nullopt},
      {"clPink", std::nullopt}, {"#FF0000", std::nullopt}, {"$", std::nullopt}, {"", std::nullopt},
      {"$123456789", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseColor(c.text), c.color) << c.text;
}

// Names match whole and in any letter case after trimming; "Center" without its prefix does not
// match.
TEST(TemplateValues, Enumerations) {
  enum class Align { Left, Center };
  constexpr EnumName<Align> names[] = {{"haLeft", Align::Left}, {"haCenter", Align::Center}};
  EXPECT_EQ(parseEnum("haCenter", names), Align::Center);
  EXPECT_EQ(parseEnum(" HACENTER ", names), Align::Center);
  EXPECT_EQ(parseEnum("haMiddle", names), std::nullopt);
  EXPECT_EQ(parseEnum("Center", names), std::nullopt);
  EXPECT_EQ(parseEnum("", names), std::nullopt);
}

// Each row goes to both set parsers. A bare decimal mask such as 5 is accepted by both, while
// names only work in the parser they belong to: fsBold and fsItalic give 3, ftLeft and ftTop give
// 5. A trailing comma, a missing bracket, an unknown member or a negative number fails.
TEST(TemplateValues, Sets) {
  struct Case {
    const char* text;
    std::optional<unsigned> fontStyle, frameSides;
  } cases[] = {
      {"0", 0u, 0u}, {"5", 5u, 5u}, {"15", 15u, 15u}, {"[]", 0u, 0u},
      {"[fsBold,fsItalic]", 3u, std::nullopt}, {"[fsUnderline, fsStrikeOut]", 12u, std::nullopt},
      {"fsBold", 1u, std::nullopt}, {"[FSBOLD]", 1u, std::nullopt},
      {"[ftLeft,ftTop]", std::nullopt, 5u}, {"[ftLeft,ftRight,ftTop,ftBottom]", std::nullopt, 15u},
      {"[fsBold,]", std::nullopt, std::nullopt}, {"[fsBold", std::nullopt, std::nullopt},
      {"[fsHeavy]", std::nullopt, std::nullopt}, {"-1", std::nullopt, std::nullopt}, {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseFontStyle(c.text), c.fontStyle) << c.text;
    EXPECT_EQ(parseFrameSides(c.text), c.frameSides) << c.text;
  }
}

// "\r\n", a lone "\r" and a lone "\n" each end a line, and a final terminator adds no empty line.
// Trace "a\n\r\nb\r": "\n" ends "a", "\r\n" ends an empty line, and "\r" ends "b".
TEST(TemplateValues, Lines) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char* text;
    Lines lines;
  } cases[] = {
      {"", {}}, {"a", {"a"}}, {"a\r\nb", {"a", "b"}}, {"a\rb\nc", {"a", "b", "c"}}, {"a\r\n", {"a"}},
      {"a\r\n\r\nb", {"a", "", "b"}}, {"\n", {""}}, {"a\n\r\nb\r", {"a", "", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitLines(c.text), c.lines) << c.text;
}

// Worked case: the bytes C3 90 are the UTF-8 form of U+00D0. Taking each decoded character as one
// byte gives D0 9F D1 80, the UTF-8 form of "Пр". "café" fails because the byte E9 alone is not
// UTF-8.
TEST(TemplateValues, Utf8WrittenAs8BitCharacters) {
  struct Case {
    const char* text;
    std::optional<std::string> decoded;
  } cases[] = {
      {"\xC3\x90\xC2\x9F\xC3\x91\xC2\x80", "Пр"},  // U+00D0 U+009F U+00D1 U+0080
      {"abc", std::nullopt},                        // plain ASCII needs nothing
      {"Привет", std::nullopt},                     // characters beyond U+00FF: already decoded
      {"caf\xC3\xA9", std::nullopt},                // "café" as it is: 0xE9 alone is no UTF-8
      {"\xFF", std::nullopt},                       // not UTF-8 at all
  };
  for (const auto& c : cases) EXPECT_EQ(decodeUtf8WrittenAs8Bit(c.text), c.decoded) << c.text;
}

// ---------------------------------------------------------------------------------------------
// Embedded pictures

std::string le32(std::uint32_t v) {
  // Least significant byte first, as the BMP, EMF and WMF headers below need; be32 gives the
  // big-endian lengths of PNG chunks.
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
          static_cast<char>(v >> 24)};
}
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 8) & 0xFF),
          static_cast<char>(v & 0xFF)};
}

// A 1x1 24-bit bitmap: the 14-byte file header and 40-byte info header put the pixels at offset
// 54, and one pixel row padded to 4 bytes makes 58. That is the default size field; a test passes
// 0 instead.
std::string bmp(std::uint32_t sizeField = 58) {
  std::string dib = le32(40) + le32(1) + le32(1) + std::string("\x01\x00\x18\x00", 4) + le32(0) + le32(4) +
                    le32(2835) + le32(2835) + le32(0) + le32(0);
  return "BM" + le32(sizeField) + le32(0) + le32(54) + dib + std::string("\x00\x00\xFF\x00", 4);
}
std::string png() {
  // Each chunk is a big-endian length, the type, the data and a 4-byte CRC written as zero.
  auto chunk = [](const char* type, const std::string& data) { return be32(static_cast<std::uint32_t>(data.size())) + type + data + le32(0); };
  return std::string("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", std::string(13, '\1')) + chunk("IDAT", "xyz") + chunk("IEND", "");
}
// Traced, the 22 bytes hold a second start/end marker pair before " thumb" and a last FF D9 after
// it, so a cut at the first end marker would be too short.
std::string jpeg() { return std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\xFF\xD8\xFF\xD9 thumb\xFF\xD9", 22); }
std::string emf() {
  // The " EMF" signature lands at offset 40 after the type, the record size and 32 zero bytes. The
  // last field gives 120 as the total size, and the resize makes the string exactly that long.
  std::string header = le32(1) + le32(108) + std::string(32, '\0') + " EMF" + le32(0x10000) + le32(120);
  header.resize(120, '\0');
  return header;
}
std::string wmf() {
  // A 22-byte placeable header: the key, then 18 zero bytes.
  std::string placeable = le32(0x9AC6CDD7) + std::string(18, '\0');
  // The 15-word size means 30 bytes, which is exactly 6 + 4 + 20, so nothing of the trailer
  // belongs to the image.
  std::string meta = std::string("\x01\x00\x09\x00\x00\x03", 6) + le32(15) + std::string(20, '\0');  // 15 words
  return placeable + meta;
}
// Two uppercase digits per byte, high nibble first, the text form readPictureData takes.
std::string toHex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

// Either letter case is accepted, and spaces and line breaks between pairs are skipped. An odd
// digit count or a non-hex character fails, while empty input decodes to an empty string, not to
// no value.
TEST(PictureData, Hex) {
  EXPECT_EQ(decodeHex("07546869"), std::string("\x07Thi"));
  EXPECT_EQ(decodeHex("0a0B\r\n 0c"), std::string("\x0A\x0B\x0C"));
  EXPECT_EQ(decodeHex(""), std::string());
  EXPECT_EQ(decodeHex("0A0"), std::nullopt);
  EXPECT_EQ(decodeHex("0G"), std::nullopt);
}

// Each input starts with a length byte and the class name (7 for "TBitmap"), then a size or other
// bytes for some classes. The expected image never includes that prefix or the trailer. Input
// without a recognised image is returned whole as Unknown, and empty input is None.
TEST(PictureData, FindsTheImageBySignature) {
  const std::string trailer("\x00\x00\x01", 3);  // property bytes that may follow the image
  struct Case {
    const char* what;
    std::string bytes;
    ImageFormat format;
    std::string image;
  } cases[] = {
      {"bitmap after its class name and size", "\x07TBitmap" + le32(58) + bmp() + trailer, ImageFormat::Bmp, bmp()},
      {"bitmap with a 0 size field runs to the end", "\x07TBitmap" + bmp(0), ImageFormat::Bmp, bmp(0)},
      {"PNG cut after IEND", std::string("\x09TPngImage\x00\x01", 12) + png() + trailer, ImageFormat::Png, png()},
      {"JPEG cut after its last end marker", "\x0ATJPEGImage" + le32(24) + jpeg() + trailer, ImageFormat::Jpeg, jpeg()},
      {"GIF to the end", "\x09TGIFImage" + std::string("GIF89a\x01\x00;", 9), ImageFormat::Gif, std::string("GIF89a\x01\x00;", 9)},
      {"EMF by its record size", "\x09TMetafile" + emf() + trailer, ImageFormat::Emf, emf()},
      {"placeable WMF by its word count", "\x09TMetafile" + wmf() + trailer, ImageFormat::Wmf, wmf()},
      {"no signature", "\x05TFoo\x01\x02", ImageFormat::Unknown, "\x05TFoo\x01\x02"},
      {"\"BM\" without a bitmap header", "BMxx" + std::string(20, '\0'), ImageFormat::Unknown, "BMxx" + std::string(20, '\0')},
      {"nothing", "", ImageFormat::None, ""},
  };
  for (const auto& c : cases) {
    const EmbeddedImage found = findImage(c.bytes);
    EXPECT_EQ(found.format, c.format) << c.what;
    EXPECT_EQ(found.bytes, c.image) << c.what;
  }
}

// The first call decodes a valid bitmap and logs nothing. "0754Z" fails as hex, so it gives None,
// and "0102" decodes but matches no signature, so it gives Unknown; each failure is logged with
// its name.
TEST(PictureData, UnreadableHexIsLogged) {
  ReportLog log;
  EXPECT_EQ(readPictureData(toHex("\x07TBitmap" + le32(58) + bmp()), log, "Picture1").format, ImageFormat::Bmp);
  EXPECT_EQ(readPictureData("0754Z", log, "Picture1").format, ImageFormat::None);
  EXPECT_EQ(readPictureData("0102", log, "Picture2").format, ImageFormat::Unknown);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Skipped unreadable picture data of Picture1: not hexadecimal",
                                                   "Embedded picture of Picture2 is in no known image format"}));
}

// ---------------------------------------------------------------------------------------------
// Rich text

TEST(TemplateRtf, PlainText) {
  struct Case {
    const char* rtf;
    const char* text;
  } cases[] = {
      {R"({\rtf1\ansi Hello\par World})", "Hello\nWorld"},
      {R"({\rtf1\ansi\ansicpg1251{\fonttbl{\f0 Arial;}}{\colortbl;\red0\green0\blue0;}\f0\'cf\'f0\'e8\'e2\'e5\'f2\par})",
       "Привет\n"},
      {R"({\rtf1\ansi\uc1 a\u8212?b\u-4064?c})", "a—b\uF020c"},
      {R"({\rtf1 \{braces\}\\ and\tab tab})", "{braces}\\ and\ttab"},
      {R"({\rtf1{\*\generator Riched20;}{\info{\author x}}text})", "text"},
      {R"({\rtf1\ansi caf\'e9})", "café"},
      {R"({\rtf1 unclosed {group)", "unclosed group"},
      {R"({\rtf1\bin3 abcdef})", "def"},
  };
  for (const auto& c : cases) EXPECT_EQ(rtfToPlainText(c.rtf), c.text) << c.rtf;
}

TEST(TemplateRtf, DeepNestingIsHarmless) {
  // A hundred thousand nested groups must still yield only the inner word.
  const std::string rtf = "{\\rtf1 " + std::string(100000, '{') + "deep" + std::string(100000, '}') + "}";
  EXPECT_EQ(rtfToPlainText(rtf), "deep");
}

}  // namespace
}  // namespace ostrel::engine
