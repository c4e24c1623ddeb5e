/*
 * Turns report values into display text: numbers through FormatFloat-style pictures, printf-like
 * Format strings and general or fixed forms, dates through date pictures, and booleans through a
 * pair of texts. Every number formatter first reduces the magnitude to at most 15 decimal digits,
 * either as a Decimal or in a stack buffer, and rounds those digits half away from zero, adding
 * the sign afterwards. formatValue dispatches on the display kind. Number formats without '%' go
 * to formatFloat with a parsed picture, a lone fixed conversion goes straight to fixedText, and
 * anything else goes to formatDelphi. Bad Format strings and dates outside the years 1 to 9999
 * throw FormatError.
 */
#include "engine/DisplayFormat.h"

#include "platform/Codec.h"
#include "platform/Text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

namespace ostrel::engine {
namespace {

// |value| as at most 15 significant decimal digits: value = 0.digits × 10^exponent. Rounding
// works on these digits rather than on the binary double, so 1.005 with two decimals gives
// 1.01 as a designer expects, not the 1.00 that the binary value 1.00499… would give.
struct Decimal {
  std::string digits;  // no leading or trailing zeros; empty for zero
  // With value = 0.digits × 10^exponent, 1.5 is "15" with exponent 1, and 0.05 is "5" with
  // exponent -1.
  int exponent = 0;
  bool zero() const { return digits.empty(); }
};

// The sign is dropped, so callers add it back. Zero, NaN and infinities all give the zero Decimal.
Decimal toDecimal(double value) {
  Decimal d;
  if (value == 0 || !std::isfinite(value)) return d;
  char buf[40] = {};
  // d.dddddddddddddde±XX, as printf's %.14e writes it, without printf's cost per number.
  std::to_chars(buf, buf + sizeof buf - 1, std::fabs(value), std::chars_format::scientific, 14);
  // buf holds d.dddddddddddddde±XX: buf[0] is the first digit, buf[1] is the point, and buf[2..15]
  // are the other 14 digits.
  d.digits = std::string(1, buf[0]) + std::string(buf + 2, 14);
  // The exponent text starts at buf+17, just after the 'e', and atoi reads its sign. Adding 1
  // turns d.ddd×10^e into 0.dddd×10^(e+1): 123 is 1.23e+02, which gives exponent 3.
  d.exponent = std::atoi(buf + 17) + 1;
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

// Keeps `keep` leading digits, rounding half away from zero.
void roundDigits(Decimal& d, int keep) {
  // Nothing is cut when keep covers every digit.
  if (d.zero() || keep >= static_cast<int>(d.digits.size())) return;
  // keep < 0 means even the rounding digit lies left of the first significant digit, so the value
  // rounds to zero.
  if (keep < 0) {
    d = {};
    return;
  }
  // Only the first dropped digit decides. '5' or more rounds the magnitude up whatever follows it,
  // which is half away from zero once the sign is added back.
  const bool up = d.digits[static_cast<std::size_t>(keep)] >= '5';
  d.digits.resize(static_cast<std::size_t>(keep));
  if (up) {
    while (!d.digits.empty() && d.digits.back() == '9') d.digits.pop_back();
    if (d.digits.empty()) {
      d.digits = "1";
      ++d.exponent;
    } else {
      // The last digit is not a 9 here, so incrementing the character stays within '1'..'9'.
      ++d.digits.back();
    }
  }
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  // A value cut to nothing is normalised to exponent 0, so it equals the zero Decimal.
  if (d.zero()) d.exponent = 0;
}

// The digits that stay are the integer digits plus `decimals`: 12.345 (exponent 2) with two
// decimals keeps 4 digits, giving 12.35.
void roundDecimals(Decimal& d, int decimals) { roundDigits(d, d.exponent + decimals); }

// The result is empty for values below 1. Zeros pad exponents larger than the digit count: "12"
// with exponent 4 gives "1200".
std::string integerDigits(const Decimal& d) {
  if (d.zero() || d.exponent <= 0) return {};
  std::string out = d.digits.substr(0, static_cast<std::size_t>(d.exponent));
  out.resize(static_cast<std::size_t>(d.exponent), '0');
  return out;
}

// The first `count` digits after the decimal point.
std::string fractionDigits(const Decimal& d, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    const int at = d.exponent + i;
    // at indexes the digit list. It is negative for zeros right after the point (0.05 has exponent
    // -1, so its first fraction digit is '0'), and past the end for trailing zeros.
    out += at >= 0 && at < static_cast<int>(d.digits.size()) ? d.digits[static_cast<std::size_t>(at)] : '0';
  }
  return out;
}

// The texts the number formatters here return for NaN and infinities.
std::string nonFinite(double value) {
  if (std::isnan(value)) return "NAN";
  return value < 0 ? "-INF" : "INF";
}

// The significant digits of a positive number and the place of its point (0.5: "5", 0), when
// its shortest form that reads back as the same number has at most 15 of them: then they are
// also its 15 digits correctly rounded (the spacing of 15-digit numbers is wider than that of
// doubles of normal size), and the shortest form is much quicker to find.
bool shortDigits(double value, char* digits, int& count, int& exponent) {
  // Magnitudes this small or large are left to the 15-digit fallback.
  if (value < 1e-290 || value >= 1e290) return false;
  char buf[40];
  // Without a precision, to_chars writes the shortest scientific form that reads back exactly,
  // such as "5e-01" for 0.5.
  const char* end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific).ptr;
  const char* p = buf;
  count = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p == '.') continue;
    // A 16th digit means the shortest form needs more than 15 digits, and the caller then rounds
    // to 15 itself.
    if (count == 15) return false;
    digits[count++] = *p;
  }
  // At least the 'e', a sign and one exponent digit must follow the digits.
  if (p + 2 >= end) return false;
  const bool negative = p[1] == '-';
  int e = 0;
  for (p += 2; p < end; ++p) e = e * 10 + (*p - '0');
  // The +1 moves from d.ddd form to the 0.ddd form of Decimal.
  exponent = (negative ? -e : e) + 1;
  return true;
}

