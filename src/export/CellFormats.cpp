#include "export/CellFormats.h"

#include <cmath>
#include <string_view>

namespace ostrel::exports {
namespace {

using engine::PreparedText;
using engine::ValueKind;

using engine::DatePicture;
using engine::DateToken;
using engine::FormatPiece;
using engine::NumberSection;
using engine::ValueFormat;

// A FormatFloat picture's first section: the shape of the number.
NumberPattern fromPicture(const NumberSection& section) {
  NumberPattern p;
  p.general = !section.hasPlaceholders();
  p.prefix = section.prefix();
  p.suffix = section.suffix();
  p.decimals = section.fracPlaceholders;
  p.minDecimals = section.minFracDigits;
  p.minIntegerDigits = section.minIntDigits;
  p.grouping = section.grouping;
  p.scientific = section.exponent >= 0;
  return p;
}

// A Format string with one number conversion: "%2.2f", "Итого: %.2n руб."
bool fromFormatString(const std::vector<FormatPiece>& pieces, NumberPattern& p) {
  bool found = false;
  for (const FormatPiece& piece : pieces) {
    if (!piece.conversion) {
      (found ? p.suffix : p.prefix) += piece.text;
      continue;
    }
    if (found) return false;  // a second value: the text is not one number
    const int precision = piece.precision;
    switch (piece.type) {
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
  }
  return found;
}

std::vector<DatePart> dateParts(const DatePicture& pattern) {
  using K = DateToken::Kind;
  std::vector<DatePart> out;
  auto literal = [&](std::string_view text) {
    if (!out.empty() && out.back().kind == DatePart::Literal) out.back().text += text;
    else out.push_back({DatePart::Literal, false, std::string(text)});
  };
  auto more = [&](std::string_view pattern) {
    const std::vector<DatePart> parts = dateParts(engine::parseDatePicture(pattern));
    out.insert(out.end(), parts.begin(), parts.end());
  };
  for (const DateToken& t : pattern.tokens) {
    switch (t.kind) {
      case K::Literal: literal(t.text); break;
      case K::DateSeparator: literal("."); break;
      case K::TimeSeparator: literal(":"); break;
      case K::Day: out.push_back({DatePart::Day, t.longForm, {}}); break;
      case K::DayName: out.push_back({DatePart::DayName, t.longForm, {}}); break;
      case K::ShortDate: case K::LongDate: more("dd.mm.yyyy"); break;
      case K::Month: out.push_back({DatePart::Month, t.longForm, {}}); break;
      case K::MonthName: out.push_back({DatePart::MonthName, t.longForm, {}}); break;
      case K::Year: out.push_back({DatePart::Year, t.longForm, {}}); break;
      case K::Hour: out.push_back({DatePart::Hour, t.longForm, {}}); break;
      case K::Minute: out.push_back({DatePart::Minute, t.longForm, {}}); break;
      case K::Second: out.push_back({DatePart::Second, t.longForm, {}}); break;
      case K::Millisecond: out.push_back({DatePart::Millisecond, t.longForm, {}}); break;
      case K::Time: more(t.longForm ? "hh:nn:ss" : "hh:nn"); break;
      case K::AmPm: case K::AmPmLetter: case K::AmPmLocale: out.push_back({DatePart::AmPm, false, {}}); break;
      case K::DateTime: more("dd.mm.yyyy hh:nn:ss"); break;
    }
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
  const ValueFormat* format = text.style().valueFormat.get();
  ValueFormat::Kind kind = format ? format->kind
                                  : text.valueKind == ValueKind::Number ? ValueFormat::Kind::Number : ValueFormat::Kind::DateTime;
  // A date under a number format shows as a plain date in the report.
  if (kind == ValueFormat::Kind::Number && text.valueKind == ValueKind::DateTime) kind = ValueFormat::Kind::DateTime, format = nullptr;
  const bool plain = !format || format->format.empty();
  if (kind == ValueFormat::Kind::Number) {
    if (plain) f.number.general = true;
    else if (format->formatString) {
      if (!fromFormatString(format->pieces, f.number)) return {};
    } else {
      f.number = fromPicture(format->picture.sections.front());
    }
    f.type = CellType::Number;
    f.excel = excelNumber(f.number);
  } else if (kind == ValueFormat::Kind::DateTime) {
    if (text.value < 61) return {};  // spreadsheets count days differently before March 1900
    if (plain) f.date = dateParts(engine::parseDatePicture(text.value != std::floor(text.value) ? "dd.mm.yyyy hh:nn:ss" : "dd.mm.yyyy"));
    else f.date = dateParts(format->date);
    f.type = CellType::Date;
    f.excel = excelDate(f.date);
  }
  return f;
}

}  // namespace ostrel::exports
