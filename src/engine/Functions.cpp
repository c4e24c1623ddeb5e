#include "engine/Functions.h"

#include "engine/AmountInWords.h"
#include "engine/DisplayFormat.h"
#include "engine/Evaluator.h"
#include "engine/FunctionsExtra.h"
#include "platform/Text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace ostrel::engine {

namespace {

[[noreturn]] void fail(std::string message) { throw EvalError(0, message); }

// The decimal separator of the settings and "." are both accepted.
std::optional<double> readFloat(std::string_view text, const FormatSettings& fs) {
  std::string s(trimBlanks(text));
  if (fs.decimalSeparator != '.')
    for (char& c : s)
      if (c == fs.decimalSeparator) c = '.';
  return parseDecimal(s);
}

std::optional<long long> readInteger(std::string_view text) {
  text = trimBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (!text.empty() && text.front() == '$') {
    base = 16;
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  unsigned long long magnitude = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  if (magnitude > (negative ? 9223372036854775808ull : 9223372036854775807ull)) return std::nullopt;
  return negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
}

std::optional<DateTime> readDate(std::string_view text, const FormatSettings& fs) {
  return parseDateTime(trimBlanks(text), readRulesOf(fs));
}

NumberFormat numberFormatOf(const FormatSettings& fs) {
  NumberFormat nf;
  nf.decimalSeparator = fs.decimalSeparator;
  return nf;
}

// ---- characters counted as UTF-16 units, as Delphi strings count them ----

struct Utf8Char {
  std::size_t length;  // in bytes; 1 for a byte that starts no valid character
  std::uint32_t code;  // U+FFFD for an invalid byte
};

Utf8Char decodeAt(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {1, b0};
  std::size_t length = b0 >= 0xF0 && b0 <= 0xF4 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : 0;
  if (length == 0 || i + length > s.size()) return {1, 0xFFFD};
  std::uint32_t code = b0 & (0xFF >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {1, 0xFFFD};
    code = (code << 6) | (b & 0x3F);
  }
  const std::uint32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {1, 0xFFFD};
  return {length, code};
}

int unitsOf(std::uint32_t code) { return code >= 0x10000 ? 2 : 1; }

long long unitLength(std::string_view s) {
  long long units = 0;
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Char c = decodeAt(s, i);
    units += unitsOf(c.code);
    i += c.length;
  }
  return units;
}

// Characters that lie wholly within units [first, first + count) (0-based).
std::string_view unitSlice(std::string_view s, long long first, long long count) {
  std::size_t begin = s.size(), end = s.size();
  bool started = false;
  long long unit = 0;
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Char c = decodeAt(s, i);
    const int units = unitsOf(c.code);
    if (unit + units > first + count) {
      end = i;
      break;
    }
    if (!started && unit >= first) {
      begin = i;
      started = true;
    }
    unit += units;
    i += c.length;
  }
  if (!started) return {};
  return s.substr(begin, end - begin);
}

std::string appendCode(std::uint32_t code) {
  icu::UnicodeString u(static_cast<UChar32>(code));
  std::string out;
  u.toUTF8String(out);
  return out;
}

