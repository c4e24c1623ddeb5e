// Dates and times as the report platform counts them, and the process's "user's locale" for
// reading and writing them. Nothing here touches the C or C++ global locale.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// A point in time in days since 1899-12-30 00:00; the fraction is the time of day.
struct DateTime {
  double days = 0;
  friend bool operator==(DateTime, DateTime) = default;
  friend auto operator<=>(DateTime, DateTime) = default;
};

struct CivilDateTime {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Nullopt when a field is out of range (month 13, 30 February, hour 24).
std::optional<DateTime> encodeDateTime(const CivilDateTime& parts);
CivilDateTime decodeDateTime(DateTime value);

// Local wall-clock time of `when`.
DateTime localDateTime(std::chrono::system_clock::time_point when);

// The process's formatting settings for dates and numbers.
struct FormatSettings {
  std::string shortDateFormat = "dd.mm.yyyy";  // d, dd, m, mm, yy, yyyy; "/" stands for dateSeparator
  char dateSeparator = '.';
  char timeSeparator = ':';
  char decimalSeparator = '.';
  // Two-digit years land in the 100 years that end this many years after the current year.
  int twoDigitYearCenturyWindow = 50;
  std::string amString = "AM";
  std::string pmString = "PM";
};

// A copy of the process's settings; safe from any thread.
FormatSettings userLocale();
void setUserLocale(const FormatSettings& settings);

enum class DateOrder { DayMonthYear, MonthDayYear, YearMonthDay };

// How a date-and-time text is read: a date of three numbers in `order` between `dateSeparator`,
// optionally a blank and a time h:m[:s[<fraction>ms]], optionally followed by an AM/PM marker.
struct DateReadRules {
  DateOrder order = DateOrder::DayMonthYear;
  char dateSeparator = '.';
  char timeSeparator = ':';
  char fractionSeparator = '.';
  int twoDigitYearCenturyWindow = 50;
  std::string amString = "AM";
  std::string pmString = "PM";
  int currentYear = 0;  // for two-digit years; 0: this year
};

DateOrder dateOrderOf(std::string_view shortDateFormat);
DateReadRules readRulesOf(const FormatSettings& settings);

std::optional<DateTime> parseDateTime(std::string_view text, const DateReadRules& rules);

// The date in the settings' short date form ("12.12.2026").
std::string formatShortDate(DateTime value, const FormatSettings& settings);
// Short date, followed by " hh:nn:ss" when the time of day is not midnight.
std::string formatDateTime(DateTime value, const FormatSettings& settings);

}  // namespace ostrel
