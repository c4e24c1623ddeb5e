#include "platform/Codec.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <unordered_set>

namespace ostrel {
namespace {

TEST(Codec, Base64RoundTripsAndPadding) {
  // RFC 4648 section 10, plus bytes that use "+" and "/" and a NUL.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},   {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {std::string("\xFB\xFF\x00\x01", 4), "+/8AAQ=="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64Encode(bytes), text);
    EXPECT_EQ(base64Decode(text), bytes) << text;
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(base64Decode(base64Encode(all)), all);
  std::string out = "x=";
  appendBase64(out, "fo");
  EXPECT_EQ(out, "x=Zm8=");
}

TEST(Codec, Base64RejectsInvalidText) {
  for (const char* bad : {"Zg", "Zg=", "Zm9", "Z===", "====", "Zg==Zg==", "Zm=v", "Zm9v=", "Zm9v\n", " Zm9v", "Zm9v ",
                          "Zm-v", "Zm_v", "Zm9\x80", "Zg==\n"})
    EXPECT_EQ(base64Decode(bad), std::nullopt) << bad;
  // Line-wrapped data, when the caller allows blanks; the shape rules still hold.
  EXPECT_EQ(base64Decode(" Zm9v\r\nYmFy\t", Base64Blanks::skip), "foobar");
  EXPECT_EQ(base64Decode("Zm9 vY\nmE=", Base64Blanks::skip), "fooba");
  EXPECT_EQ(base64Decode("Zm 9", Base64Blanks::skip), std::nullopt);
  EXPECT_EQ(base64Decode("Zg=\n=Zg==", Base64Blanks::skip), std::nullopt);
}

TEST(Codec, XmlEscapingNeverWritesWhatXml10Forbids) {
  struct Case {
    std::string text;
    XmlEscape options;
    std::string expected;
  } cases[] = {
      {"a<b>&\"c\"'d'", {}, "a&lt;b&gt;&amp;&quot;c&quot;'d'"},
      {"'", {.apostrophe = true}, "&#39;"},
      {"Привет \xF0\x9F\x98\x80", {}, "Привет \xF0\x9F\x98\x80"},
      // C0 controls have no XML 1.0 form, not even as references: dropped.
      {std::string("a\x01\x08\x0B\x0C\x1F\x00z", 8), {}, "az"},
      {std::string("a\x01z"), {.blanksAsReferences = true}, "az"},
      // Tab and line ends stay, literally or as references for attribute values.
      {"a\tb\nc\rd", {}, "a\tb\nc\rd"},
      {"a\tb\nc\rd", {.blanksAsReferences = true}, "a&#9;b&#10;c&#13;d"},
      // U+FFFE and U+FFFF are not characters; U+FFFD and U+FEFF are.
      {"a\xEF\xBF\xBE\xEF\xBF\xBFz\xEF\xBF\xBD\xEF\xBB\xBF", {}, "az\xEF\xBF\xBD\xEF\xBB\xBF"},
      {"\x7F", {}, "\x7F"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeXml(c.text, c.options), c.expected) << c.text;
  EXPECT_EQ(escapeHtml("<a href='x'>&</a>"), "&lt;a href=&#39;x&#39;&gt;&amp;&lt;/a&gt;");
}

TEST(Codec, AsciiCaseInsensitiveComparison) {
  EXPECT_TRUE(iequalsAscii("Content-Type", "content-TYPE"));
  EXPECT_FALSE(iequalsAscii("Content-Type", "Content-Typ"));
  EXPECT_FALSE(iequalsAscii("[", "{"));                     // 0x5B and 0x7B differ by 0x20 but are no letters
  EXPECT_FALSE(iequalsAscii("Отчёт", "ОТЧЁТ"));             // only ASCII letters fold
  EXPECT_TRUE(istartsWithAscii("Basic dXNlcg==", "basic "));
  EXPECT_FALSE(istartsWithAscii("Bas", "basic "));
  EXPECT_EQ(toLowerAscii("GIF89a-Я"), "gif89a-Я");
  EXPECT_EQ(toUpperAscii("integer"), "INTEGER");

  // A map and a set keyed this way find a name in any case, and order "_" after letters the same
  // way for either case.
  std::map<std::string, int, IlessAscii> map{{"Alpha", 1}, {"beta", 2}};
  EXPECT_EQ(map.count("ALPHA"), 1u);
  EXPECT_EQ(map.count("Beta"), 1u);
  EXPECT_FALSE(map.emplace("BETA", 3).second);
  EXPECT_EQ(IlessAscii{}("a_", "AB"), IlessAscii{}("A_", "ab"));
  EXPECT_FALSE(IlessAscii{}("abc", "ABC"));
  EXPECT_TRUE(IlessAscii{}("ab", "ABC"));
  std::unordered_set<std::string, IhashAscii, IequalAscii> set{"X-Request-Id"};
  EXPECT_TRUE(set.contains(std::string_view("x-request-ID")));
  EXPECT_EQ(IhashAscii{}("HOST"), IhashAscii{}("host"));
}

TEST(Codec, PercentCoding) {
  struct Case {
    std::string text, encoded;
  } cases[] = {
      {"abc-_.~09", "abc-_.~09"},
      {"a b/c'я", "a%20b%2Fc%27%D1%8F"},
      {"a/../b?x", "a%2F..%2Fb%3Fx"},
      {"#[]@!$&()*+,;=:%", "%23%5B%5D%40%21%24%26%28%29%2A%2B%2C%3B%3D%3A%25"},
      {std::string("\x00\xFF", 2), "%00%FF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percentEncode(c.text), c.encoded);
    EXPECT_EQ(percentDecode(c.encoded), c.text) << c.encoded;
  }
  EXPECT_EQ(percentDecode("%d1%8f%2b"), "я+");                    // either case of hex digit
  EXPECT_EQ(percentDecode("a+b%2B"), "a+b+");
  EXPECT_EQ(percentDecode("a+b%2B", true), "a b+");               // only a literal "+" is a space
  EXPECT_EQ(percentDecode("100%", true), "100%");                  // a stray "%" stays
  EXPECT_EQ(percentDecode("%4", true), "%4");
  EXPECT_EQ(percentDecode("%zz%41%"), "%zzA%");
  EXPECT_EQ(percentDecode("%%41"), "%A");
}

}  // namespace
}  // namespace ostrel