// Fixed notation with `decimals` digits after the point; no sign for a value that rounds to 0.
// The rounding of toDecimal and roundDigits, on digits in a buffer on the stack: tables print
// thousands of amounts, and strings per step would cost more than the digits.
std::string fixedText(double value, int decimals, char decimalSep, char thousandSep) {
  if (!std::isfinite(value)) return nonFinite(value);
  char digits[24];
  int count = 0, exponent = 0;
  if (value != 0) {
    // This is the same 15-digit extraction as toDecimal, written into the char buffer.
    if (!shortDigits(std::fabs(value), digits, count, exponent)) {
      char buf[40] = {};
      std::to_chars(buf, buf + sizeof buf - 1, std::fabs(value), std::chars_format::scientific, 14);
      count = 0;
      digits[count++] = buf[0];
      for (int i = 2; i < 16; ++i) digits[count++] = buf[i];
      exponent = std::atoi(buf + 17) + 1;
    }
    while (count > 0 && digits[count - 1] == '0') --count;
    // keep is the number of leading digits that stay. 0.005 with two decimals has exponent -2, so
    // keep is 0; digit '5' rounds up to "1" with exponent -1, which is 0.01. For 0.0004, keep is
    // -1 and the value is zero.
    const int keep = exponent + decimals;
    if (keep < 0) {
      count = 0;
    } else if (keep < count) {
      // This is the same rounding as roundDigits, on the buffer.
      const bool up = digits[keep] >= '5';
      count = keep;
      if (up) {
        while (count > 0 && digits[count - 1] == '9') --count;
        if (count == 0) digits[count++] = '1', ++exponent;
        else ++digits[count - 1];
      }
      while (count > 0 && digits[count - 1] == '0') --count;
    }
    if (count == 0) exponent = 0;
  }
  // There is always at least one integer digit: a '0' for magnitudes below 1 or values that
  // rounded to zero.
  const int intDigits = count > 0 && exponent > 0 ? exponent : 1;
  std::string out;
  out.reserve(static_cast<std::size_t>(intDigits + intDigits / 3 + decimals + 2));
  // The sign appears only while digits remain, so -0.001 with two decimals prints "0.00".
  if (value < 0 && count > 0) out += '-';
  for (int i = 0; i < intDigits; ++i) {
    // A separator precedes each digit whose count of digits to its right is a multiple of 3. With
    // 7 integer digits that is before positions 1 and 4, giving 1,234,567.
    if (thousandSep != '\0' && i > 0 && (intDigits - i) % 3 == 0) out += thousandSep;
    // Places past the stored digits are zeros implied by the exponent: 1e6 is "1" with exponent 7.
    out += count > 0 && exponent > 0 && i < count ? digits[i] : '0';
  }
  if (decimals > 0) {
    out += decimalSep;
    for (int i = 0; i < decimals; ++i) {
      const int at = exponent + i;
      out += at >= 0 && at < count ? digits[at] : '0';
    }
  }
  return out;
}

// The general form: `precision` significant digits, trailing zeros dropped, scientific
// ("1.5E20", "1E-6") when the number has more integer digits than the precision or is below
// 0.00001.
std::string generalText(double value, int precision, char decimalSep) {
  if (!std::isfinite(value)) return nonFinite(value);
  // Whole numbers of up to 15 digits (keys, counts) are their digits: no rounding can apply.
  if (precision >= 15 && std::fabs(value) < 1e15 && value == std::trunc(value)) {
    char buf[24];
    // to_chars writes the digits with a leading '-' for negatives, and no separator is needed.
    const auto end = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(value)).ptr;
    return std::string(buf, end);
  }
  Decimal d = toDecimal(value);
  // Rounding happens before the form is chosen, so a carry such as 9.99 to two digits (10) is laid
  // out with its new exponent.
  roundDigits(d, precision);
  if (d.zero()) return "0";
  std::string out = value < 0 ? "-" : "";
  // Exponent > precision means more integer digits than the precision allows. Exponent < -4 means
  // below 0.00001: 0.00001 has exponent -4 and stays "0.00001", while 0.000001 has exponent -5 and
  // becomes "1E-6".
  if (d.exponent > precision || d.exponent < -4) {
    out += d.digits[0];
    if (d.digits.size() > 1) out += decimalSep + d.digits.substr(1);
    // exponent - 1 converts back to d.ddd form: 1.5e20 has exponent 21 and prints E20.
    out += 'E' + std::to_string(d.exponent - 1);
  } else if (d.exponent <= 0) {
    // 0.05 (exponent -1) gives "0." followed by one zero and the digits "5".
    out += std::string("0") + decimalSep + std::string(static_cast<std::size_t>(-d.exponent), '0') + d.digits;
  } else {
    out += integerDigits(d);
    // The fraction is the digits left over after the integer part, if any.
    if (static_cast<int>(d.digits.size()) > d.exponent) out += decimalSep + d.digits.substr(static_cast<std::size_t>(d.exponent));
  }
  return out;
}

