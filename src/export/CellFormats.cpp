#include "export/CellFormats.h"

#include <cctype>
#include <cmath>
#include <string_view>

namespace ostrel::exports {
namespace {

using engine::PreparedText;
using engine::ValueKind;

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// A FormatFloat picture: its first section decides the shape of the number.
NumberPattern fromPicture(std::string_view picture) {
  NumberPattern p;
  std::string* literal = &p.prefix;
  bool digitsSeen = false, afterPoint = false;
  int integerZeros = 0;
  for (std::size_t i = 0; i < picture.size(); ++i) {
    const char c = picture[i];
    if (c == ';') break;
    if (c == '\'' || c == '"') {
      const std::size_t end = picture.find(c, i + 1);
      const std::size_t stop = end == std::string_view::npos ? picture.size() : end;
      *literal += picture.substr(i + 1, stop - i - 1);
      i = stop;
    } else if (c == '0' || c == '#') {
      digitsSeen = true;
      literal = &p.suffix;
      if (afterPoint) {
        ++p.decimals;
        if (c == '0') p.minDecimals = p.decimals;
      } else if (c == '0') {
        ++integerZeros;
      }
    } else if (c == '.') {
      afterPoint = true;
    } else if (c == ',') {
      p.grouping = true;
    } else if ((c == 'E' || c == 'e') && i + 1 < picture.size() && (picture[i + 1] == '+' || picture[i + 1] == '-')) {
      p.scientific = true;
      ++i;
      while (i + 1 < picture.size() && picture[i + 1] == '0') ++i;
    } else {
      *literal += c;
    }
  }
  if (!digitsSeen) p.general = true;
  p.minIntegerDigits = integerZeros;
  return p;
}

// A Format string with one number conversion: "%2.2f", "Итого: %.2n руб."
bool fromFormatString(std::string_view format, NumberPattern& p) {
  bool found = false;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%') {
      (found ? p.suffix : p.prefix) += c;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      (found ? p.suffix : p.prefix) += '%';
      ++i;
      continue;
    }
    if (found) return false;  // a second value: the text is not one number
    std::size_t j = i + 1;
    int precision = -1;
    while (j < format.size() && (std::isdigit(static_cast<unsigned char>(format[j])) || format[j] == '-' || format[j] == ':'))
      ++j;
    if (j < format.size() && format[j] == '.') {
      precision = 0;
      while (++j < format.size() && std::isdigit(static_cast<unsigned char>(format[j])))
        precision = precision * 10 + (format[j] - '0');
    } else if (j < format.size() && format[j] == ',') {  // "%2,2f": the comma is the decimal separator
      precision = 0;
      while (++j < format.size() && std::isdigit(static_cast<unsigned char>(format[j])))
        precision = precision * 10 + (format[j] - '0');
    }
    if (j >= format.size()) return false;
    switch (lower(format[j])) {
      case 'd': case 'u': p.decimals = p.minDecimals = 0; break;
      case 'f': p.decimals = p.minDecimals = precision < 0 ? 2 : precision; break;
      case 'n': case 'm':
        p.decimals = p.minDecimals = precision < 0 ? 2 : precision;
        p.grouping = true;
        break;
      case 'e': p.scientific = true, p.decimals = p.minDecimals = precision < 0 ? 2 : precision; break;
      case 'g': p.general = true; break;
      default: return false;
    }
    found = true;
    i = j;
  }
  return found;
}

std::vector<DatePart> dateParts(std::string_view pattern) {
  std::vector<DatePart> out;
  auto literal = [&](std::string_view text) {
    if (!out.empty() && out.back().kind == DatePart::Literal) out.back().text += text;
    else out.push_back({DatePart::Literal, false, std::string(text)});
  };
  bool afterHour = false;
  for (std::size_t i = 0; i < pattern.size();) {
    const char c = pattern[i], lc = lower(c);
    if (c == '\'' || c == '"') {
      const std::size_t end = pattern.find(c, i + 1);
      const std::size_t stop = end == std::string_view::npos ? pattern.size() : end;
      literal(pattern.substr(i + 1, stop - i - 1));
      i = stop + 1;
      continue;
    }
    std::size_t run = 1;
    if (std::string_view("dmyhnszc").find(lc) != std::string_view::npos)
      while (i + run < pattern.size() && lower(pattern[i + run]) == lc) ++run;
    bool hour = false;
    switch (lc) {
      case 'd':
        if (run <= 2) out.push_back({DatePart::Day, run == 2, {}});
        else if (run <= 4) out.push_back({DatePart::DayName, run == 4, {}});
        else {
          auto more = dateParts("dd.mm.yyyy");
          out.insert(out.end(), more.begin(), more.end());
        }
        break;
      case 'm':
        if (afterHour && run <= 2) out.push_back({DatePart::Minute, run == 2, {}});
        else if (run <= 2) out.push_back({DatePart::Month, run == 2, {}});
        else out.push_back({DatePart::MonthName, run >= 4, {}});
        break;
      case 'y': out.push_back({DatePart::Year, run > 2, {}}); break;
      case 'h': out.push_back({DatePart::Hour, run >= 2, {}}), hour = true; break;
      case 'n': out.push_back({DatePart::Minute, run >= 2, {}}); break;
      case 's': out.push_back({DatePart::Second, run >= 2, {}}); break;
      case 'z': out.push_back({DatePart::Millisecond, run >= 3, {}}); break;
      case 'c': {
        auto more = dateParts("dd.mm.yyyy hh:nn:ss");
        out.insert(out.end(), more.begin(), more.end());
        break;
      }
      case 'a':
        if (pattern.substr(i, 5) == "am/pm" || pattern.substr(i, 5) == "AM/PM") {
          out.push_back({DatePart::AmPm, false, {}});
          i += 5;
          continue;
        }
        literal(pattern.substr(i, 1));
        break;
      default: literal(c == '/' ? std::string_view(".") : pattern.substr(i, 1)); break;
    }
    afterHour = hour;
    i += run;
  }
  return out;
}

