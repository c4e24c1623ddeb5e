/*
 * Spells a money amount in Russian. sumToStr first turns the double into whole kopecks by decimal
 * rounding of its 15 significant digits. It then writes the roubles in groups of three digits,
 * from trillions down to units. Each group agrees in gender with its scale noun, and each noun's
 * form is chosen by the group's last digits. Kopecks follow as two digits with their own agreeing
 * noun, and the first letter is capitalised.
 */
#include "engine/AmountInWords.h"

#include "platform/Text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace ostrel::engine {
namespace {

enum class Gender { Masculine, Feminine };

// Forms for 1, for 2–4 and for 5–20 (and 0): "рубль", "рубля", "рублей".
struct Noun {
  const char* one;
  const char* few;
  const char* many;
  Gender gender;
};

// Russian agreement: 11–14 always take the plural "many" form even though they end in 1–4, e.g. 12
// → many, 21 → one, 103 → few, 1000 → many.
const char* pick(const Noun& noun, long long n) {
  const long long lastTwo = n % 100, last = n % 10;
  if (lastTwo >= 11 && lastTwo <= 14) return noun.many;
  if (last == 1) return noun.one;
  if (last >= 2 && last <= 4) return noun.few;
  return noun.many;
}

constexpr Noun kRouble{"рубль", "рубля", "рублей", Gender::Masculine};
constexpr Noun kKopeck{"копейка", "копейки", "копеек", Gender::Feminine};
// From the highest group down; the lowest group (units) counts roubles directly.
constexpr Noun kScales[] = {
    {"триллион", "триллиона", "триллионов", Gender::Masculine},
    {"миллиард", "миллиарда", "миллиардов", Gender::Masculine},
    {"миллион", "миллиона", "миллионов", Gender::Masculine},
    {"тысяча", "тысячи", "тысяч", Gender::Feminine},
};

constexpr const char* kUnits[] = {"", "один", "два", "три", "четыре", "пять", "шесть", "семь", "восемь", "девять"};
constexpr const char* kTeens[] = {"десять",     "одиннадцать", "двенадцать",   "тринадцать",   "четырнадцать",
                                  "пятнадцать", "шестнадцать", "семнадцать",   "восемнадцать", "девятнадцать"};
constexpr const char* kTens[] = {"", "", "двадцать", "тридцать", "сорок", "пятьдесят", "шестьдесят", "семьдесят",
                                 "восемьдесят", "девяносто"};
constexpr const char* kHundreds[] = {"", "сто", "двести", "триста", "четыреста", "пятьсот", "шестьсот", "семьсот",
                                     "восемьсот", "девятьсот"};

void append(std::string& out, std::string_view word) {
  // Empty words, such as the zero entries of the tables, add nothing, so no double spaces appear.
  if (word.empty()) return;
  if (!out.empty()) out += ' ';
  out += word;
}

// 1..999 in words, agreeing with a noun of `gender`.
void appendTriple(std::string& out, int n, Gender gender) {
  append(out, kHundreds[n / 100]);
  const int rest = n % 100;
  if (rest >= 10 && rest < 20) {
    append(out, kTeens[rest - 10]);
    return;
  }
  append(out, kTens[rest / 10]);
  const int unit = rest % 10;
  if (gender == Gender::Feminine && unit == 1) append(out, "одна");
  else if (gender == Gender::Feminine && unit == 2) append(out, "две");
  else append(out, kUnits[unit]);
}

}  // namespace

std::string sumToStr(double amount) {
  if (!std::isfinite(amount) || std::fabs(amount) >= 1e15) {
    throw std::out_of_range("SumToStr: the amount must be finite and below 10^15");
  }
  // Kopecks from the 15 significant digits of the amount, so 0.285 rounds to 29 as written
  // rather than to 28 as the binary value 0.28499… would.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.14e", std::fabs(amount));  // d.dddddddddddddde±XX
  // buf[0] is the leading digit and buf[2..15] the 14 after the point, giving a 15-digit integer;
  // the exponent starts after 'e' at buf[17].
  long long mantissa = buf[0] - '0';
  for (int i = 2; i < 16; ++i) mantissa = mantissa * 10 + (buf[i] - '0');
  // Worked example: 1234.56 prints as 1.23456000000000e+03, so mantissa 123456000000000 and shift
  // 3 − 12 = −9; adding half the divisor 10^9 and dividing gives 123456 kopecks.
  const int shift = std::atoi(buf + 17) - 12;  // kopecks = mantissa × 10^shift
  long long totalKopecks = 0;
  if (shift >= 0) {
    totalKopecks = mantissa;
    for (int i = 0; i < shift; ++i) totalKopecks *= 10;
  } else if (shift > -18) {
    long long divisor = 1;
    for (int i = 0; i < -shift; ++i) divisor *= 10;
    totalKopecks = (mantissa + divisor / 2) / divisor;
  }
  const long long roubles = totalKopecks / 100;
  const int kopecks = static_cast<int>(totalKopecks % 100);

  std::string words;
  // A negative amount that rounds to zero kopecks, e.g. −0.001, gets no "минус".
  if (amount < 0 && totalKopecks > 0) words = "минус";
  if (roubles == 0) {
    append(words, "ноль");
  } else {
    // The amount is below 10^15, so roubles fit below 10^13 and the trillions group starting at
    // 10^12 covers all of them.
    long long divisor = 1000000000000LL;
    for (const Noun& scale : kScales) {
      const int group = static_cast<int>(roubles / divisor % 1000);
      if (group > 0) {
        appendTriple(words, group, scale.gender);
        append(words, pick(scale, group));
      }
      divisor /= 1000;
    }
    const int units = static_cast<int>(roubles % 1000);
    if (units > 0) appendTriple(words, units, kRouble.gender);
  }
  // The rouble noun agrees with the whole count, e.g. 1000 roubles → "рублей", 1001 → "рубль".
  append(words, pick(kRouble, roubles));
  char digits[4];
  std::snprintf(digits, sizeof digits, "%02d", kopecks);
  append(words, digits);
  append(words, pick(kKopeck, kopecks));

  // Capitalise the first letter (two UTF-8 bytes for a Cyrillic one).
  return toUpper(words.substr(0, 2)) + words.substr(2);
}

}  // namespace ostrel::engine
