// The one reading of format texts that display formats and spreadsheet cells share.
#include "engine/DisplayFormat.h"
#include "engine/FormatPicture.h"

#include <gtest/gtest.h>

namespace ostrel::engine {
namespace {

TEST(FormatPicture, NumberPictureSections) {
  struct Case {
    const char* picture;
    std::size_t sections;
    int intPlaceholders, minIntDigits, fracPlaceholders, minFracDigits;
    bool grouping, exponent;
    const char* prefix;
    const char* suffix;
  } cases[] = {
      {"#,##0.00", 1, 4, 1, 2, 2, true, false, "", ""},
      {"0.0##", 1, 1, 1, 3, 1, false, false, "", ""},
      {"'Итого: '# ##0.00 'руб.'", 1, 4, 1, 2, 2, false, false, "Итого: ", "  руб."},
      {"0.00E+00", 1, 1, 1, 2, 2, false, true, "", ""},
      {"0.00 руб.;(0.00);'ноль'", 3, 1, 1, 2, 2, false, false, "", " руб."},
      {"'a;b'0", 1, 1, 1, 0, 0, false, false, "a;b", ""},  // a quoted ";" splits nothing
      {"'руб.'", 1, 0, 0, 0, 0, false, false, "руб.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picture);
    const NumberPicture p = parseNumberPicture(c.picture);
    ASSERT_EQ(p.sections.size(), c.sections);
    const NumberSection& s = p.sections[0];
    EXPECT_EQ(s.intPlaceholders, c.intPlaceholders);
    EXPECT_EQ(s.minIntDigits, c.minIntDigits);
    EXPECT_EQ(s.fracPlaceholders, c.fracPlaceholders);
    EXPECT_EQ(s.minFracDigits, c.minFracDigits);
    EXPECT_EQ(s.grouping, c.grouping);
    EXPECT_EQ(s.exponent >= 0, c.exponent);
    EXPECT_EQ(s.prefix(), c.prefix);
    EXPECT_EQ(s.suffix(), c.suffix);
  }
  EXPECT_TRUE(parseNumberPicture("").sections.empty());
}

TEST(FormatPicture, DatePatternTokens) {
  using K = DateToken::Kind;
  struct Case {
    const char* pattern;
    std::vector<K> kinds;
  } cases[] = {
      {"dd.mm.yyyy", {K::Day, K::Literal, K::Month, K::Literal, K::Year}},
      {"hh:mm", {K::Hour, K::TimeSeparator, K::Minute}},  // "m" after an hour is minutes, across ":"
      {"mm hh", {K::Month, K::Literal, K::Hour}},
      {"d/m/yy t", {K::Day, K::DateSeparator, K::Month, K::DateSeparator, K::Year, K::Literal, K::Time}},
      {"h:nn AM/PM", {K::Hour, K::TimeSeparator, K::Minute, K::Literal, K::AmPm}},
      {"'d' c", {K::Literal, K::DateTime}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::vector<K> kinds;
    for (const DateToken& t : parseDatePicture(c.pattern).tokens) kinds.push_back(t.kind);
    EXPECT_EQ(kinds, c.kinds);
  }
  EXPECT_TRUE(parseDatePicture("h AM/PM").twelveHour);
  EXPECT_FALSE(parseDatePicture("hh 'am/pm'").twelveHour);
  const DatePicture genitive = parseDatePicture("d mmmm");
  EXPECT_TRUE(genitive.tokens.back().genitive);
  EXPECT_FALSE(parseDatePicture("mmmm yyyy").tokens.front().genitive);
}

TEST(FormatPicture, ValueFormatsAndTheirDisplay) {
  FormatSettings fs;
  fs.decimalSeparator = '.';
  fs.dateSeparator = '.';
  const NumberFormat nf{'.', ' '};
  struct Case {
    const char* format;
    ValueFormat::Kind kind;
    Value value;
    const char* shown;
  } cases[] = {
      {"n%2,2f", ValueFormat::Kind::Number, Value(1.5), "1,50"},  // the comma names the separator
      {"n%2.2n", ValueFormat::Kind::Number, Value(1234.5), "1 234.50"},
      {"n#,##0.0", ValueFormat::Kind::Number, Value(-1234.56), "-1 234.6"},
      {"ddd.mm.yyyy", ValueFormat::Kind::DateTime, Value(DateTime{46082}), "01.03.2026"},
      {"bнет,да", ValueFormat::Kind::Boolean, Value(true), "да"},
      {"x", ValueFormat::Kind::Other, Value(2.0), "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const auto f = parseValueFormat(c.format);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->text, c.format);
    EXPECT_EQ(f->kind, c.kind);
    EXPECT_EQ(applyValueFormat(c.value, *f, nf, fs), c.shown);
    EXPECT_EQ(applyInlineFormat(c.value, c.format, nf, fs), c.shown);
  }
  EXPECT_EQ(parseValueFormat(""), nullptr);
  // A repeated format is parsed once and shared; another one is not mixed up with it.
  const auto a = parseValueFormat("n0.00"), b = parseValueFormat("n0.00"), c = parseValueFormat("n0.0");
  EXPECT_EQ(a, b);
  EXPECT_EQ(c->picture.sections.at(0).fracPlaceholders, 1);
  EXPECT_EQ(parseValueFormat("n0.00")->picture.sections.at(0).fracPlaceholders, 2);
  // The columns of a row take turns: each format is still parsed once, not once per text.
  const auto number = parseValueFormat("n#,##0.00"), date = parseValueFormat("ddd.mm.yyyy");
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(parseValueFormat("n#,##0.00"), number);
    EXPECT_EQ(parseValueFormat("ddd.mm.yyyy"), date);
    EXPECT_EQ(parseValueFormat("n0.00"), a);
  }
}

}  // namespace
}  // namespace ostrel::engine