std::string quoted(const std::string& text) {
  if (text.empty()) return {};
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\\\"") : std::string(1, c);
  return out + "\"";
}

std::string excelNumber(const NumberPattern& p) {
  if (p.general) return p.prefix.empty() && p.suffix.empty() ? "General" : quoted(p.prefix) + "General" + quoted(p.suffix);
  std::string digits = p.grouping ? "#,##" : "";
  digits += std::string(static_cast<std::size_t>(std::max(p.minIntegerDigits, p.grouping ? 1 : 0)), '0');
  if (digits.empty()) digits = "#";
  if (p.decimals > 0)
    digits += "." + std::string(static_cast<std::size_t>(p.minDecimals), '0') +
              std::string(static_cast<std::size_t>(p.decimals - p.minDecimals), '#');
  if (p.scientific) digits += "E+00";
  return quoted(p.prefix) + digits + quoted(p.suffix);
}

std::string excelDate(const std::vector<DatePart>& parts) {
  std::string out;
  for (const DatePart& d : parts) switch (d.kind) {
      case DatePart::Literal:
        for (char c : d.text) {
          if (std::string_view(".:-/ ,").find(c) != std::string_view::npos) out += c;
          else if (c == '"') out += "\\\"";
          else if (static_cast<unsigned char>(c) < 0x80) out += std::string("\\") + c;
          else out += c;
        }
        break;
      case DatePart::Day: out += d.longForm ? "dd" : "d"; break;
      case DatePart::DayName: out += d.longForm ? "dddd" : "ddd"; break;
      case DatePart::Month: out += d.longForm ? "mm" : "m"; break;
      case DatePart::MonthName: out += d.longForm ? "mmmm" : "mmm"; break;
      case DatePart::Year: out += d.longForm ? "yyyy" : "yy"; break;
      case DatePart::Hour: out += d.longForm ? "hh" : "h"; break;
      case DatePart::Minute: out += d.longForm ? "mm" : "m"; break;  // Excel: m after h is minutes
      case DatePart::Second: out += d.longForm ? "ss" : "s"; break;
      case DatePart::Millisecond: out += ".000"; break;
      case DatePart::AmPm: out += "AM/PM"; break;
    }
  return out;
}

}  // namespace

CellFormat cellFormat(const PreparedText& text) {
  CellFormat f;
  if (text.valueKind == ValueKind::Text || text.lines.empty() || !std::isfinite(text.value)) return f;
  std::string_view format = text.valueFormat;
  char kind = text.valueKind == ValueKind::Number ? 'n' : 'd';
  if (!format.empty()) {
    kind = lower(format[0]);
    format.remove_prefix(1);
  }
  // A date under a number format shows as a plain date in the report.
  if (kind == 'n' && text.valueKind == ValueKind::DateTime) kind = 'd', format = {};
  if (kind == 'n') {
    if (format.empty()) f.number.general = true;
    else if (format.find('%') != std::string_view::npos) {
      if (!fromFormatString(format, f.number)) return {};
    } else {
      f.number = fromPicture(format);
    }
    f.type = CellType::Number;
    f.excel = excelNumber(f.number);
  } else if (kind == 'd') {
    if (text.value < 61) return {};  // spreadsheets count days differently before March 1900
    if (format.empty()) format = text.value != std::floor(text.value) ? "dd.mm.yyyy hh:nn:ss" : "dd.mm.yyyy";
    f.date = dateParts(format);
    f.type = CellType::Date;
    f.excel = excelDate(f.date);
  }
  return f;
}

}  // namespace ostrel::exports
