// Value formatting as report designers trained on the Delphi runtime expect it: FormatFloat
// pictures, Format strings, FormatDateTime patterns, memo display formats and inline formats.
#pragma once

#include "engine/FormatPicture.h"
#include "engine/Value.h"
#include "platform/DateTime.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ostrel::engine {

// Separators a display format asks for; a memo's DisplayFormat or the user's locale fills them.
struct NumberFormat {
  char decimalSeparator = '.';
  char thousandSeparator = ' ';  // '\0': no thousands separator
};

// A bad Format string or an argument that does not fit its conversion.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// FormatFloat pictures: 0 # . , E+ E- e+ e- 'quoted' "quoted", up to three sections separated
// by ';' (positive;negative;zero). Rounds half away from zero. An empty picture gives the
// general form (as FloatToStr, with nf.decimalSeparator).
std::string formatFloat(std::string_view picture, double value, const NumberFormat& nf);
std::string formatFloat(const NumberPicture& picture, double value, const NumberFormat& nf);

struct FormatArg {
  std::variant<long long, double, std::string> v;
};

// Format: %[index:][-][width][.prec]type with type d u e f g n m p s x, '*' for width or
// precision taken from the arguments, and %%. Throws FormatError on a bad format or on an
// argument missing or of the wrong kind.
std::string formatDelphi(std::string_view format, const std::vector<FormatArg>& args,
                         const NumberFormat& nf);

// FormatDateTime patterns: c d dd ddd dddd ddddd dddddd m mm mmm mmmm yy yyyy h hh n nn s ss
// z zzz t tt am/pm a/p ampm / : 'quoted' "quoted". "m" right after an hour means minutes.
// Month and day names are Russian. "mmmm" gives the nominative ("Январь") on its own and the
// genitive ("января") when a day number (d or dd) comes earlier in the pattern. Throws
// FormatError for a value outside the years 1 to 9999.
std::string formatDateTime(std::string_view pattern, DateTime value, const FormatSettings& fs);
std::string formatDateTime(const DatePicture& pattern, DateTime value, const FormatSettings& fs);

enum class DisplayKind { Text, Numeric, DateTime, Boolean };

// A memo's DisplayFormat. Numeric: formatStr in Format syntax when it contains '%', else a
// FormatFloat picture. DateTime: a FormatDateTime pattern; a number is taken as a DateTime.
// Boolean: "false text,true text". Null gives ""; values the kind does not fit, and an empty
// formatStr, give valueToText (numbers with nf.decimalSeparator). Throws FormatError on a bad
// Format string.
std::string formatValue(const Value& v, DisplayKind kind, std::string_view formatStr,
                        const NumberFormat& nf, const FormatSettings& fs);

// Default text of a value: numbers in the shortest form of at most 15 significant digits with
// fs.decimalSeparator (exponent only for very large or small magnitudes, as FloatToStr), dates
// as the short date plus " hh:nn:ss" when not midnight, booleans "True"/"False", null "".
std::string valueToText(const Value& v, const FormatSettings& fs);

// The format of an inline "[expr #format]": format is what follows '#'. 'n' + Format or
// FormatFloat text (in "%2,2f" the ',' is the decimal separator to use), 'd' + FormatDateTime
// pattern, 'b' + "false text,true text". An unknown letter formats as plain text.
std::string applyInlineFormat(const Value& v, std::string_view format, const NumberFormat& nf,
                              const FormatSettings& fs);
// The same with the format already parsed (parseValueFormat).
std::string applyValueFormat(const Value& v, const ValueFormat& format, const NumberFormat& nf, const FormatSettings& fs);

}  // namespace ostrel::engine
