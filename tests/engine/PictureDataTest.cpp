// What a picture's data field may hold: the image itself in one of several spellings, or the
// name of a linked file.
#include "engine/PictureData.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel::engine {
namespace {

// A GIF header is enough for the image to be found by its signature. 15 bytes: their hex is
// not also read as base64 (30 digits are no multiple of four), which would come first.
const std::string kGif("GIF89a\x01\x00\x01\x00\x00\x00\x00\x00;", 15);

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) out += digits[c >> 4], out += digits[c & 15];
  return out;
}

TEST(PictureFromField, ImagesInEverySpellingElseAFileName) {
  struct Case {
    const char* name;
    std::string text;
    ImageFormat format;    // of the image found in the text
    const char* fileName;  // null: not a file name
  } const cases[] = {
      {"raw bytes", kGif, ImageFormat::Gif, nullptr},
      {"base64", "R0lGODlhAQABAAAAAAA7", ImageFormat::Gif, nullptr},
      {"base64 over lines", "R0lGODlh\r\nAQABAAAA AAA7", ImageFormat::Gif, nullptr},
      {"data URL", "data:image/gif;base64,R0lGODlhAQABAAAAAAA7", ImageFormat::Gif, nullptr},
      {"hex", hex(kGif), ImageFormat::Gif, nullptr},
      {"file name", "  logos/first.png ", ImageFormat::None, "logos/first.png"},
      {"short hex is a name", "abcd", ImageFormat::Unknown, "abcd"},  // two bytes of no image
      {"data URL without base64", "data:image/gif,GIF89a", ImageFormat::None, "data:image/gif,GIF89a"},
      {"text over lines", "not\nan image", ImageFormat::None, nullptr},
      {"long text", std::string(1100, 'x'), ImageFormat::Unknown, nullptr},  // base64 of no image
  };
  for (const Case& c : cases) {
    const FieldPicture p = pictureFromField(c.text);
    EXPECT_EQ(p.image.format, c.format) << c.name;
    if (c.format == ImageFormat::Gif) {
      EXPECT_EQ(p.image.bytes, kGif) << c.name;
    }
    ASSERT_EQ(p.fileName.has_value(), c.fileName != nullptr) << c.name;
    if (c.fileName) {
      EXPECT_EQ(*p.fileName, c.fileName) << c.name;
    }
  }
}

TEST(DecodeBase64, OnlyBase64Characters) {
  EXPECT_EQ(decodeBase64("aGVsbG8gd29ybGQ="), std::string("hello world"));
  EXPECT_EQ(decodeBase64("aGVs bG8g\nd29y bGQ="), std::string("hello world"));
  EXPECT_EQ(decodeBase64("aGVsbG8gd29ybGQ"), std::nullopt) << "not a multiple of four";
  EXPECT_EQ(decodeBase64("aGVsbG8*d29ybGQ="), std::nullopt);
  EXPECT_EQ(decodeBase64("data:text/plain,aGVsbG8gd29ybGQ="), std::nullopt) << "a data URL that is not base64";
}

}  // namespace
}  // namespace ostrel::engine