icu::UnicodeString unicodeOf(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string utf8Of(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

// ---- Format: which arguments its conversions want as integers, floats or texts ----

enum class Want { Unknown, Integer, Float, Text };

std::vector<Want> formatWants(std::string_view format) {
  std::vector<Want> wants;
  auto use = [&wants](std::size_t index, Want w) {
    if (wants.size() <= index) wants.resize(index + 1, Want::Unknown);
    wants[index] = w;
  };
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (++i >= format.size()) break;
    if (format[i] == '%') continue;
    auto number = [&]() -> bool {  // digits or '*' (which takes an integer argument)
      if (i < format.size() && format[i] == '*') {
        use(next++, Want::Integer);
        ++i;
        return true;
      }
      const std::size_t start = i;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
      return i > start;
    };
    const std::size_t start = i;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
    if (i > start && i < format.size() && format[i] == ':') {
      std::size_t index = 0;
      std::from_chars(format.data() + start, format.data() + i, index);
      next = index;
      ++i;
    } else {
      i = start;
    }
    if (i < format.size() && format[i] == '-') ++i;
    number();
    if (i < format.size() && format[i] == '.') {
      ++i;
      number();
    }
    if (i >= format.size() || next > 1000) break;
    switch (format[i] | 0x20) {
      case 'd': case 'u': case 'x': case 'p': use(next++, Want::Integer); break;
      case 'e': case 'f': case 'g': case 'n': case 'm': use(next++, Want::Float); break;
      case 's': use(next++, Want::Text); break;
      default: return wants;
    }
  }
  return wants;
}

FormatArg formatArg(const Value& v, Want want, FunctionEnv& env) {
  switch (v.kind()) {
    case Value::Kind::Null:
      if (want == Want::Text) return {std::string()};
      if (want == Want::Integer) return {0LL};
      return {0.0};
    case Value::Kind::Number: {
      const double n = v.number();
      if (want == Want::Text) return {toText(v, env)};
      if (want != Want::Float && std::trunc(n) == n && std::fabs(n) < 9.2e18) return {static_cast<long long>(n)};
      return {n};
    }
    case Value::Kind::DateTime:
      if (want == Want::Text) return {toText(v, env)};
      return {v.dateTime().days};
    case Value::Kind::Boolean:
      return {toText(v, env)};
    case Value::Kind::Text:
      return {v.text()};
    case Value::Kind::Object:
      fail("Format cannot show " + v.object()->typeName());
  }
  return {0.0};
}

// ---- the functions ----

using Args = std::span<const Value>;

Value fnFormatFloat(Args a, FunctionEnv& env) {
  return formatFloat(toText(a[0], env), toNumber(a[1], env), numberFormatOf(env.formatSettings()));
}
Value fnFormatDateTime(Args a, FunctionEnv& env) {
  return engine::formatDateTime(toText(a[0], env), toDate(a[1], env), env.formatSettings());
}
Value fnFormat(Args a, FunctionEnv& env) {
  const std::string format = toText(a[0], env);
  const std::vector<Want> wants = formatWants(format);
  std::vector<FormatArg> args;
  for (std::size_t i = 1; i < a.size(); ++i)
    args.push_back(formatArg(a[i], i - 1 < wants.size() ? wants[i - 1] : Want::Unknown, env));
  return formatDelphi(format, args, numberFormatOf(env.formatSettings()));
}
Value fnIntToStr(Args a, FunctionEnv& env) { return std::to_string(toInteger(a[0], env)); }
Value fnFloatToStr(Args a, FunctionEnv& env) { return valueToText(Value(toNumber(a[0], env)), env.formatSettings()); }
Value fnStrToInt(Args a, FunctionEnv& env) {
  const std::string s = toText(a[0], env);
  const auto v = readInteger(s);
  if (!v) fail(quoted(s) + " is not a valid integer value");
  return Value(*v);
}
Value fnStrToFloat(Args a, FunctionEnv& env) {
  const std::string s = toText(a[0], env);
  const auto v = readFloat(s, env.formatSettings());
  if (!v) fail(quoted(s) + " is not a valid floating point value");
  return *v;
}
Value fnDateToStr(Args a, FunctionEnv& env) { return formatShortDate(toDate(a[0], env), env.formatSettings()); }
Value fnTimeToStr(Args a, FunctionEnv& env) {
  return engine::formatDateTime("hh:nn:ss", toDate(a[0], env), env.formatSettings());
}
Value fnDateTimeToStr(Args a, FunctionEnv& env) { return ostrel::formatDateTime(toDate(a[0], env), env.formatSettings()); }
Value fnStrToDate(Args a, FunctionEnv& env) {
  const std::string s = toText(a[0], env);
  const auto v = readDate(s, env.formatSettings());
  if (!v) fail(quoted(s) + " is not a valid date");
  return *v;
}
Value fnVarToStr(Args a, FunctionEnv& env) { return toText(a[0], env); }
Value fnVarIsNull(Args a, FunctionEnv&) { return a[0].isNull(); }
Value fnCopy(Args a, FunctionEnv& env) {
  const std::string s = toText(a[0], env);
  const long long length = unitLength(s);
  const long long index = std::max(toInteger(a[1], env), 1LL);
  const long long count = a.size() > 2 ? toInteger(a[2], env) : length;
  if (count <= 0 || index > length) return std::string();
  return std::string(unitSlice(s, index - 1, std::min(count, length)));
}
Value fnPos(Args a, FunctionEnv& env) {
  const std::string sub = toText(a[0], env), s = toText(a[1], env);
  if (sub.empty()) return 0;
  const std::size_t at = s.find(sub);
  if (at == std::string::npos) return 0;
  return Value(unitLength(std::string_view(s).substr(0, at)) + 1);
}
Value fnLength(Args a, FunctionEnv& env) { return Value(unitLength(toText(a[0], env))); }
Value fnTrim(Args a, FunctionEnv& env) { return std::string(trimBlanks(toText(a[0], env))); }
Value fnUpperCase(Args a, FunctionEnv& env) { return toUpper(toText(a[0], env)); }
Value fnLowerCase(Args a, FunctionEnv& env) {
  return utf8Of(unicodeOf(toText(a[0], env)).toLower(icu::Locale::getRoot()));
}
// Each word starts with a capital and goes on in small letters ("иванов-петров" → "Иванов-Петров").
Value fnNameCase(Args a, FunctionEnv& env) {
  const icu::UnicodeString lower = unicodeOf(toText(a[0], env)).toLower(icu::Locale::getRoot());
  icu::UnicodeString out;
  bool inWord = false;
  for (int32_t i = 0; i < lower.length();) {
    UChar32 c = lower.char32At(i);
    i += U16_LENGTH(c);
    if (u_isalpha(c) && !inWord) c = u_totitle(c);
    inWord = u_isalnum(c);
    out.append(c);
  }
  return utf8Of(out);
}
// Without regard to case (full Unicode case folding); -1, 0 or 1.
Value fnCompareText(Args a, FunctionEnv& env) {
  const int r = unicodeOf(toText(a[0], env)).caseCompare(unicodeOf(toText(a[1], env)), U_FOLD_CASE_DEFAULT);
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}
Value fnChr(Args a, FunctionEnv& env) {
  const long long code = toInteger(a[0], env);
  if (code < 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    fail("Chr: " + std::to_string(code) + " is not a character code");
  return appendCode(static_cast<std::uint32_t>(code));
}
Value fnOrd(Args a, FunctionEnv& env) {
  if (a[0].isBoolean()) return a[0].boolean() ? 1 : 0;
  if (!a[0].isText()) return Value(toInteger(a[0], env));
  if (a[0].text().empty()) fail("Ord of an empty text");
  return Value(static_cast<long long>(decodeAt(a[0].text(), 0).code));
}
double checkedInteger(double x) {
  if (!(std::fabs(x) < 9223372036854775808.0)) fail("Number is outside the integer range");
  return x;
}
Value fnRound(Args a, FunctionEnv& env) { return checkedInteger(roundHalfEven(toNumber(a[0], env))); }
Value fnTrunc(Args a, FunctionEnv& env) { return checkedInteger(std::trunc(toNumber(a[0], env))); }
Value fnInt(Args a, FunctionEnv& env) { return std::trunc(toNumber(a[0], env)); }
Value fnFrac(Args a, FunctionEnv& env) {
  const double x = toNumber(a[0], env);
  return x - std::trunc(x);
}
Value fnAbs(Args a, FunctionEnv& env) { return std::fabs(toNumber(a[0], env)); }
Value fnSqrt(Args a, FunctionEnv& env) {
  const double x = toNumber(a[0], env);
  if (x < 0) fail("Sqrt of a negative number");
  return std::sqrt(x);
}
// A date stays a date; anything else becomes a number.
Value minMax(Args a, FunctionEnv& env, bool wantMax) {
  const double x = toNumber(a[0], env), y = toNumber(a[1], env);
  const bool first = wantMax ? x >= y : x <= y;
  const Value& v = first ? a[0] : a[1];
  return v.isDateTime() ? v : Value(first ? x : y);
}
Value fnMin(Args a, FunctionEnv& env) { return minMax(a, env, false); }
Value fnMax(Args a, FunctionEnv& env) { return minMax(a, env, true); }
Value fnNow(Args, FunctionEnv& env) { return env.now(); }
Value fnDate(Args, FunctionEnv& env) { return DateTime{std::floor(env.now().days)}; }
Value fnTime(Args, FunctionEnv& env) {
  const double d = env.now().days;
  return DateTime{d - std::floor(d)};
}
Value fnDayOf(Args a, FunctionEnv& env) { return decodeDateTime(toDate(a[0], env)).day; }
Value fnMonthOf(Args a, FunctionEnv& env) { return decodeDateTime(toDate(a[0], env)).month; }
Value fnYearOf(Args a, FunctionEnv& env) { return decodeDateTime(toDate(a[0], env)).year; }
// The same day n months on, or the month's last day when it is shorter; the time is kept.
Value fnIncMonth(Args a, FunctionEnv& env) {
  CivilDateTime c = decodeDateTime(toDate(a[0], env));
  const long long months = a.size() > 1 ? toInteger(a[1], env) : 1;
  const long long total = c.year * 12LL + (c.month - 1) + months;
  if (total < 12 || total >= 10000 * 12LL) fail("IncMonth: the date leaves the years 1 to 9999");
  c.year = static_cast<int>(total / 12);
  c.month = static_cast<int>(total % 12) + 1;
  for (; c.day > 28; --c.day)
    if (encodeDateTime(c)) break;
  return *encodeDateTime(c);
}
// Sunday = 1 ... Saturday = 7; day 0 (1899-12-30) was a Saturday.
Value fnDayOfWeek(Args a, FunctionEnv& env) {
  const auto day = static_cast<long long>(std::floor(toDate(a[0], env).days));
  return Value(((day % 7) + 13) % 7 + 1);
}
Value fnEncodeDate(Args a, FunctionEnv& env) {
  long long parts[3];
  for (int i = 0; i < 3; ++i) parts[i] = toInteger(a[i], env);
  std::optional<DateTime> d;
  if (parts[0] >= 1 && parts[0] <= 9999 && parts[1] >= 1 && parts[1] <= 12 && parts[2] >= 1 && parts[2] <= 31) {
    CivilDateTime c;
    c.year = static_cast<int>(parts[0]);
    c.month = static_cast<int>(parts[1]);
    c.day = static_cast<int>(parts[2]);
    d = encodeDateTime(c);
  }
  if (!d)
    fail("EncodeDate: no such date: year " + std::to_string(parts[0]) + ", month " + std::to_string(parts[1]) +
         ", day " + std::to_string(parts[2]));
  return *d;
}
Value fnValidInt(Args a, FunctionEnv& env) { return readInteger(toText(a[0], env)).has_value(); }
Value fnValidFloat(Args a, FunctionEnv& env) { return readFloat(toText(a[0], env), env.formatSettings()).has_value(); }
Value fnValidDate(Args a, FunctionEnv& env) { return readDate(toText(a[0], env), env.formatSettings()).has_value(); }
Value fnSumToStr(Args a, FunctionEnv& env) { return sumToStr(toNumber(a[0], env)); }

const FunctionInfo kFunctions[] = {
    {"FormatFloat", 2, 2, false, fnFormatFloat},
    {"FormatDateTime", 2, 2, false, fnFormatDateTime},
    {"Format", 2, 2, true, fnFormat},
    {"IntToStr", 1, 1, false, fnIntToStr},
    {"FloatToStr", 1, 1, false, fnFloatToStr},
    {"StrToInt", 1, 1, false, fnStrToInt},
    {"StrToFloat", 1, 1, false, fnStrToFloat},
    {"DateToStr", 1, 1, false, fnDateToStr},
    {"TimeToStr", 1, 1, false, fnTimeToStr},
    {"DateTimeToStr", 1, 1, false, fnDateTimeToStr},
    {"StrToDate", 1, 1, false, fnStrToDate},
    {"VarToStr", 1, 1, false, fnVarToStr},
    {"VarIsNull", 1, 1, false, fnVarIsNull},
    {"Copy", 2, 3, false, fnCopy},
    {"Pos", 2, 2, false, fnPos},
    {"Length", 1, 1, false, fnLength},
    {"Trim", 1, 1, false, fnTrim},
    {"UpperCase", 1, 1, false, fnUpperCase},
    {"LowerCase", 1, 1, false, fnLowerCase},
    {"NameCase", 1, 1, false, fnNameCase},
    {"CompareText", 2, 2, false, fnCompareText},
    {"Chr", 1, 1, false, fnChr},
    {"Ord", 1, 1, false, fnOrd},
    {"Round", 1, 1, false, fnRound},
    {"Trunc", 1, 1, false, fnTrunc},
    {"Int", 1, 1, false, fnInt},
    {"Frac", 1, 1, false, fnFrac},
    {"Abs", 1, 1, false, fnAbs},
    {"Sqrt", 1, 1, false, fnSqrt},
    {"Min", 2, 2, false, fnMin},
    {"Max", 2, 2, false, fnMax},
    {"Now", 0, 0, false, fnNow},
    {"Date", 0, 0, false, fnDate},
    {"Time", 0, 0, false, fnTime},
    {"DayOf", 1, 1, false, fnDayOf},
    {"MonthOf", 1, 1, false, fnMonthOf},
    {"YearOf", 1, 1, false, fnYearOf},
    {"IncMonth", 1, 2, false, fnIncMonth},
    {"DayOfWeek", 1, 1, false, fnDayOfWeek},
    {"EncodeDate", 3, 3, false, fnEncodeDate},
    {"ValidInt", 1, 1, false, fnValidInt},
    {"ValidFloat", 1, 1, false, fnValidFloat},
    {"ValidDate", 1, 1, false, fnValidDate},
    {"SumToStr", 1, 1, false, fnSumToStr},
};

}  // namespace

const FunctionInfo* findFunction(std::string_view name) {
  for (const FunctionInfo& f : kFunctions)
    if (equalsIgnoreCase(f.name, name)) return &f;
  for (const FunctionInfo& f : extraFunctions())
    if (equalsIgnoreCase(f.name, name)) return &f;
  return nullptr;
}

std::string quoted(std::string_view text) {
  if (text.size() <= 40) return "'" + std::string(text) + "'";
  std::size_t cut = 40;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // keep characters whole
  return "'" + std::string(text.substr(0, cut)) + "...'";
}

const char* kindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Boolean: return "boolean";
    case Value::Kind::Number: return "number";
    case Value::Kind::DateTime: return "date";
    case Value::Kind::Text: return "text";
    case Value::Kind::Object: return "object";
  }
  return "?";
}

