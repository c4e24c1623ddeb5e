// The format texts of reports, parsed once: FormatFloat pictures, Format strings and
// FormatDateTime patterns. Display formats (DisplayFormat.h) show values with them; the
// spreadsheet exporters turn the same parsed form into cell formats, so both read a format the
// same way.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::engine {

// ---- FormatFloat pictures: 0 # . , E+ E- e+ e- 'quoted' "quoted", sections split by ';' ----

struct NumberToken {
  enum class Kind { Zero, Hash, Point, Comma, Exponent, Literal } kind;
  std::string text;      // Literal: the characters; Exponent: "E" or "e"
  bool expPlus = false;  // Exponent: "+" shows the sign of positive exponents too
  int expDigits = 0;     // Exponent: minimum digits
};

// One section of a picture: its tokens and where the number lies among them.
struct NumberSection {
  std::vector<NumberToken> tokens;
  std::size_t bodyBegin = 0, bodyEnd = 0;  // tokens [bodyBegin, bodyEnd) hold the number
  std::size_t pointAt = 0;                  // index of the point, or of the exponent / body end
  int intPlaceholders = 0, minIntDigits = 0;
  int fracPlaceholders = 0, minFracDigits = 0;
  bool grouping = false;
  int exponent = -1;  // index of the exponent token; -1: none

  const NumberToken* exponentToken() const { return exponent < 0 ? nullptr : &tokens[static_cast<std::size_t>(exponent)]; }
  bool hasPlaceholders() const { return intPlaceholders + fracPlaceholders > 0; }
  // Literal text before the number, and all literal text from the number on.
  std::string prefix() const;
  std::string suffix() const;
};

// Sections for positive values, negative values and zero; an empty picture has none.
struct NumberPicture {
  std::vector<NumberSection> sections;
  // The text of each section as written (empty sections count: "0;;" keeps its zero section out).
  std::vector<bool> sectionEmpty;
};

NumberPicture parseNumberPicture(std::string_view picture);

// ---- Format strings: %[index:][-][width][.prec]type and %% ----

// The literal text and conversions of a Format string, as far as a single value's shape needs
// them: a conversion's type (lower case) and precision (-1: none; at most 18, as many as a
// text shows). "%2,2f" names ',' as the
// decimal separator.
struct FormatPiece {
  bool conversion = false;
  std::string text;  // literal text
  char type = 0;
  int precision = -1;
  bool commaDecimal = false;
};

std::vector<FormatPiece> scanFormatString(std::string_view format);

// ---- FormatDateTime patterns ----

struct DateToken {
  enum class Kind {
    Literal,        // text
    DateSeparator,  // "/"
    TimeSeparator,  // ":"
    Day,            // d, dd
    DayName,        // ddd, dddd
    ShortDate,      // ddddd
    LongDate,       // dddddd
    Month,          // m, mm
    MonthName,      // mmm, mmmm (genitive after a day number)
    Year,           // yy, yyyy
    Hour,           // h, hh
    Minute,         // n, nn, and m, mm right after an hour
    Second,         // s, ss
    Millisecond,    // z, zzz
    Time,           // t, tt
    AmPm,           // am/pm as written (text)
    AmPmLetter,     // a/p as written (text)
    AmPmLocale,     // ampm
    DateTime,       // c
  } kind;
  bool longForm = false;  // two digits, four-digit year, full name, seconds for Time
  bool genitive = false;  // MonthName
  std::string text;
};

struct DatePicture {
  std::vector<DateToken> tokens;
  bool twelveHour = false;  // an am/pm token makes hours count 1 to 12
};

DatePicture parseDatePicture(std::string_view pattern);

// ---- the format a prepared text's value is shown in ----

// An inline format: a kind letter and the format text. 'n': a Format string when it holds '%'
// (a comma where the point belongs also names the decimal separator), else a FormatFloat
// picture; 'd': a FormatDateTime pattern; 'b': "false text,true text".
struct ValueFormat {
  enum class Kind { Number, DateTime, Boolean, Other };
  std::string text;  // as written, letter included; what files keep
  Kind kind = Kind::Other;
  std::string format;  // after the letter; for numbers with the decimal comma turned into "."
  bool decimalComma = false;
  bool formatString = false;  // Number: a Format string, in pieces; else a picture
  std::vector<FormatPiece> pieces;
  NumberPicture picture;
  DatePicture date;
};

std::shared_ptr<const ValueFormat> parseValueFormat(std::string_view inlineFormat);

}  // namespace ostrel::engine
