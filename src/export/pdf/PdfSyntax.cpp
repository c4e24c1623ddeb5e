#include "export/pdf/PdfSyntax.h"

#include <charconv>
#include <cmath>

namespace ostrel::exports::pdf {

namespace {

constexpr double kLargest = 1e18;  // thousandths

}  // namespace

void appendInteger(std::string& out, long long value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

char* writeNumber(char* at, double value) {
  double scaled = value * 1000;
  // Past any page (and past what a 64-bit count of thousandths holds): the nearest end of the
  // range; not a number: 0.
  if (!(std::abs(scaled) < kLargest)) scaled = std::isnan(scaled) ? 0 : std::copysign(kLargest, scaled);
  // Rounded half away from zero: the difference from the truncated value is exact.
  long long thousandths = static_cast<long long>(scaled);
  const double rest = scaled - static_cast<double>(thousandths);
  if (rest >= 0.5) ++thousandths;
  else if (rest <= -0.5) --thousandths;
  unsigned long long magnitude = static_cast<unsigned long long>(thousandths);
  if (thousandths < 0) {
    *at++ = '-';
    magnitude = 0 - magnitude;
  }
  at = std::to_chars(at, at + 20, magnitude / 1000).ptr;
  const auto fraction = static_cast<unsigned>(magnitude % 1000);
  if (fraction == 0) return at;
  at[0] = '.';
  at[1] = static_cast<char>('0' + fraction / 100);
  at[2] = static_cast<char>('0' + fraction / 10 % 10);
  at[3] = static_cast<char>('0' + fraction % 10);
  at += 4;
  while (at[-1] == '0') --at;
  return at;
}

void appendNumber(std::string& out, double value) {
  char buffer[kNumberChars];
  out.append(buffer, writeNumber(buffer, value));
}

void appendComponent(std::string& out, std::uint8_t value) {
  if (value == 0) out += '0';
  else if (value == 255) out += '1';
  else appendNumber(out, value / 255.0);
}

void appendName(std::string& out, std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '/';
  for (unsigned char c : name) {
    const bool regular = c > 0x20 && c < 0x7F && std::string_view("()<>[]{}/%#").find(static_cast<char>(c)) == std::string_view::npos;
    if (regular) {
      out += static_cast<char>(c);
    } else {
      out += '#';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

std::u16string utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    char32_t cp = 0xFFFD;
    std::size_t n = 1;
    if (c < 0x80) cp = c;
    else if ((c >> 5) == 6) cp = c & 0x1F, n = 2;
    else if ((c >> 4) == 14) cp = c & 0x0F, n = 3;
    else if ((c >> 3) == 30) cp = c & 0x07, n = 4;
    if (n > 1) {
      if (i + n > s.size()) {
        cp = 0xFFFD, n = 1;
      } else {
        for (std::size_t k = 1; k < n; ++k) {
          const auto d = static_cast<unsigned char>(s[i + k]);
          if ((d & 0xC0) != 0x80) {
            cp = 0xFFFD, n = k;
            break;
          }
          cp = (cp << 6) | (d & 0x3F);
        }
      }
    }
    i += n;
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp > 0x10FFFF ? 0xFFFD : cp);
    }
  }
  return out;
}

void appendHex(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '<';
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  out += '>';
}

void appendLiteral(std::string& out, std::string_view bytes) {
  out += '(';
  for (char c : bytes) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    if (c == '\r') {
      out += "\\r";
      continue;
    }
    out += c;
  }
  out += ')';
}

void appendTextString(std::string& out, std::string_view utf8) {
  bool ascii = true;
  for (unsigned char c : utf8) ascii = ascii && c >= 0x20 && c < 0x7F;
  if (ascii) {
    appendLiteral(out, utf8);
    return;
  }
  std::string bytes = "\xFE\xFF";
  for (char16_t u : utf16(utf8)) {
    bytes += static_cast<char>(u >> 8);
    bytes += static_cast<char>(u & 0xFF);
  }
  appendHex(out, bytes);
}

}  // namespace ostrel::exports::pdf
