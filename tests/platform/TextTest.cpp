#include "platform/Json.h"
#include "platform/Text.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <optional>

namespace ostrel {
namespace {

TEST(Text, Utf16CountingAndCutting) {
  // "я" is 2 UTF-8 bytes and 1 unit; the emoji is 4 bytes and a surrogate pair.
  const std::string mixed = "aя\xF0\x9F\x98\x80" "b";
  EXPECT_EQ(utf16Length(""), 0u);
  EXPECT_EQ(utf16Length(mixed), 5u);
  struct Case {
    std::size_t units;
    std::string expected;
  } cases[] = {
      {0, ""}, {1, "a"}, {2, "aя"}, {3, "aя"} /* never half a pair */, {4, "aя\xF0\x9F\x98\x80"}, {9, mixed},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16Prefix(mixed, c.units), c.expected) << c.units;
}

TEST(Text, Utf8Validation) {
  EXPECT_TRUE(isValidUtf8("Привет, мир \xF0\x9F\x98\x80"));
  for (const char* bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xD0", "\x80", "a\xFF"})
    EXPECT_FALSE(isValidUtf8(bad)) << bad;
}

TEST(Text, UnicodeCaseFolding) {
  EXPECT_EQ(toUpper("report_Id"), "REPORT_ID");
  EXPECT_EQ(toUpper("дата отчёта"), "ДАТА ОТЧЁТА");
  EXPECT_EQ(toUpper("straße"), "STRASSE");
  EXPECT_TRUE(equalsIgnoreCase("Dset_Parameters", "DSET_PARAMETERS"));
  EXPECT_TRUE(equalsIgnoreCase("Отчёт", "ОТЧЁТ"));
  EXPECT_FALSE(equalsIgnoreCase("Отчёт", "Отчет"));
  EXPECT_FALSE(equalsIgnoreCase("abc", "abcd"));
}

TEST(Text, Windows1251) {
  EXPECT_EQ(toWindows1251("Ая"), "\xC0\xFF");
  EXPECT_EQ(toWindows1251("ё€"), "\xB8\x88");
  EXPECT_EQ(toWindows1251("日"), "?");  // not in the code page
  EXPECT_EQ(fromWindows1251("\xCF\xF0\xE8\xE2\xE5\xF2"), "Привет");
}

TEST(Text, DecimalNumbers) {
  struct Case {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"12.5", 12.5}, {"  -3", -3.0}, {"+4", 4.0}, {"1e3", 1000.0}, {"2.5E-1", 0.25}, {".5", 0.5}, {"5.", 5.0},
      {"12,5", std::nullopt}, {"12.5 ", std::nullopt}, {"", std::nullopt}, {"-", std::nullopt},
      {"inf", std::nullopt}, {"nan", std::nullopt}, {"0x10", std::nullopt}, {"1e", std::nullopt},
      {"1e999", std::nullopt}, {"abc", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseDecimal(c.text), c.value) << c.text;
}

TEST(Json, WriterEscapesEverythingBeyondAscii) {
  const auto v = boost::json::parse(R"({"name":"Иван \"И\"\n","emoji":"😀","n":[1,-2,12.5,1e3,true,null]})");
  EXPECT_EQ(writeJson(v),
            R"({"name":"\u0418\u0432\u0430\u043d \"\u0418\"\n","emoji":"\ud83d\ude00","n":[1,-2,12.5,1000,true,null]})");
  EXPECT_EQ(writeJson(v, JsonStyle{.asciiOnly = false}),
            R"({"name":"Иван \"И\"\n","emoji":"😀","n":[1,-2,12.5,1000,true,null]})");
  EXPECT_EQ(writeJson(boost::json::value("\x01")), R"("\u0001")");
  // The writer's output reads back as the same value.
  EXPECT_EQ(writeJson(boost::json::parse(writeJson(v))), writeJson(v));
}

TEST(Json, WriterRefusesInvalidUtf8) {
  EXPECT_THROW(writeJson(boost::json::value("a\xFF")), std::invalid_argument);
  boost::json::object o;
  o["\xC0"] = 1;
  EXPECT_THROW(writeJson(o), std::invalid_argument);
}

TEST(Json, CellText) {
  EXPECT_EQ(jsonCellText(boost::json::parse(R"("text")")), "text");
  EXPECT_EQ(jsonCellText(boost::json::parse("null")), "null");
  EXPECT_EQ(jsonCellText(boost::json::parse("12")), "12");
  EXPECT_EQ(jsonCellText(boost::json::parse("0.1")), "0.1");
  EXPECT_EQ(jsonCellText(boost::json::parse("false")), "false");
  EXPECT_EQ(jsonCellText(boost::json::parse(R"({"a":["я"]})")), R"({"a":["я"]})");
}

}  // namespace
}  // namespace ostrel
