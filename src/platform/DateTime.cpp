#include "platform/DateTime.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace ostrel {

namespace {

// Days from 1899-12-30 to 1970-01-01.
constexpr int kUnixEpochDays = 25569;
constexpr double kMsPerDay = 86400000.0;

std::mutex localeMutex;
FormatSettings& localeStorage() {  // guarded by localeMutex
  static FormatSettings settings;
  return settings;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Reads 1 to `maxDigits` decimal digits at `pos`; -1 when there are none.
int readNumber(std::string_view text, std::size_t& pos, std::size_t maxDigits, std::size_t* digits = nullptr) {
  std::size_t start = pos;
  int value = 0;
  while (pos < text.size() && pos - start < maxDigits && text[pos] >= '0' && text[pos] <= '9')
    value = value * 10 + (text[pos++] - '0');
  if (pos < text.size() && pos - start == maxDigits && text[pos] >= '0' && text[pos] <= '9') return -1;
  if (digits) *digits = pos - start;
  return pos == start ? -1 : value;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (prefix.empty() || text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i], b = prefix[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
    if (a != b) return false;
  }
  return true;
}

int thisYear() { return decodeDateTime(localDateTime(std::chrono::system_clock::now())).year; }

}  // namespace

std::optional<DateTime> encodeDateTime(const CivilDateTime& p) {
  using namespace std::chrono;
  const year_month_day ymd{year{p.year}, month{static_cast<unsigned>(p.month)}, day{static_cast<unsigned>(p.day)}};
  if (p.year < 1 || p.year > 9999 || !ymd.ok()) return std::nullopt;
  if (p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 || p.second < 0 || p.second > 59 ||
      p.millisecond < 0 || p.millisecond > 999)
    return std::nullopt;
  const double days = sys_days(ymd).time_since_epoch().count() + kUnixEpochDays;
  const double ms = ((p.hour * 60.0 + p.minute) * 60.0 + p.second) * 1000.0 + p.millisecond;
  return DateTime{days + ms / kMsPerDay};
}

CivilDateTime decodeDateTime(DateTime value) {
  using namespace std::chrono;
  double whole = std::floor(value.days);
  auto ms = static_cast<long long>(std::llround((value.days - whole) * kMsPerDay));
  if (ms >= static_cast<long long>(kMsPerDay)) {  // rounding reached the next midnight
    whole += 1;
    ms = 0;
  }
  const year_month_day ymd{sys_days{days{static_cast<long long>(whole) - kUnixEpochDays}}};
  CivilDateTime p;
  p.year = static_cast<int>(ymd.year());
  p.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  p.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  p.millisecond = static_cast<int>(ms % 1000);
  p.second = static_cast<int>(ms / 1000 % 60);
  p.minute = static_cast<int>(ms / 60000 % 60);
  p.hour = static_cast<int>(ms / 3600000);
  return p;
}

DateTime localDateTime(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  CivilDateTime p{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, std::min(tm.tm_sec, 59),
                  static_cast<int>(ms < 0 ? ms + 1000 : ms)};
  return encodeDateTime(p).value_or(DateTime{});
}

FormatSettings userLocale() {
  std::lock_guard lock(localeMutex);
  return localeStorage();
}

void setUserLocale(const FormatSettings& settings) {
  std::lock_guard lock(localeMutex);
  localeStorage() = settings;
}

DateOrder dateOrderOf(std::string_view format) {
  for (char c : format) {
    if (c == 'y' || c == 'Y') return DateOrder::YearMonthDay;
    if (c == 'm' || c == 'M') return DateOrder::MonthDayYear;
    if (c == 'd' || c == 'D') return DateOrder::DayMonthYear;
  }
  return DateOrder::DayMonthYear;
}

DateReadRules readRulesOf(const FormatSettings& s) {
  DateReadRules rules;
  rules.order = dateOrderOf(s.shortDateFormat);
  rules.dateSeparator = s.dateSeparator;
  rules.timeSeparator = s.timeSeparator;
  rules.fractionSeparator = '.';
  rules.twoDigitYearCenturyWindow = s.twoDigitYearCenturyWindow;
  rules.amString = s.amString;
  rules.pmString = s.pmString;
  return rules;
}

std::optional<DateTime> parseDateTime(std::string_view text, const DateReadRules& rules) {
  std::size_t pos = 0;
  while (pos < text.size() && isBlank(text[pos])) ++pos;
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);