// ---- FormatFloat pictures -------------------------------------------------------------------

using Tok = NumberToken::Kind;
using Token = NumberToken;
using Picture = NumberSection;

// zero records whether the magnitude rounded to zero under the section, so formatFloat can switch
// to the zero section.
struct SectionResult {
  std::string text;
  bool zero = true;
};

// Formats |value| with one section. Integer digits beyond the placeholders all go to the
// first one; a literal among the integer placeholders prints only once a digit has printed
// before it, so "# ##0" gives "5", not " 5".
SectionResult formatSection(const Picture& p, double magnitude, const NumberFormat& nf) {
  Decimal d = toDecimal(magnitude);
  std::string intDigits, fracDigits, expText;
  const NumberToken* exponent = p.exponentToken();
  if (exponent) {
    // With an exponent, the placeholders count significant digits: "0.00E+00" rounds to 3.
    const int significant = std::max(1, p.intPlaceholders + p.fracPlaceholders);
    roundDigits(d, significant);
    int exp10 = 0;
    if (!d.zero()) {
      // The mantissa keeps exactly intPlaceholders integer digits, and the rest moves into the
      // exponent. 12345 with "0.00E+00" rounds to "123" with exponent 5, so the mantissa is 1.23
      // and exp10 is 4, giving 1.23E+04.
      exp10 = d.exponent - p.intPlaceholders;
      Decimal mantissa = d;
      mantissa.exponent = p.intPlaceholders;
      intDigits = integerDigits(mantissa);
      fracDigits = fractionDigits(mantissa, p.fracPlaceholders);
    } else {
      fracDigits = std::string(static_cast<std::size_t>(p.fracPlaceholders), '0');
    }
    // exponent->text is the marker as written. A '-' is always added for negative exponents, a '+'
    // only for the plus form, and the digits are padded to expDigits.
    expText = exponent->text;
    if (exp10 < 0) expText += '-';
    else if (exponent->expPlus) expText += '+';
    std::string e = std::to_string(std::abs(exp10));
    if (static_cast<int>(e.size()) < exponent->expDigits) e.insert(0, static_cast<std::size_t>(exponent->expDigits) - e.size(), '0');
    expText += e;
  } else {
    roundDecimals(d, p.fracPlaceholders);
    intDigits = integerDigits(d);
    fracDigits = fractionDigits(d, p.fracPlaceholders);
  }
  // Zeros up to minIntDigits fill the leading places so that the integer part is never shorter
  // than that.
  if (static_cast<int>(intDigits.size()) < p.minIntDigits) intDigits.insert(0, static_cast<std::size_t>(p.minIntDigits) - intDigits.size(), '0');
  while (static_cast<int>(fracDigits.size()) > p.minFracDigits && fracDigits.back() == '0') fracDigits.pop_back();

  const bool group = p.grouping && !exponent && nf.thousandSeparator != '\0';
  const int len = static_cast<int>(intDigits.size());
  // shift is negative when there are fewer digits than placeholders, and the leading placeholders
  // then print nothing.
  const int shift = len - p.intPlaceholders;  // extra digits the first placeholder takes
  std::string out;
  bool digitOut = false, intDone = false;
  auto emitInt = [&](int from, int to) {
    for (int j = std::max(0, from); j < to; ++j) {
      out += intDigits[static_cast<std::size_t>(j)];
      digitOut = true;
      // A separator follows digit j when the count of digits after it is a positive multiple of 3.
      if (group && j < len - 1 && (len - 1 - j) % 3 == 0) out += nf.thousandSeparator;
    }
  };
  auto finishInt = [&] {
    // A picture with no integer placeholders still prints the integer digits once, at the first
    // point, exponent or fraction placeholder.
    if (!intDone && p.intPlaceholders == 0) emitInt(0, len);
    intDone = true;
  };
  int intSeen = 0, fracSeen = 0;
  const int fracLen = static_cast<int>(fracDigits.size());
  for (std::size_t i = 0; i < p.tokens.size(); ++i) {
    const Token& t = p.tokens[i];
    const bool before = i < p.pointAt;
    switch (t.kind) {
      case Tok::Zero:
      case Tok::Hash:
        if (before) {
          const int k = intSeen++;
          // The first placeholder prints digits 0 up to shift, and each later one prints one
          // digit. For 12345 with "#0", shift is 3, so the first prints "1234" and the second "5".
          emitInt(k == 0 ? 0 : k + shift, k + 1 + shift);
        } else {
          finishInt();
          // Fraction placeholders past the trimmed fraction digits print nothing.
          if (fracSeen < fracLen) out += fracDigits[static_cast<std::size_t>(fracSeen)];
          ++fracSeen;
        }
        break;
      case Tok::Point:
        finishInt();
        // The point prints only if a fraction digit survived trimming: 5 with "0.##" gives "5".
        if (fracLen > 0) out += nf.decimalSeparator;
        break;
      case Tok::Exponent:
        finishInt();
        out += expText;
        break;
      // Grouping is already in p.grouping, so the comma itself prints nothing.
      case Tok::Comma:
        break;
      case Tok::Literal:
        // A prefix literal always prints, and a suffix literal prints after the integer digits. A
        // literal inside the body prints only after a digit has been written (integer side) or
        // while fraction digits remain.
        if (i < p.bodyBegin) {
          out += t.text;
        } else if (i >= p.bodyEnd) {
          finishInt();
          out += t.text;
        } else if (before ? digitOut : fracSeen < fracLen) {
          out += t.text;
        }
        break;
    }
  }
  // For a picture with a body, any integer digits not printed by then are written at the end.
  if (p.bodyBegin < p.tokens.size()) finishInt();
  return {out, d.zero()};
}

