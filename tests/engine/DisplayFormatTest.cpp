#include "engine/DisplayFormat.h"

#include <gtest/gtest.h>

namespace ostrel::engine {
namespace {

const NumberFormat kDot{'.', ' '};      // "1 234.50"
const NumberFormat kComma{',', ' '};    // "1 234,50"
const NumberFormat kUs{'.', ','};       // "1,234.50"
const NumberFormat kNoGroup{'.', '\0'};  // "1234.50"

DateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return encodeDateTime({y, mo, d, h, mi, s, ms}).value();
}

TEST(DisplayFormat, FormatFloatPictures) {
  struct Case {
    const char* picture;
    double value;
    const char* expected;
    const NumberFormat* nf = &kDot;
  } cases[] = {
      // Thousands separators and fixed decimals.
      {"#,##0.00", 1234567.891, "1 234 567.89"},
      {"#,##0.00", 0, "0.00"},
      {"#,##0.00", -1234.5, "-1 234.50"},
      {"#,##0.00", 999.995, "1 000.00"},
      {"#,##0.00", 1234.5, "1 234,50", &kComma},
      {"#,##0", 1234567, "1,234,567", &kUs},
      {"#,##0", 1234567, "1234567", &kNoGroup},
      {"0.000", 3.14159, "3.142"},
      {"0.000", -0.0004, "0.000"},
      {"00000", 42, "00042"},
      {"#", 1234, "1234"},
      // '#' prints only significant digits; nothing at all for zero.
      {"#.##", 12.345, "12.35"},
      {"#.##", 3, "3"},
      {"#.##", 0.5, ".5"},
      {"#.##", 0, ""},
      // Half away from zero, on the decimal digits as written.
      {"0.00", 0.005, "0.01"},
      {"0.00", -0.005, "-0.01"},
      {"0.00", 1.005, "1.01"},
      {"0.00", 2.675, "2.68"},
      {"0", 2.5, "3"},
      {"0", -2.5, "-3"},
      // Sections: positive;negative;zero; an empty section falls back to the first.
      {"0.00;(0.00)", -5, "(5.00)"},
      {"0.00;(0.00)", 5, "5.00"},
      {"0.00;(0.00);'zero'", 0, "zero"},
      {"0.00;(0.00);'zero'", 0.001, "zero"},
      {"0.00;;'-'", -3, "-3.00"},
      {"0.00;;'-'", 0, "-"},
      // Literals, quoted or not; a literal among the integer digits only after a digit.
      {"0.00 'руб.'", 5, "5.00 руб."},
      {"0.00 руб.", 5, "5.00 руб."},
      {"\"$\"#,##0.00", 12, "$12.00"},
      {"# ##0", 5, "5"},
      {"# ##0", 1234567, "1234 567"},
      // Scientific.
      {"0.00E+00", 1234.5, "1.23E+03"},
      {"0.00E+00", 0.000123, "1.23E-04"},
      {"0.00e+00", 1234.5, "1.23e+03"},
      {"0.0E-0", 12345, "1.2E4"},
      // The general form: empty picture, or a number too large for the picture.
      {"", 1234.5, "1234.5"},
      {"", 0.1 + 0.2, "0.3"},
      {"", 2.5, "2,5", &kComma},
      {"0.00", 1e20, "1E20"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatFloat(c.picture, c.value, *c.nf), c.expected) << c.picture << " / " << c.value;
  }
}

TEST(DisplayFormat, FormatStrings) {
  using A = std::vector<FormatArg>;
  struct Case {
    const char* format;
    A args;
    const char* expected;
    const NumberFormat* nf = &kDot;
  } cases[] = {
      {"%2.2f", {{3.14159}}, "3.14"},
      {"%2.2f", {{1234.5}}, "1234.50"},
      {"%.2f", {{-0.001}}, "0.00"},
      {"%.2f", {{1.005}}, "1.01"},
      {"%f", {{2LL}}, "2.00"},
      {"%.2f", {{1.5}}, "1,50", &kComma},
      {"%2.2n", {{1234567.891}}, "1 234 567.89"},
      {"%n", {{-1234.5}}, "-1 234.50"},
      {"%.0n", {{1234.5}}, "1 235"},
      {"%m", {{1234.5}}, "1 234.50"},
      {"%g", {{1234.5}}, "1234.5"},
      {"%g", {{0.1}}, "0.1"},
      {"%g", {{1e20}}, "1E20"},
      {"%.3g", {{1234.5}}, "1.23E3"},
      {"%e", {{1234.5}}, "1.23450000000000E+003"},
      {"%.3e", {{-0.0012345}}, "-1.23E-003"},
      {"%d", {{42LL}}, "42"},
      {"%d", {{-42LL}}, "-42"},
      {"%d", {{5.0}}, "5"},
      {"%.5d", {{42LL}}, "00042"},
      {"%5d", {{42LL}}, "   42"},
      {"%-5d|", {{42LL}}, "42   |"},
      {"%D", {{7LL}}, "7"},
      {"%u", {{42LL}}, "42"},
      {"%x", {{255LL}}, "FF"},
      {"%.4x", {{255LL}}, "00FF"},
      {"%x", {{-1LL}}, "FFFFFFFF"},
      {"%p", {{255LL}}, "000000FF"},
      {"%s", {{std::string("abc")}}, "abc"},
      {"%5s", {{std::string("ab")}}, "   ab"},
      {"%-5s|", {{std::string("ab")}}, "ab   |"},
      {"%.2s", {{std::string("abcdef")}}, "ab"},
      {"%8s", {{std::string("Привет")}}, "  Привет"},  // width counts characters
      {"%.3s", {{std::string("Привет")}}, "При"},
      // Argument indexes; later conversions continue after the indexed argument.
      {"%1:s %0:s", {{std::string("a")}, {std::string("b")}}, "b a"},
      {"%1:s %s %0:s", {{std::string("a")}, {std::string("b")}, {std::string("c")}}, "b c a"},
      {"%*d", {{5LL}, {42LL}}, "   42"},
      {"%-*.*f|", {{6LL}, {1LL}, {2.25}}, "2.3   |"},
      {"%d шт. по %.2f = %s", {{3LL}, {2.5}, {std::string("7.50")}}, "3 шт. по 2.50 = 7.50"},
      {"100%%", {}, "100%"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDelphi(c.format, c.args, *c.nf), c.expected) << c.format;
}

TEST(DisplayFormat, FormatStringErrors) {
  using A = std::vector<FormatArg>;
  struct Case {
    const char* format;
    A args;
    const char* message;
  } cases[] = {
      {"%d", {}, "no argument number 0"},
      {"%d %d", {{1LL}}, "no argument number 1"},
      {"%1:d", {{1LL}}, "no argument number 1"},
      {"%d", {{std::string("abc")}}, "needs an integer argument, got a string"},
      {"%d", {{1.5}}, "needs an integer argument, got a floating-point number"},
      {"%f", {{std::string("1.5")}}, "needs a number argument, got a string"},
      {"%s", {{5LL}}, "needs a string argument, got an integer"},
      {"%q", {{5LL}}, "unknown conversion 'q'"},
      {"abc %", {}, "unfinished conversion"},
      {"%.2", {{1.0}}, "unfinished conversion"},
  };
  for (const auto& c : cases) {
    try {
      formatDelphi(c.format, c.args, kDot);
      ADD_FAILURE() << c.format << " did not throw";
    } catch (const FormatError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.format << ": " << e.what();
    }
  }
}

TEST(DisplayFormat, FormatDateTimePatterns) {
  const DateTime may = at(2023, 5, 17, 9, 5, 3, 7);  // a Wednesday
  const DateTime newYear = at(2023, 1, 1, 13, 45, 30);  // a Sunday
  FormatSettings fs;
  FormatSettings dashes;
  dashes.dateSeparator = '-';
  dashes.timeSeparator = '.';
  struct Case {
    const char* pattern;
    DateTime value;
    const char* expected;
    const FormatSettings* fs;
  } cases[] = {
      {"dd.mm.yyyy", may, "17.05.2023", &fs},
      {"DD.MM.YYYY", may, "17.05.2023", &fs},
      {"d.m.yy", may, "17.5.23", &fs},
      {"dd.mm.yy hh:nn", may, "17.05.23 09:05", &fs},
      {"dd/mm/yyyy hh:nn", may, "17-05-2023 09.05", &dashes},
      // Russian names: nominative month alone, genitive after a day number.
      {"mmmm yyyy", may, "Май 2023", &fs},
      {"mmmm", newYear, "Январь", &fs},
      {"d mmmm yyyy", may, "17 мая 2023", &fs},
      {"«dd» mmmm yyyy г.", newYear, "«01» января 2023 г.", &fs},
      {"dd mmm yyyy", newYear, "01 янв 2023", &fs},
      {"dddd", may, "среда", &fs},
      {"ddd, dd.mm", newYear, "Вс, 01.01", &fs},
      {"ddddd", may, "17.05.2023", &fs},
      {"dddddd", may, "17 мая 2023 г.", &fs},
      // Times; "m" right after an hour is minutes, elsewhere the month.
      {"hh:nn:ss", may, "09:05:03", &fs},
      {"h:n:s", may, "9:5:3", &fs},
      {"hh:mm", newYear, "13:45", &fs},
      {"mm:ss", newYear, "01:30", &fs},
      {"hh:nn:ss.zzz", may, "09:05:03.007", &fs},
      {"s.z", may, "3.7", &fs},
      {"t", may, "09:05", &fs},
      {"tt", may, "09:05:03", &fs},
      {"h:nn am/pm", newYear, "1:45 pm", &fs},
      {"hh:nn AM/PM", may, "09:05 AM", &fs},
      {"h:nn am/pm", at(2023, 1, 1, 0, 30), "12:30 am", &fs},
      {"h a/p", newYear, "1 p", &fs},
      {"h ampm", may, "9 AM", &fs},
      // Quoted literals and the whole-value forms.
      {"'Дата: 'dd.mm.yyyy", may, "Дата: 17.05.2023", &fs},
      {"\"dd\" yyyy", may, "dd 2023", &fs},
      {"c", may, "17.05.2023 09:05:03", &fs},
      {"c", at(2023, 5, 17), "17.05.2023", &fs},
      {"", may, "17.05.2023 09:05:03", &fs},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDateTime(c.pattern, c.value, *c.fs), c.expected) << c.pattern;
}

TEST(DisplayFormat, MemoDisplayFormats) {
  FormatSettings fs;
  const DateTime may = at(2023, 5, 17);
  struct Case {
    Value value;
    DisplayKind kind;
    const char* format;
    const char* expected;
    const NumberFormat* nf = &kDot;
  } cases[] = {
      {3.14159, DisplayKind::Numeric, "%2.2f", "3.14"},
      {3.14159, DisplayKind::Numeric, "%2.2f", "3,14", &kComma},
      {1234.5, DisplayKind::Numeric, "%2.2n", "1 234.50"},
      {1234.5, DisplayKind::Numeric, "#,##0.00", "1 234.50"},
      // Amounts round half up from their 15 significant digits, not from the binary value.
      {1.005, DisplayKind::Numeric, "%2.2n", "1.01", &kUs},
      {2.675, DisplayKind::Numeric, "%2.2n", "2.68", &kUs},
      {0.1 + 0.2, DisplayKind::Numeric, "%2.2n", "0.30", &kUs},
      {1234567.885, DisplayKind::Numeric, "%2.2n", "1,234,567.89", &kUs},
      {-0.004, DisplayKind::Numeric, "%2.2n", "0.00", &kUs},
      {1e-310, DisplayKind::Numeric, "%2.2n", "0.00", &kUs},
      {1e23, DisplayKind::Numeric, "%2.2n", "100,000,000,000,000,000,000,000.00", &kUs},
      {41.6, DisplayKind::Numeric, "%d", "42"},
      {41.6, DisplayKind::Numeric, "%5d", "   42"},
      {41.6, DisplayKind::Numeric, "%s", "41.6"},
      {"12,5", DisplayKind::Numeric, "0.00", "12.50"},
      {"abc", DisplayKind::Numeric, "0.00", "abc"},
      {2.5, DisplayKind::Numeric, "", "2,5", &kComma},
      {Value(), DisplayKind::Numeric, "0.00", ""},
      {may, DisplayKind::DateTime, "dd.mm.yyyy", "17.05.2023"},
      {45063.5, DisplayKind::DateTime, "dd.mm.yyyy hh:nn", "17.05.2023 12:00"},
      {"17.05.2023", DisplayKind::DateTime, "yyyy-mm-dd", "2023-05-17"},
      {"не дата", DisplayKind::DateTime, "yyyy-mm-dd", "не дата"},
      {true, DisplayKind::Boolean, "Нет,Да", "Да"},
      {false, DisplayKind::Boolean, "Нет,Да", "Нет"},
      {0.0, DisplayKind::Boolean, "Нет,Да", "Нет"},
      {true, DisplayKind::Boolean, "", "True"},
      {2.5, DisplayKind::Text, "0.00", "2.5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatValue(c.value, c.kind, c.format, *c.nf, fs), c.expected) << c.format;
  }
  EXPECT_THROW(formatValue(1.0, DisplayKind::Numeric, "%q", kDot, fs), FormatError);
}

TEST(DisplayFormat, DefaultTexts) {
  FormatSettings fs;
  FormatSettings comma;
  comma.decimalSeparator = ',';
  struct Case {
    Value value;
    const char* expected;
    const FormatSettings* fs;
  } cases[] = {
      {1234.5, "1234.5", &fs},
      {1234.5, "1234,5", &comma},
      {-2, "-2", &fs},
      {0.1 + 0.2, "0.3", &fs},
      {1.0 / 3, "0.333333333333333", &fs},
      {123456789012345.0, "123456789012345", &fs},
      {-999999999999999.0, "-999999999999999", &fs},
      {100106.0, "100106", &comma},
      {-0.0, "0", &fs},
      {1e15, "1E15", &fs},
      {0.00001, "0.00001", &fs},
      {0.0000015, "1.5E-6", &fs},
      {true, "True", &fs},
      {false, "False", &fs},
      {Value(), "", &fs},
      {"текст", "текст", &fs},
      {at(2023, 5, 17), "17.05.2023", &fs},
      {at(2023, 5, 17, 9, 5, 3), "17.05.2023 09:05:03", &fs},
  };
  for (const auto& c : cases) EXPECT_EQ(valueToText(c.value, *c.fs), c.expected) << c.expected;
}

TEST(DisplayFormat, InlineFormats) {
  FormatSettings fs;
  struct Case {
    Value value;
    const char* format;
    const char* expected;
  } cases[] = {
      {3.14159, "n%2,2f", "3,14"},
      {3.14159, "n%2.2f", "3.14"},
      {1234.5, "n%2,2n", "1 234,50"},
      {1234.5, "n#,##0.00", "1 234.50"},
      {at(2023, 5, 17), "ddd.mm.yyyy", "17.05.2023"},
      {at(2023, 5, 17), "dd mmmm yyyy", "17 мая 2023"},
      {true, "bNo,Yes", "Yes"},
      {false, "bNo,Yes", "No"},
      {2.5, "x", "2.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(applyInlineFormat(c.value, c.format, kDot, fs), c.expected) << c.format;
}

}  // namespace
}  // namespace ostrel::engine
