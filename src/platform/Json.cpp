#include "platform/Json.h"

#include "platform/Text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace ostrel {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendEscape(std::string& out, unsigned unit) {
  out += "\\u";
  out += kHex[(unit >> 12) & 0xF];
  out += kHex[(unit >> 8) & 0xF];
  out += kHex[(unit >> 4) & 0xF];
  out += kHex[unit & 0xF];
}

void writeString(std::string& out, std::string_view s, bool asciiOnly) {
  if (!isValidUtf8(s)) throw std::invalid_argument("JSON text is not valid UTF-8");
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20) appendEscape(out, c);
          else out += static_cast<char>(c);
      }
      ++p;
      continue;
    }
    const std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (!asciiOnly) {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
      continue;
    }
    unsigned cp = n == 2 ? (c & 0x1Fu) : n == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (p[i] & 0x3Fu);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      appendEscape(out, 0xD800 + (cp >> 10));
      appendEscape(out, 0xDC00 + (cp & 0x3FF));
    } else {
      appendEscape(out, cp);
    }
    p += n;
  }
  out += '"';
}

void write(std::string& out, const boost::json::value& v, bool asciiOnly) {
  switch (v.kind()) {
    case boost::json::kind::null: out += "null"; break;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case boost::json::kind::int64: out += std::to_string(v.get_int64()); break;
    case boost::json::kind::uint64: out += std::to_string(v.get_uint64()); break;
    case boost::json::kind::double_: out += formatNumber(v.get_double()); break;
    case boost::json::kind::string: writeString(out, v.get_string(), asciiOnly); break;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v.get_array()) {
        if (!first) out += ',';
        first = false;
        write(out, item, asciiOnly);
      }
      out += ']';
      break;
    }
    case boost::json::kind::object: {
      out += '{';
      bool first = true;
      for (const auto& member : v.get_object()) {
        if (!first) out += ',';
        first = false;
        writeString(out, member.key(), asciiOnly);
        out += ':';
        write(out, member.value(), asciiOnly);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

std::string formatNumber(double value) {
  // JSON has no infinities or NaN; null is the only faithful stand-in.
  if (!std::isfinite(value)) return "null";
  std::array<char, 32> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  if (ec != std::errc()) return "0";
  return std::string(buf.data(), end);
}

std::string writeJson(const boost::json::value& value, JsonStyle style) {
  std::string out;
  write(out, value, style.asciiOnly);
  return out;
}

std::string jsonCellText(const boost::json::value& value) {
  if (value.is_string()) return std::string(value.get_string());
  return writeJson(value, JsonStyle{.asciiOnly = false});
}

}  // namespace ostrel