// ---- Format ---------------------------------------------------------------------------------

std::size_t utf8Length(std::string_view s) {
  std::size_t n = 0;
  // This counts bytes that are not UTF-8 continuation bytes (10xxxxxx), which is the number of
  // code points.
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string utf8Prefix(std::string_view s, std::size_t chars) {
  std::size_t n = 0, i = 0;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // The cut stops at the lead byte of character chars + 1, so a multi-byte character is never
      // split.
      if (n == chars) break;
      ++n;
    }
  }
  return std::string(s.substr(0, i));
}

const char* kindName(const FormatArg& a) {
  switch (a.v.index()) {
    case 0: return "an integer";
    case 1: return "a floating-point number";
    default: return "a string";
  }
}

// A 32-bit two's complement for negative values that fit an Integer, as a Delphi designer
// sees them; 64 bits otherwise.
unsigned long long asUnsigned(long long v) {
  // -1 becomes 4294967295; values below the int range keep their 64-bit pattern.
  if (v < 0 && v >= std::numeric_limits<int>::min()) return static_cast<unsigned int>(v);
  return static_cast<unsigned long long>(v);
}

std::string hexText(unsigned long long v) {
  char buf[24];
  // The hex digits are uppercase with no prefix or padding; callers pad them.
  std::snprintf(buf, sizeof buf, "%llX", v);
  return buf;
}

std::string scientificText(double value, int precision, char decimalSep) {
  if (!std::isfinite(value)) return nonFinite(value);
  // The digits are padded to the precision, so "%.3e" of 1.5 gives "1.50E+000" with a sign and
  // three exponent digits.
  precision = std::clamp(precision, 1, 18);
  Decimal d = toDecimal(value);
  roundDigits(d, precision);
  std::string out = value < 0 && !d.zero() ? "-" : "";
  const std::string digits = d.zero() ? std::string(static_cast<std::size_t>(precision), '0')
                                      : d.digits + std::string(static_cast<std::size_t>(precision) - d.digits.size(), '0');
  out += digits[0];
  if (precision > 1) out += decimalSep + digits.substr(1);
  const int exp10 = d.zero() ? 0 : d.exponent - 1;
  char buf[16];
  std::snprintf(buf, sizeof buf, "E%c%03d", exp10 < 0 ? '-' : '+', std::abs(exp10));
  return out + buf;
}

}  // namespace

// This overload parses the picture on every call.
std::string formatFloat(std::string_view picture, double value, const NumberFormat& nf) {
  return formatFloat(parseNumberPicture(picture), value, nf);
}

std::string formatFloat(const NumberPicture& picture, double value, const NumberFormat& nf) {
  if (!std::isfinite(value)) return nonFinite(value);
  // An empty picture gives the general form with 15 digits.
  if (picture.sections.empty()) return generalText(value, 15, nf.decimalSeparator);
  const auto& sections = picture.sections;
  const auto has = [&](std::size_t k) { return sections.size() > k && !picture.sectionEmpty[k]; };
  const bool negative = value < 0;
  std::size_t chosen = 0;
  // Negative values use the second section when it is not empty, and zero uses the third;
  // otherwise the first is used.
  if (negative && has(1)) chosen = 1;
  else if (value == 0 && has(2)) chosen = 2;
  const Picture& pic = sections[chosen];
  // Beyond 18 integer digits a picture cannot be honoured meaningfully.
  if (!pic.exponentToken() && std::fabs(value) >= 1e18) return generalText(value, 15, nf.decimalSeparator);
  SectionResult r = formatSection(pic, std::fabs(value), nf);
  // A value that rounds to zero under its section is shown with a non-empty third section instead.
  if (r.zero && chosen != 2 && has(2)) return formatSection(sections[2], 0, nf).text;
  // Only the first section gets an automatic minus; a chosen second section supplies its own sign.
  // A value rounded to zero gets none.
  if (negative && chosen == 0 && !r.zero) r.text.insert(0, 1, '-');
  return r.text;
}

