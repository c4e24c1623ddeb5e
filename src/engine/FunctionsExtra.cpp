#include "engine/FunctionsExtra.h"

#include "engine/Evaluator.h"
#include "platform/Text.h"

#include <cmath>

namespace ostrel::engine {

namespace {

using Args = std::span<const Value>;

[[noreturn]] void fail(const std::string& message) { throw EvalError(0, message); }

// The routines of the main table these are built from.
Value callBuiltin(const char* name, std::initializer_list<Value> args, FunctionEnv& env) {
  const std::vector<Value> list(args);
  return findFunction(name)->call(list, env);
}

std::string copyOf(const std::string& s, long long from, long long count, FunctionEnv& env) {
  return callBuiltin("Copy", {Value(s), Value(from), Value(count)}, env).text();
}

long long lengthOf(const std::string& s, FunctionEnv& env) {
  return static_cast<long long>(callBuiltin("Length", {Value(s)}, env).number());
}

bool isBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

bool setHas(const Value& flags, unsigned bit, FunctionEnv& env) {
  unsigned long long bits = 0;
  if (flags.isObject()) {
    const auto* set = dynamic_cast<const SetValue*>(flags.object().get());
    if (!set) fail("Expected a set of flags");
    bits = set->bits;
  } else {
    bits = static_cast<unsigned long long>(toInteger(flags, env));
  }
  return (bits >> bit) & 1;
}

// Flags: bit 0 replace all, bit 1 ignore case (rfReplaceAll, rfIgnoreCase).
Value fnStringReplace(Args a, FunctionEnv& env) {
  const std::string s = toText(a[0], env), from = toText(a[1], env), to = toText(a[2], env);
  const bool all = setHas(a[3], 0, env), ignoreCase = setHas(a[3], 1, env);
  if (from.empty()) return s;
  std::string out;
  std::size_t i = 0;
  bool replaced = false;
  while (i < s.size()) {
    const bool match = (!replaced || all) && s.size() - i >= from.size() &&
                       (ignoreCase ? equalsIgnoreCase(std::string_view(s).substr(i, from.size()), from)
                                   : s.compare(i, from.size(), from) == 0);
    if (match) {
      out += to;
      i += from.size();
      replaced = true;
    } else {
      out += s[i++];
    }
  }
  return out;
}
Value fnTrimLeft(Args a, FunctionEnv& env) {
  const std::string s = toText(a[0], env);
  std::size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  return s.substr(i);
}
Value fnTrimRight(Args a, FunctionEnv& env) {
  std::string s = toText(a[0], env);
  while (!s.empty() && isBlank(s.back())) s.pop_back();
  return s;
}
Value fnStrToIntDef(Args a, FunctionEnv& env) {
  if (callBuiltin("ValidInt", {a[0]}, env).boolean()) return callBuiltin("StrToInt", {a[0]}, env);
  return Value(toInteger(a[1], env));
}
Value fnStrToFloatDef(Args a, FunctionEnv& env) {
  if (callBuiltin("ValidFloat", {a[0]}, env).boolean()) return callBuiltin("StrToFloat", {a[0]}, env);
  return toNumber(a[1], env);
}
Value fnQuotedStr(Args a, FunctionEnv& env) {
  std::string out = "'";
  for (char c : toText(a[0], env)) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}
Value fnLeftStr(Args a, FunctionEnv& env) { return copyOf(toText(a[0], env), 1, toInteger(a[1], env), env); }
Value fnRightStr(Args a, FunctionEnv& env) {
  const std::string s = toText(a[0], env);
  const long long n = toInteger(a[1], env), length = lengthOf(s, env);
  return copyOf(s, std::max(1LL, length - n + 1), n, env);
}
Value fnMidStr(Args a, FunctionEnv& env) { return copyOf(toText(a[0], env), toInteger(a[1], env), toInteger(a[2], env), env); }
Value fnDupeString(Args a, FunctionEnv& env) {
  const std::string s = toText(a[0], env);
  const long long n = toInteger(a[1], env);
  if (n <= 0) return std::string();
  if (static_cast<double>(s.size()) * static_cast<double>(n) > 16.0 * 1024 * 1024) fail("DupeString: the text would be too long");
  std::string out;
  for (long long i = 0; i < n; ++i) out += s;
  return out;
}
Value fnStringOfChar(Args a, FunctionEnv& env) {
  const std::string c = copyOf(toText(a[0], env), 1, 1, env);
  return fnDupeString(std::vector<Value>{Value(c), a[1]}, env);
}
Value fnSameText(Args a, FunctionEnv& env) { return equalsIgnoreCase(toText(a[0], env), toText(a[1], env)); }
Value fnIncDay(Args a, FunctionEnv& env) {
  const double days = a.size() > 1 ? toNumber(a[1], env) : 1;
  return toDate(Value(DateTime{toDate(a[0], env).days + days}), env);
}
Value fnIncYear(Args a, FunctionEnv& env) {
  const long long years = a.size() > 1 ? toInteger(a[1], env) : 1;
  return callBuiltin("IncMonth", {a[0], Value(years * 12)}, env);
}
// Whole days between two moments, whichever comes first.
Value fnDaysBetween(Args a, FunctionEnv& env) {
  return std::floor(std::fabs(toDate(a[0], env).days - toDate(a[1], env).days) + 1e-9);
}
Value fnDateOf(Args a, FunctionEnv& env) { return DateTime{std::floor(toDate(a[0], env).days)}; }
Value fnEncodeTime(Args a, FunctionEnv& env) {
  const long long h = toInteger(a[0], env), m = toInteger(a[1], env), s = toInteger(a[2], env);
  const long long ms = a.size() > 3 ? toInteger(a[3], env) : 0;
  if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59 || ms < 0 || ms > 999) fail("EncodeTime: no such time");
  return DateTime{((static_cast<double>(h) * 60 + static_cast<double>(m)) * 60 + static_cast<double>(s) + static_cast<double>(ms) / 1000) / 86400};
}
Value fnDaysInMonth(Args a, FunctionEnv& env) {
  CivilDateTime c = decodeDateTime(toDate(a[0], env));
  for (int day = 31; day >= 28; --day) {
    c.day = day;
    if (encodeDateTime(c)) return day;
  }
  return 28;
}
Value fnOdd(Args a, FunctionEnv& env) { return (toInteger(a[0], env) & 1) != 0; }
Value fnPower(Args a, FunctionEnv& env) { return std::pow(toNumber(a[0], env), toNumber(a[1], env)); }
Value fnFloor(Args a, FunctionEnv& env) { return std::floor(toNumber(a[0], env)); }
Value fnCeil(Args a, FunctionEnv& env) { return std::ceil(toNumber(a[0], env)); }
Value fnBoolToStr(Args a, FunctionEnv& env) {
  (void)env;
  const bool b = toBoolean(a[0]);
  const bool words = a.size() > 1 && toBoolean(a[1]);
  return words ? Value(b ? "True" : "False") : Value(b ? "-1" : "0");
}
Value fnCurrToStr(Args a, FunctionEnv& env) { return callBuiltin("FloatToStr", {Value(roundHalfEven(toNumber(a[0], env) * 10000) / 10000)}, env); }

const FunctionInfo kExtra[] = {
    {"StringReplace", 4, 4, false, fnStringReplace},
    {"TrimLeft", 1, 1, false, fnTrimLeft},
    {"TrimRight", 1, 1, false, fnTrimRight},
    {"StrToIntDef", 2, 2, false, fnStrToIntDef},
    {"StrToFloatDef", 2, 2, false, fnStrToFloatDef},
    {"QuotedStr", 1, 1, false, fnQuotedStr},
    {"LeftStr", 2, 2, false, fnLeftStr},
    {"RightStr", 2, 2, false, fnRightStr},
    {"MidStr", 3, 3, false, fnMidStr},
    {"DupeString", 2, 2, false, fnDupeString},
    {"StringOfChar", 2, 2, false, fnStringOfChar},
    {"SameText", 2, 2, false, fnSameText},
    {"AnsiUpperCase", 1, 1, false, [](Args a, FunctionEnv& env) { return callBuiltin("UpperCase", {a[0]}, env); }},
    {"AnsiLowerCase", 1, 1, false, [](Args a, FunctionEnv& env) { return callBuiltin("LowerCase", {a[0]}, env); }},
    {"AnsiCompareText", 2, 2, false, [](Args a, FunctionEnv& env) { return callBuiltin("CompareText", {a[0], a[1]}, env); }},
    {"IncDay", 1, 2, false, fnIncDay},
    {"IncYear", 1, 2, false, fnIncYear},
    {"DaysBetween", 2, 2, false, fnDaysBetween},
    {"DateOf", 1, 1, false, fnDateOf},
    {"EncodeTime", 3, 4, false, fnEncodeTime},
    {"DaysInMonth", 1, 1, false, fnDaysInMonth},
    {"Odd", 1, 1, false, fnOdd},
    {"Power", 2, 2, false, fnPower},
    {"Floor", 1, 1, false, fnFloor},
    {"Ceil", 1, 1, false, fnCeil},
    {"BoolToStr", 1, 2, false, fnBoolToStr},
    {"CurrToStr", 1, 1, false, fnCurrToStr},
};

}  // namespace

std::span<const FunctionInfo> extraFunctions() { return kExtra; }

}  // namespace ostrel::engine
