#include "engine/FormatPicture.h"

#include "platform/Codec.h"

#include <algorithm>

namespace ostrel::engine {

// ---- FormatFloat pictures ----

namespace {

using Tok = NumberToken::Kind;

std::vector<std::string_view> splitSections(std::string_view picture) {
  std::vector<std::string_view> sections;
  std::size_t start = 0;
  char quote = 0;
  for (std::size_t i = 0; i < picture.size(); ++i) {
    const char c = picture[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ';') {
      sections.push_back(picture.substr(start, i - start));
      start = i + 1;
    }
  }
  sections.push_back(picture.substr(start));
  return sections;
}

std::vector<NumberToken> tokenize(std::string_view section) {
  std::vector<NumberToken> tokens;
  bool havePoint = false, haveExponent = false;
  auto literal = [&](std::string_view text) {
    if (!tokens.empty() && tokens.back().kind == Tok::Literal) tokens.back().text += text;
    else tokens.push_back({Tok::Literal, std::string(text)});
  };
  for (std::size_t i = 0; i < section.size(); ++i) {
    const char c = section[i];
    if (c == '\'' || c == '"') {
      const std::size_t end = section.find(c, i + 1);
      const std::size_t stop = end == std::string_view::npos ? section.size() : end;
      literal(section.substr(i + 1, stop - i - 1));
      i = stop;
    } else if (haveExponent && (c == '0' || c == '#')) {
      // Placeholders after the exponent's own digits mean nothing.
    } else if (c == '0' || c == '#') {
      tokens.push_back({c == '0' ? Tok::Zero : Tok::Hash, {}});
    } else if (c == '.' && !havePoint && !haveExponent) {
      havePoint = true;
      tokens.push_back({Tok::Point, {}});
    } else if (c == ',' && !haveExponent) {
      tokens.push_back({Tok::Comma, {}});
    } else if ((c == 'E' || c == 'e') && !haveExponent && i + 1 < section.size() &&
               (section[i + 1] == '+' || section[i + 1] == '-')) {
      haveExponent = true;
      NumberToken t{Tok::Exponent, std::string(1, c), section[i + 1] == '+'};
      i += 2;
      while (i < section.size() && section[i] == '0' && t.expDigits < 4) {
        ++t.expDigits;
        ++i;
      }
      --i;
      tokens.push_back(std::move(t));
    } else {
      // A second decimal point is an ordinary character ("0.00 руб.").
      literal(section.substr(i, 1));
    }
  }
  return tokens;
}

NumberSection analyse(std::string_view text) {
  NumberSection p;
  p.tokens = tokenize(text);
  const auto& t = p.tokens;
  bool inBody = false;
  p.bodyBegin = p.bodyEnd = t.size();
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i].kind == Tok::Literal || t[i].kind == Tok::Comma) continue;
    if (!inBody) p.bodyBegin = i;
    inBody = true;
    p.bodyEnd = i + 1;
  }
  p.pointAt = t.size();
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i].kind == Tok::Point || t[i].kind == Tok::Exponent) {
      p.pointAt = i;
      break;
    }
  }
  int firstIntZero = -1, lastFracZero = -1;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const bool digit = t[i].kind == Tok::Zero || t[i].kind == Tok::Hash;
    if (t[i].kind == Tok::Comma) p.grouping = true;
    if (t[i].kind == Tok::Exponent) p.exponent = static_cast<int>(i);
    if (!digit) continue;
    if (i < p.pointAt) {
      if (t[i].kind == Tok::Zero && firstIntZero < 0) firstIntZero = p.intPlaceholders;
      ++p.intPlaceholders;
    } else {
      if (t[i].kind == Tok::Zero) lastFracZero = p.fracPlaceholders;
      ++p.fracPlaceholders;
    }
  }
  p.minIntDigits = firstIntZero < 0 ? 0 : p.intPlaceholders - firstIntZero;
  p.minFracDigits = lastFracZero + 1;
  return p;
}

}  // namespace

std::string NumberSection::prefix() const {
  std::string out;
  for (std::size_t i = 0; i < bodyBegin && i < tokens.size(); ++i)
    if (tokens[i].kind == Tok::Literal) out += tokens[i].text;
  return out;
}

std::string NumberSection::suffix() const {
  std::string out;
  for (std::size_t i = bodyBegin; i < tokens.size(); ++i)
    if (tokens[i].kind == Tok::Literal) out += tokens[i].text;
  return out;
}

NumberPicture parseNumberPicture(std::string_view picture) {
  NumberPicture p;
  if (picture.empty()) return p;
  for (std::string_view section : splitSections(picture)) {
    p.sections.push_back(analyse(section));
    p.sectionEmpty.push_back(section.empty());
  }
  return p;
}

// ---- Format strings ----

std::vector<FormatPiece> scanFormatString(std::string_view format) {
  std::vector<FormatPiece> pieces;
  auto literal = [&](std::string_view text) {
    if (pieces.empty() || pieces.back().conversion) pieces.push_back({});
    pieces.back().text += text;
  };
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      literal(format.substr(i, 1));
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      literal("%");
      ++i;
      continue;
    }
    FormatPiece piece;
    piece.conversion = true;
    std::size_t j = i + 1;
    while (j < format.size() && std::string_view("0123456789:-*").find(format[j]) != std::string_view::npos) ++j;
    if (j < format.size() && (format[j] == '.' || format[j] == ',')) {
      piece.commaDecimal = format[j] == ',';
      piece.precision = 0;
      // Texts show at most 18 digits after the point; so do the cell formats made from this.
      while (++j < format.size() && format[j] >= '0' && format[j] <= '9')
        piece.precision = std::min(piece.precision * 10 + (format[j] - '0'), 18);
      while (j < format.size() && format[j] == '*') ++j;
    }
    piece.type = j < format.size() ? lowerAscii(format[j]) : 0;
    pieces.push_back(std::move(piece));
    i = j;
  }
  return pieces;
}