std::string formatDelphi(std::string_view format, const std::vector<FormatArg>& args, const NumberFormat& nf) {
  std::string out;
  std::size_t next = 0;
  // fail throws FormatError with a 1-based position, so every failure ends the call.
  auto fail = [&](std::size_t at, const std::string& what) {
    throw FormatError("Format \"" + std::string(format) + "\": " + what + " at position " + std::to_string(at + 1));
  };
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    // start marks the '%' for error positions, and "%%" prints a single percent sign.
    const std::size_t start = i++;
    if (i < format.size() && format[i] == '%') {
      out += '%';
      continue;
    }
    auto takeInt = [&](std::size_t at) -> long long {
      if (next >= args.size()) fail(at, "no argument for '*'");
      const FormatArg& a = args[next++];
      if (a.v.index() != 0) fail(at, std::string("'*' needs an integer argument, got ") + kindName(a));
      return std::get<long long>(a.v);
    };
    // A number or '*'; -1 when absent.
    auto readNumber = [&]() -> long long {
      if (i < format.size() && format[i] == '*') {
        ++i;
        return takeInt(i - 1);
      }
      if (i >= format.size() || format[i] < '0' || format[i] > '9') return -1;
      long long n = 0;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        n = n * 10 + (format[i++] - '0');
        if (n > 100000) fail(start, "number too large");
      }
      return n;
    };
    // A number followed by ':' is an argument index ("%1:s"), not a width. Later conversions
    // continue from that index.
    long long width = readNumber();
    if (i < format.size() && format[i] == ':') {
      if (width < 0) fail(start, "bad argument index");
      next = static_cast<std::size_t>(width);
      ++i;
      width = -1;
    }
    bool left = false;
    // '-' is accepted only when no width came first, and a width may follow it.
    if (width < 0 && i < format.size() && format[i] == '-') {
      left = true;
      ++i;
      width = readNumber();
    }
    long long precision = -1;
    if (i < format.size() && format[i] == '.') {
      ++i;
      precision = readNumber();
      // A '.' with no number, as in "%.f", means precision 0.
      if (precision < 0) precision = 0;
    }
    if (i >= format.size()) fail(start, "unfinished conversion");
    const char type = lowerAscii(format[i]);
    // Conversion letters are matched without regard to case.
    if (std::string_view("duefgnmpsx").find(type) == std::string_view::npos) {
      fail(i, std::string("unknown conversion '") + format[i] + "'");
    }
    // next advances one argument per conversion and per '*'.
    if (next >= args.size()) fail(start, "no argument number " + std::to_string(next) + " for '%" + format[i] + "'");
    const FormatArg& arg = args[next++];

    auto integerArg = [&]() -> long long {
      if (const auto* n = std::get_if<long long>(&arg.v)) return *n;
      if (const auto* x = std::get_if<double>(&arg.v)) {
        // Whole doubles below 9e18 are accepted as integers, so they fit a long long.
        if (std::isfinite(*x) && *x == std::trunc(*x) && std::fabs(*x) < 9e18) return static_cast<long long>(*x);
      }
      fail(start, std::string("'%") + format[i] + "' needs an integer argument, got " + kindName(arg));
      return 0;
    };
    auto floatArg = [&]() -> double {
      if (const auto* x = std::get_if<double>(&arg.v)) return *x;
      if (const auto* n = std::get_if<long long>(&arg.v)) return static_cast<double>(*n);
      fail(start, std::string("'%") + format[i] + "' needs a number argument, got " + kindName(arg));
      return 0;
    };
    auto minDigits = [&](std::string digits) {
      if (precision > static_cast<long long>(digits.size())) digits.insert(0, static_cast<std::size_t>(precision) - digits.size(), '0');
      return digits;
    };

    std::string piece;
    switch (type) {
      case 'd': {
        const long long n = integerArg();
        // The magnitude is negated in unsigned arithmetic, so the most negative long long is
        // printed without overflow.
        const unsigned long long magnitude = n < 0 ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
        piece = (n < 0 ? "-" : "") + minDigits(std::to_string(magnitude));
        break;
      }
      case 'u': piece = minDigits(std::to_string(asUnsigned(integerArg()))); break;
      case 'x': piece = minDigits(hexText(asUnsigned(integerArg()))); break;
      case 'p': {
        const unsigned long long n = asUnsigned(integerArg());
        piece = hexText(n);
        // There are 8 hex digits, or 16 when the value needs more than 32 bits.
        const std::size_t size = n > 0xFFFFFFFFULL ? 16 : 8;
        if (piece.size() < size) piece.insert(0, size - piece.size(), '0');
        break;
      }
      // The defaults are 15 digits for e and g and 2 decimals for f, n and m. Precision is capped
      // at 18 for f, n and m, clamped to 1..18 for g, and clamped in scientificText for e.
      case 'e': piece = scientificText(floatArg(), precision < 0 ? 15 : static_cast<int>(precision), nf.decimalSeparator); break;
      case 'f': piece = fixedText(floatArg(), precision < 0 ? 2 : static_cast<int>(std::min(precision, 18LL)), nf.decimalSeparator, '\0'); break;
      case 'n':
      case 'm':
        // Money: no currency string is configured, so it is the number with separators.
        piece = fixedText(floatArg(), precision < 0 ? 2 : static_cast<int>(std::min(precision, 18LL)), nf.decimalSeparator, nf.thousandSeparator);
        break;
      case 'g': piece = generalText(floatArg(), precision < 0 ? 15 : static_cast<int>(std::clamp(precision, 1LL, 18LL)), nf.decimalSeparator); break;
      case 's': {
        const auto* s = std::get_if<std::string>(&arg.v);
        if (!s) fail(start, std::string("'%") + format[i] + "' needs a string argument, got " + kindName(arg));
        // For s, the precision counts characters, not bytes.
        piece = precision >= 0 ? utf8Prefix(*s, static_cast<std::size_t>(precision)) : *s;
        break;
      }
    }
    const std::size_t len = utf8Length(piece);
    // The width is counted in characters, and the text is padded with spaces on the left, or on
    // the right after '-'.
    if (width > static_cast<long long>(len)) {
      const std::string pad(static_cast<std::size_t>(width) - len, ' ');
      piece = left ? piece + pad : pad + piece;
    }
    out += piece;
  }
  return out;
}