double toNumber(const Value& v, FunctionEnv& env) {
  switch (v.kind()) {
    case Value::Kind::Null: return 0;
    case Value::Kind::Number: return v.number();
    case Value::Kind::DateTime: return v.dateTime().days;
    case Value::Kind::Text: {
      const auto n = readFloat(v.text(), env.formatSettings());
      if (!n) fail(quoted(v.text()) + " is not a number");
      return *n;
    }
    case Value::Kind::Object: fail("Expected a number but found " + v.object()->typeName());
    case Value::Kind::Boolean: break;
  }
  fail("Expected a number but found a boolean");
}

long long toInteger(const Value& v, FunctionEnv& env) {
  if (v.isText()) {
    if (const auto i = readInteger(v.text())) return *i;
  }
  const double r = roundHalfEven(toNumber(v, env));
  if (!(std::fabs(r) < 9223372036854775808.0)) fail("Number is outside the integer range");
  return static_cast<long long>(r);
}

std::string toText(const Value& v, FunctionEnv& env) {
  if (v.isText()) return v.text();
  if (v.isObject()) fail("Expected a text but found " + v.object()->typeName());
  return valueToText(v, env.formatSettings());
}

bool toBoolean(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return false;
    case Value::Kind::Boolean: return v.boolean();
    case Value::Kind::Number: return v.number() != 0;
    case Value::Kind::Text:
      if (equalsIgnoreCase(v.text(), "True")) return true;
      if (equalsIgnoreCase(v.text(), "False")) return false;
      fail("Expected a boolean but found the text " + quoted(v.text()));
    case Value::Kind::Object: fail("Expected a boolean but found " + v.object()->typeName());
    case Value::Kind::DateTime: break;
  }
  fail("Expected a boolean but found a date");
}

DateTime toDate(const Value& v, FunctionEnv& env) {
  DateTime d;
  switch (v.kind()) {
    case Value::Kind::Null: break;
    case Value::Kind::DateTime: d = v.dateTime(); break;
    case Value::Kind::Number: d = DateTime{v.number()}; break;
    case Value::Kind::Text: {
      const auto read = readDate(v.text(), env.formatSettings());
      if (!read) fail(quoted(v.text()) + " is not a valid date");
      d = *read;
      break;
    }
    case Value::Kind::Boolean: fail("Expected a date but found a boolean");
    case Value::Kind::Object: fail("Expected a date but found " + v.object()->typeName());
  }
  // Years 1 to 9999, as the calendar functions can represent them.
  if (!(d.days >= -693593.0 && d.days < 2958466.0)) fail("Date is out of range");
  return d;
}

double roundHalfEven(double x) {
  const double lower = std::floor(x);
  const double diff = x - lower;
  if (diff < 0.5) return lower;
  if (diff > 0.5) return lower + 1;
  return std::fmod(lower, 2.0) == 0 ? lower : lower + 1;
}

}  // namespace ostrel::engine