// ---- FormatDateTime patterns ----

namespace {

bool startsWithNoCase(std::string_view text, std::size_t at, std::string_view word) {
  return istartsWithAscii(text.substr(at), word);
}

}  // namespace

DatePicture parseDatePicture(std::string_view pattern) {
  using K = DateToken::Kind;
  DatePicture d;
  auto add = [&](K kind, bool longForm = false, std::string text = {}) {
    if (kind == K::Literal && !d.tokens.empty() && d.tokens.back().kind == K::Literal) {
      d.tokens.back().text += text;
      return;
    }
    d.tokens.push_back({kind, longForm, false, std::move(text)});
  };
  bool afterHour = false;  // "m" right after an hour means minutes
  bool daySeen = false;    // a day number earlier in the pattern puts month names in the genitive
  for (std::size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    const char lc = lowerAscii(c);
    if (c == '\'' || c == '"') {
      const std::size_t end = pattern.find(c, i + 1);
      const std::size_t stop = end == std::string_view::npos ? pattern.size() : end;
      add(K::Literal, false, std::string(pattern.substr(i + 1, stop - i - 1)));
      i = stop + 1;
      continue;
    }
    if (lc == 'a') {
      if (startsWithNoCase(pattern, i, "am/pm")) {
        add(K::AmPm, false, std::string(pattern.substr(i, 5)));
        i += 5;
        d.twelveHour = true;
      } else if (startsWithNoCase(pattern, i, "a/p")) {
        add(K::AmPmLetter, false, std::string(pattern.substr(i, 3)));
        i += 3;
        d.twelveHour = true;
      } else if (startsWithNoCase(pattern, i, "ampm")) {
        add(K::AmPmLocale);
        i += 4;
        d.twelveHour = true;
      } else {
        add(K::Literal, false, std::string(1, c));
        ++i;
      }
      continue;
    }
    std::size_t run = 1;
    if (std::string_view("dmyhnsztc").find(lc) != std::string_view::npos) {
      while (i + run < pattern.size() && lowerAscii(pattern[i + run]) == lc) ++run;
    }
    bool hour = false;
    switch (lc) {
      case 'd':
        if (run <= 2) daySeen = true;
        if (run <= 2) add(K::Day, run == 2);
        else if (run <= 4) add(K::DayName, run == 4);
        else add(run == 5 ? K::ShortDate : K::LongDate);
        break;
      case 'm':
        if (afterHour && run <= 2) add(K::Minute, run == 2);
        else if (run <= 2) add(K::Month, run == 2);
        else if (run == 3) add(K::MonthName, false);
        else d.tokens.push_back({K::MonthName, true, daySeen, {}});
        break;
      case 'y': add(K::Year, run > 2); break;
      case 'h':
        add(K::Hour, run >= 2);
        hour = true;
        break;
      case 'n': add(K::Minute, run >= 2); break;
      case 's': add(K::Second, run >= 2); break;
      case 'z': add(K::Millisecond, run >= 3); break;
      case 't': add(K::Time, run >= 2); break;
      case 'c': add(K::DateTime); break;
      default:
        // Separators and literals keep what "m" means: "hh:mm" shows minutes.
        if (c == '/') add(K::DateSeparator);
        else if (c == ':') add(K::TimeSeparator);
        else add(K::Literal, false, std::string(1, c));
        ++i;
        continue;
    }
    afterHour = hour;
    i += run;
  }
  return d;
}

// ---- value formats ----

std::shared_ptr<const ValueFormat> parseValueFormat(std::string_view inlineFormat) {
  if (inlineFormat.empty()) return nullptr;
  // A report uses a handful of formats over thousands of texts: the formats parsed lately on
  // this thread are handed out again (they are immutable, so sharing them is safe), so the
  // prepared texts of a build share a few parsed formats instead of holding one each.
  constexpr std::size_t kKept = 32;
  thread_local std::vector<std::shared_ptr<const ValueFormat>> recent;
  for (std::size_t i = 0; i < recent.size(); ++i)
    if (recent[i]->text == inlineFormat) {
      if (i > 0) std::swap(recent[i], recent[i - 1]);  // often used ones drift to the front
      return recent[i > 0 ? i - 1 : 0];
    }
  auto f = std::make_shared<ValueFormat>();
  f->text = std::string(inlineFormat);
  f->format = std::string(inlineFormat.substr(1));
  switch (lowerAscii(inlineFormat[0])) {
    case 'n':
      f->kind = ValueFormat::Kind::Number;
      f->formatString = f->format.find('%') != std::string::npos;
      if (f->formatString) {
        f->pieces = scanFormatString(f->format);
        // "%2,2f": the comma stands where the point belongs and names the decimal separator.
        for (std::size_t i = 0; i < f->format.size(); ++i) {
          if (f->format[i] != '%') continue;
          std::size_t j = i + 1;
          while (j < f->format.size() && std::string_view("0123456789:-.*,").find(f->format[j]) != std::string_view::npos) {
            if (f->format[j] == ',') {
              f->format[j] = '.';
              f->decimalComma = true;
            }
            ++j;
          }
          i = j;
        }
      } else {
        f->picture = parseNumberPicture(f->format);
      }
      break;
    case 'd':
      f->kind = ValueFormat::Kind::DateTime;
      f->date = parseDatePicture(f->format);
      break;
    case 'b': f->kind = ValueFormat::Kind::Boolean; break;
    default: break;
  }
  if (recent.size() == kKept) recent.pop_back();
  recent.push_back(f);
  return f;
}

}  // namespace ostrel::engine
