#include "tasks/MD5.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace ostrel::testing {
namespace {

// "ABC...XYZABC..." of the given length.
std::string letters(std::size_t length) {
  std::string text(length, ' ');
  for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('A' + i % 26);
  return text;
}

std::string lowerHex(const Md5::Digest& digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (auto byte : digest) {
    hex += digits[byte >> 4];
    hex += digits[byte & 0x0f];
  }
  return hex;
}

TEST(Md5, Rfc1321TestSuite) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(md5Hex(c.input, false), c.expected) << '"' << c.input << '"';
}

TEST(Md5, HexIsUpperCaseByDefault) {
  EXPECT_EQ(md5Hex("abc"), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(md5Hex("abc", true), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(md5Hex("abc", false), "900150983cd24fb0d6963f7d28e17f72");
}

// Lengths around where the padding spills into a second block; expected values from md5sum.
TEST(Md5, PaddingBoundariesOneShotAndByteByByte) {
  struct Case {
    std::size_t length;
    const char* expected;
  } cases[] = {
      {55, "bdf2ee53fac2a42e4692411a8ffcd4e2"}, {56, "ca240139f53edd0770b4a912d4789bba"},
      {63, "d431e699bf5b185ebd51ba55f6f70f6b"}, {64, "cebf5ced0a0d39bfedab859f9445f6ca"},
      {65, "87cfcba5552aec628395040269d59a83"},
  };
  for (const auto& c : cases) {
    const std::string text = letters(c.length);
    EXPECT_EQ(md5Hex(text, false), c.expected) << c.length;
    Md5 md5;
    for (char ch : text) md5.update(&ch, 1);
    EXPECT_EQ(lowerHex(md5.digest()), c.expected) << c.length;
  }
}

TEST(Md5, EverySplitOfOneInputGivesTheSameDigest) {
  const std::string text = letters(130);
  const std::string_view view = text;
  ASSERT_EQ(md5Hex(text, false), "f35aef6e82c1d14a02bb1616a7d898f1");
  for (std::size_t split = 0; split <= view.size(); ++split) {
    Md5 md5;
    md5.update(view.substr(0, split));
    md5.update(view.substr(split));
    EXPECT_EQ(lowerHex(md5.digest()), "f35aef6e82c1d14a02bb1616a7d898f1") << split;
  }
}

TEST(Md5, DigestResetsForTheNextMessage) {
  Md5 md5;
  md5.update("message digest");
  md5.digest();
  md5.update(nullptr, 0);
  md5.update("abc");
  EXPECT_EQ(lowerHex(md5.digest()), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
}  // namespace ostrel::testing