// ---- FormatDateTime -------------------------------------------------------------------------

namespace {

constexpr const char* kMonthNominative[] = {"Январь", "Февраль", "Март",     "Апрель",  "Май",    "Июнь",
                                            "Июль",   "Август",  "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"};
constexpr const char* kMonthGenitive[] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                                          "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
constexpr const char* kMonthShort[] = {"янв", "фев", "мар", "апр", "май", "июн",
                                       "июл", "авг", "сен", "окт", "ноя", "дек"};
// Sunday first.
constexpr const char* kDayShort[] = {"Вс", "Пн", "Вт", "Ср", "Чт", "Пт", "Сб"};
constexpr const char* kDayLong[] = {"воскресенье", "понедельник", "вторник", "среда",
                                    "четверг",     "пятница",     "суббота"};

std::string twoDigits(int v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

int weekday(const CivilDateTime& p) {  // 0 = Sunday
  // If the date cannot be encoded, day 0 is used. The +7 keeps negative remainders in range, and
  // day 1 gives 0, which is Sunday.
  const auto date = encodeDateTime({p.year, p.month, p.day});
  const long long days = date ? static_cast<long long>(std::floor(date->days)) : 0;
  return static_cast<int>(((days % 7) + 7 + 6) % 7);  // 1899-12-30 was a Saturday
}

// Years 1 to 9999, as the platform's dates go.
bool inDateRange(double days) { return days >= -693593.0 && days < 2958466.0; }

std::string timeText(const CivilDateTime& p, const FormatSettings& fs, bool seconds) {
  std::string out = twoDigits(p.hour) + fs.timeSeparator + twoDigits(p.minute);
  if (seconds) out += fs.timeSeparator + twoDigits(p.second);
  return out;
}

}  // namespace

std::string formatDateTime(std::string_view pattern, DateTime value, const FormatSettings& fs) {
  return formatDateTime(parseDatePicture(pattern), value, fs);
}

std::string formatDateTime(const DatePicture& pattern, DateTime value, const FormatSettings& fs) {
  using K = DateToken::Kind;
  // Dates outside the platform's range cannot be decoded, so the formatting is refused with the
  // raw day number.
  if (!inDateRange(value.days)) {
    throw FormatError("FormatDateTime: " + generalText(value.days, 15, '.') + " is not a date between the years 1 and 9999");
  }
  // An empty picture falls back to the platform's default date and time text.
  if (pattern.tokens.empty()) return ostrel::formatDateTime(value, fs);
  const CivilDateTime p = decodeDateTime(value);
  const bool pm = p.hour >= 12;
  std::string out;
  for (const DateToken& t : pattern.tokens) {
    switch (t.kind) {
      case K::Literal: out += t.text; break;
      case K::DateSeparator: out += fs.dateSeparator; break;
      case K::TimeSeparator: out += fs.timeSeparator; break;
      case K::Day: out += t.longForm ? twoDigits(p.day) : std::to_string(p.day); break;
      case K::DayName: out += (t.longForm ? kDayLong : kDayShort)[weekday(p)]; break;
      case K::ShortDate: out += formatShortDate(value, fs); break;
      case K::LongDate:
        // The long date is built from the day, the genitive month name, the year and a fixed
        // suffix, regardless of the locale settings.
        out += std::to_string(p.day) + " " + kMonthGenitive[p.month - 1] + " " + std::to_string(p.year) + " г.";
        break;
      case K::Month: out += t.longForm ? twoDigits(p.month) : std::to_string(p.month); break;
      case K::MonthName:
        // The short form takes the abbreviated name; the long form takes the genitive or
        // nominative name as the token asks.
        out += !t.longForm ? kMonthShort[p.month - 1] : (t.genitive ? kMonthGenitive : kMonthNominative)[p.month - 1];
        break;
      case K::Year:
        if (!t.longForm) {
          // The short year is the last two digits, zero-padded.
          out += twoDigits(p.year % 100);
        } else {
          std::string y = std::to_string(p.year);
          // The long year is padded to at least four digits.
          out += std::string(y.size() < 4 ? 4 - y.size() : 0, '0') + y;
        }
        break;
      case K::Hour: {
        int h = p.hour;
        // On a 12-hour clock, 0 and 12 both show as 12.
        if (pattern.twelveHour) h = h % 12 == 0 ? 12 : h % 12;
        out += t.longForm ? twoDigits(h) : std::to_string(h);
        break;
      }
      case K::Minute: out += t.longForm ? twoDigits(p.minute) : std::to_string(p.minute); break;
      case K::Second: out += t.longForm ? twoDigits(p.second) : std::to_string(p.second); break;
      case K::Millisecond: {
        std::string ms = std::to_string(p.millisecond);
        // The long form pads milliseconds to three digits.
        if (t.longForm) ms.insert(0, 3 - ms.size(), '0');
        out += ms;
        break;
      }
      case K::Time: out += timeText(p, fs, t.longForm); break;
      // The token's text holds both markers as written in the picture. PM takes the two characters
      // from offset 3, or the letter at offset 2.
      case K::AmPm: out += t.text.substr(pm ? 3 : 0, 2); break;
      case K::AmPmLetter: out += t.text.substr(pm ? 2 : 0, 1); break;
      case K::AmPmLocale: out += pm ? fs.pmString : fs.amString; break;
      case K::DateTime: out += ostrel::formatDateTime(value, fs); break;
    }
  }
  return out;
}

// ---- Display formats ------------------------------------------------------------------------

namespace {

// Dates count as their day number, booleans as 1 or 0, and text is parsed after commas become
// points, so "1,5" gives 1.5. Null and objects give nothing.
std::optional<double> numberOf(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Number: return v.number();
    case Value::Kind::DateTime: return v.dateTime().days;
    case Value::Kind::Boolean: return v.boolean() ? 1.0 : 0.0;
    case Value::Kind::Text: {
      std::string t = v.text();
      std::replace(t.begin(), t.end(), ',', '.');
      return parseDecimal(t);
    }
    case Value::Kind::Null:
    case Value::Kind::Object: break;
  }
  return std::nullopt;
}

// A Format string that is one fixed-point conversion and nothing else: "%[width][.prec]f",
// "n" or "m".
struct FixedConversion {
  // A width of -1 means none. Decimals default to 2 when no precision is written.
  int width = -1, decimals = 2;
  bool grouped = false;  // n and m group thousands, f does not
};
std::optional<FixedConversion> fixedConversion(std::string_view format) {
  if (format.size() < 2 || format[0] != '%') return std::nullopt;
  std::size_t i = 1;
  const auto number = [&]() -> int {
    if (i >= format.size() || format[i] < '0' || format[i] > '9') return -1;
    int n = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9' && n <= 100000) n = n * 10 + (format[i++] - '0');
    return n;
  };
  FixedConversion c;
  c.width = number();
  int precision = -1;
  if (i < format.size() && format[i] == '.') {
    ++i;
    precision = std::max(number(), 0);
    // The decimals are capped at 18, as formatDelphi caps them.
    c.decimals = std::min(precision, 18);
  }
  // The conversion letter must be the last character, so any trailing text sends the string
  // through the full Format path.
  if (i + 1 != format.size() || c.width > 100000 || precision > 100000) return std::nullopt;  // too large: Format says so
  const char type = lowerAscii(format[i]);
  if (type != 'f' && type != 'n' && type != 'm') return std::nullopt;
  c.grouped = type != 'f';
  return c;
}

// The conversion letter of the first Format conversion, or 0.
char firstConversion(std::string_view format) {
  for (const FormatPiece& piece : scanFormatString(format))
    if (piece.conversion) return piece.type;
  return 0;
}

// The texts are written as "false text,true text", split at the first comma. Without a comma, the
// plain True or False is used.
std::string booleanText(bool b, std::string_view texts, const FormatSettings& fs) {
  const std::size_t comma = texts.find(',');
  if (comma == std::string_view::npos) return valueToText(Value(b), fs);
  return std::string(b ? texts.substr(comma + 1) : texts.substr(0, comma));
}

}  // namespace

