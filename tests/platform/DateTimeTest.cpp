#include "platform/DateTime.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

DateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return encodeDateTime({y, mo, d, h, mi, s, ms}).value();
}

TEST(DateTime, CountsDaysFromThePlatformEpoch) {
  EXPECT_EQ(at(1899, 12, 30).days, 0);
  EXPECT_EQ(at(1900, 1, 1).days, 2);
  EXPECT_EQ(at(2023, 5, 17).days, 45063);
  EXPECT_DOUBLE_EQ(at(2023, 5, 17, 12).days, 45063.5);
  const CivilDateTime back = decodeDateTime(at(2024, 2, 29, 23, 59, 59, 999));
  EXPECT_EQ(back.year, 2024);
  EXPECT_EQ(back.day, 29);
  EXPECT_EQ(back.hour, 23);
  EXPECT_EQ(back.millisecond, 999);
  EXPECT_FALSE(encodeDateTime({2023, 2, 29}));
  EXPECT_FALSE(encodeDateTime({2023, 13, 1}));
  EXPECT_FALSE(encodeDateTime({2023, 1, 1, 24}));
}

TEST(DateTime, ReadsTextsByRules) {
  DateReadRules dmy;  // dd.mm.yyyy, ":" and "." before fractions
  dmy.currentYear = 2026;
  DateReadRules ymd = dmy;
  ymd.order = DateOrder::YearMonthDay;
  ymd.dateSeparator = '-';
  struct Case {
    const DateReadRules* rules;
    const char* text;
    std::optional<DateTime> expected;
  } cases[] = {
      {&ymd, "2023-05-17", at(2023, 5, 17)},
      {&ymd, "2023-05-17 13:45", at(2023, 5, 17, 13, 45)},
      {&ymd, "2023-05-17 13:45:07", at(2023, 5, 17, 13, 45, 7)},
      {&ymd, "2023-05-17 13:45:07.5", at(2023, 5, 17, 13, 45, 7, 500)},
      {&ymd, " 2023-5-7 ", at(2023, 5, 7)},
      {&ymd, "2023-05-17 01:05 PM", at(2023, 5, 17, 13, 5)},
      {&ymd, "2023-05-17 12:00 am", at(2023, 5, 17, 0, 0)},
      {&ymd, "2023-05-17T13:45", std::nullopt},
      {&ymd, "17.05.2023", std::nullopt},
      {&ymd, "2023-02-30", std::nullopt},
      {&ymd, "2023-05-17 25:00", std::nullopt},
      {&ymd, "2023-05-17 13", std::nullopt},
      {&ymd, "2023-05-17 13:45 XM", std::nullopt},
      {&ymd, "20230-05-17", std::nullopt},
      {&ymd, "", std::nullopt},
      {&dmy, "17.05.2023 13:45:00", at(2023, 5, 17, 13, 45)},
      {&dmy, "17.05.2023 13:45:00.123", at(2023, 5, 17, 13, 45, 0, 123)},
      {&dmy, "2023-01-02", std::nullopt},
      // Two-digit years fall into the century window around the current year.
      {&dmy, "01.01.30", at(2030, 1, 1)},
      {&dmy, "01.01.77", at(1977, 1, 1)},
  };
  for (const auto& c : cases) EXPECT_EQ(parseDateTime(c.text, *c.rules), c.expected) << c.text;
}

TEST(DateTime, FormatsInTheUserLocale) {
  FormatSettings dots;
  EXPECT_EQ(formatShortDate(at(2023, 5, 7), dots), "07.05.2023");
  EXPECT_EQ(formatDateTime(at(2023, 5, 7, 9, 5, 3), dots), "07.05.2023 09:05:03");
  EXPECT_EQ(formatDateTime(at(2023, 5, 7), dots), "07.05.2023");
  FormatSettings us;
  us.shortDateFormat = "m/d/yy";
  us.dateSeparator = '/';
  EXPECT_EQ(formatShortDate(at(2023, 5, 7), us), "5/7/23");
  EXPECT_EQ(dateOrderOf(us.shortDateFormat), DateOrder::MonthDayYear);
  EXPECT_EQ(dateOrderOf("yyyy-mm-dd"), DateOrder::YearMonthDay);
}

TEST(DateTime, UserLocaleIsOneProcessSetting) {
  const FormatSettings saved = userLocale();
  FormatSettings changed = saved;
  changed.shortDateFormat = "yyyy/mm/dd";
  changed.dateSeparator = '-';
  setUserLocale(changed);
  EXPECT_EQ(formatShortDate(at(2023, 5, 7), userLocale()), "2023-05-07");
  EXPECT_EQ(readRulesOf(userLocale()).order, DateOrder::YearMonthDay);
  setUserLocale(saved);
}

}  // namespace
}  // namespace ostrel