  int parts[3];
  std::size_t yearDigits = 0;
  const int yearIndex = rules.order == DateOrder::YearMonthDay ? 0 : 2;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != rules.dateSeparator) return std::nullopt;
      ++pos;
    }
    std::size_t digits = 0;
    parts[i] = readNumber(text, pos, i == yearIndex ? 4 : 2, &digits);
    if (parts[i] < 0) return std::nullopt;
    if (i == yearIndex) yearDigits = digits;
  }
  CivilDateTime p;
  switch (rules.order) {
    case DateOrder::DayMonthYear: p.day = parts[0], p.month = parts[1], p.year = parts[2]; break;
    case DateOrder::MonthDayYear: p.month = parts[0], p.day = parts[1], p.year = parts[2]; break;
    case DateOrder::YearMonthDay: p.year = parts[0], p.month = parts[1], p.day = parts[2]; break;
  }
  if (yearDigits <= 2) {
    const int current = rules.currentYear ? rules.currentYear : thisYear();
    const int pivot = current - 100 + rules.twoDigitYearCenturyWindow;  // earliest year allowed
    int year = pivot / 100 * 100 + p.year;
    if (year < pivot) year += 100;
    p.year = year;
  }

  if (pos < text.size()) {
    if (!isBlank(text[pos])) return std::nullopt;
    while (pos < text.size() && isBlank(text[pos])) ++pos;
    p.hour = readNumber(text, pos, 2);
    if (p.hour < 0 || pos >= text.size() || text[pos] != rules.timeSeparator) return std::nullopt;
    ++pos;
    p.minute = readNumber(text, pos, 2);
    if (p.minute < 0) return std::nullopt;
    if (pos < text.size() && text[pos] == rules.timeSeparator) {
      ++pos;
      p.second = readNumber(text, pos, 2);
      if (p.second < 0) return std::nullopt;
      if (pos < text.size() && text[pos] == rules.fractionSeparator) {
        ++pos;
        std::size_t digits = 0;
        const int fraction = readNumber(text, pos, 3, &digits);
        if (fraction < 0) return std::nullopt;
        p.millisecond = fraction * (digits == 1 ? 100 : digits == 2 ? 10 : 1);
      }
    }
    if (pos < text.size()) {
      while (pos < text.size() && isBlank(text[pos])) ++pos;
      const std::string_view rest = text.substr(pos);
      bool pm = false;
      if (startsWithNoCase(rest, rules.amString) && rest.size() == rules.amString.size()) {
      } else if (startsWithNoCase(rest, rules.pmString) && rest.size() == rules.pmString.size()) {
        pm = true;
      } else {
        return std::nullopt;
      }
      if (p.hour < 1 || p.hour > 12) return std::nullopt;
      p.hour = p.hour % 12 + (pm ? 12 : 0);
    }
  }
  return encodeDateTime(p);
}

std::string formatShortDate(DateTime value, const FormatSettings& settings) {
  const CivilDateTime p = decodeDateTime(value);
  const std::string& f = settings.shortDateFormat;
  std::string out;
  auto two = [&](int v) {
    out += static_cast<char>('0' + v / 10 % 10);
    out += static_cast<char>('0' + v % 10);
  };
  for (std::size_t i = 0; i < f.size();) {
    const char c = static_cast<char>(f[i] | 0x20);  // ASCII lower case
    std::size_t run = 1;
    while (i + run < f.size() && static_cast<char>(f[i + run] | 0x20) == c && (c == 'd' || c == 'm' || c == 'y')) ++run;
    if (c == 'd' || c == 'm') {
      const int v = c == 'd' ? p.day : p.month;
      if (run >= 2) two(v);
      else out += std::to_string(v);
    } else if (c == 'y') {
      if (run <= 2) two(p.year % 100);
      else {
        std::string y = std::to_string(p.year);
        out += std::string(y.size() < 4 ? 4 - y.size() : 0, '0') + y;
      }
    } else {
      out += f[i] == '/' ? settings.dateSeparator : f[i];
    }
    i += run;
  }
  return out;
}

std::string formatDateTime(DateTime value, const FormatSettings& settings) {
  std::string out = formatShortDate(value, settings);
  const CivilDateTime p = decodeDateTime(value);
  if (p.hour || p.minute || p.second || p.millisecond) {
    char buf[16];
    std::snprintf(buf, sizeof buf, " %02d%c%02d%c%02d", p.hour, settings.timeSeparator, p.minute,
                  settings.timeSeparator, p.second);
    out += buf;
  }
  return out;
}

}  // namespace ostrel