std::string formatValue(const Value& v, DisplayKind kind, std::string_view formatStr, const NumberFormat& nf,
                        const FormatSettings& fs) {
  // Null displays as empty text for every kind.
  if (v.isNull()) return {};
  switch (kind) {
    case DisplayKind::Text: break;
    case DisplayKind::Numeric: {
      const std::optional<double> x = numberOf(v);
      // Values that are not numbers, booleans, and empty formats fall back to plain text with the
      // number format's decimal separator.
      if (!x || v.isBoolean() || formatStr.empty()) {
        FormatSettings local = fs;
        local.decimalSeparator = nf.decimalSeparator;
        return valueToText(v, local);
      }
      if (formatStr.find('%') == std::string_view::npos) {
        // The same picture formats thousands of values: parsed once, through the shared cache.
        const auto parsed = parseValueFormat(std::string("n").append(formatStr));
        return formatFloat(parsed->picture, *x, nf);
      }
      if (const std::optional<FixedConversion> fixed = fixedConversion(formatStr)) {
        // "%2.2n", the usual amount column, without scanning the format as a whole.
        std::string piece = fixedText(*x, fixed->decimals, nf.decimalSeparator, fixed->grouped ? nf.thousandSeparator : '\0');
        const std::size_t len = utf8Length(piece);
        // The width pads on the left with spaces, counted in characters.
        if (fixed->width > static_cast<int>(len)) piece.insert(0, static_cast<std::size_t>(fixed->width) - len, ' ');
        return piece;
      }
      const char type = firstConversion(formatStr);
      FormatArg arg;
      // A %s conversion receives the value's plain text instead of the number.
      if (type == 's') {
        FormatSettings local = fs;
        local.decimalSeparator = nf.decimalSeparator;
        arg.v = valueToText(v, local);
      }
      else if ((type == 'd' || type == 'u' || type == 'x' || type == 'p') && std::fabs(*x) < 9e18) arg.v = std::llround(*x);
      else arg.v = *x;
      return formatDelphi(formatStr, {arg}, nf);
    }
    case DisplayKind::DateTime: {
      // A date comes from a date value, a number within the date range, or text parsed with the
      // locale's read rules. Anything else falls through to plain text.
      std::optional<DateTime> t;
      if (v.isDateTime()) t = v.dateTime();
      else if (v.isNumber() && inDateRange(v.number())) t = DateTime{v.number()};
      else if (v.isText()) t = parseDateTime(v.text(), readRulesOf(fs));
      // The date format is prefixed with "d" so that parseValueFormat returns a date picture.
      if (t) return formatDateTime(parseValueFormat(std::string("d").append(formatStr))->date, *t, fs);
      break;
    }
    case DisplayKind::Boolean:
      // A boolean display accepts booleans, numbers (non-zero is true) and the words true and
      // false in any case. Any other value shows as plain text.
      if (v.isBoolean()) return booleanText(v.boolean(), formatStr, fs);
      if (v.isNumber()) return booleanText(v.number() != 0, formatStr, fs);
      if (v.isText() && equalsIgnoreCase(v.text(), "true")) return booleanText(true, formatStr, fs);
      if (v.isText() && equalsIgnoreCase(v.text(), "false")) return booleanText(false, formatStr, fs);
      break;
  }
  return valueToText(v, fs);
}

std::string valueToText(const Value& v, const FormatSettings& fs) {
  switch (v.kind()) {
    case Value::Kind::Null: return {};
    // These fixed words ignore the locale.
    case Value::Kind::Boolean: return v.boolean() ? "True" : "False";
    case Value::Kind::Number: return generalText(v.number(), 15, fs.decimalSeparator);
    case Value::Kind::DateTime:
      // Day numbers outside the years 1 to 9999 print as plain numbers instead of throwing.
      if (!inDateRange(v.dateTime().days)) return generalText(v.dateTime().days, 15, fs.decimalSeparator);
      return ostrel::formatDateTime(v.dateTime(), fs);
    case Value::Kind::Text: return v.text();
    case Value::Kind::Object: return "(" + v.object()->typeName() + ")";
  }
  return {};
}

std::string applyInlineFormat(const Value& v, std::string_view format, const NumberFormat& nf, const FormatSettings& fs) {
  const std::shared_ptr<const ValueFormat> parsed = parseValueFormat(format);
  // A format that parses to nothing leaves the value as plain text.
  return parsed ? applyValueFormat(v, *parsed, nf, fs) : valueToText(v, fs);
}

std::string applyValueFormat(const Value& v, const ValueFormat& format, const NumberFormat& nf, const FormatSettings& fs) {
  switch (format.kind) {
    case ValueFormat::Kind::Number: {
      NumberFormat local = nf;
      // decimalComma replaces the decimal separator for this value alone.
      if (format.decimalComma) local.decimalSeparator = ',';
      return formatValue(v, DisplayKind::Numeric, format.format, local, fs);
    }
    case ValueFormat::Kind::DateTime: return formatValue(v, DisplayKind::DateTime, format.format, nf, fs);
    case ValueFormat::Kind::Boolean: return formatValue(v, DisplayKind::Boolean, format.format, nf, fs);
    case ValueFormat::Kind::Other: break;
  }
  return valueToText(v, fs);
}

}  // namespace ostrel::engine
