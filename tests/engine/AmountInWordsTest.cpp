#include "engine/AmountInWords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace ostrel::engine {
namespace {

TEST(AmountInWords, SpellsRoublesAndKopecks) {
  struct Case {
    double amount;
    const char* expected;
  } cases[] = {
      {0, "Ноль рублей 00 копеек"},
      {1, "Один рубль 00 копеек"},
      {2, "Два рубля 00 копеек"},
      {5, "Пять рублей 00 копеек"},
      {11, "Одиннадцать рублей 00 копеек"},
      {14, "Четырнадцать рублей 00 копеек"},
      {21, "Двадцать один рубль 00 копеек"},
      {101, "Сто один рубль 00 копеек"},
      {112, "Сто двенадцать рублей 00 копеек"},
      {344, "Триста сорок четыре рубля 00 копеек"},
      // Thousands are feminine; the scale word agrees with its own number.
      {1000, "Одна тысяча рублей 00 копеек"},
      {2000, "Две тысячи рублей 00 копеек"},
      {5000, "Пять тысяч рублей 00 копеек"},
      {11000, "Одиннадцать тысяч рублей 00 копеек"},
      {21000, "Двадцать одна тысяча рублей 00 копеек"},
      {22000, "Двадцать две тысячи рублей 00 копеек"},
      {1000000, "Один миллион рублей 00 копеек"},
      {2000000, "Два миллиона рублей 00 копеек"},
      {5000000000.0, "Пять миллиардов рублей 00 копеек"},
      {1001001001.01, "Один миллиард один миллион одна тысяча один рубль 01 копейка"},
      {1234.56, "Одна тысяча двести тридцать четыре рубля 56 копеек"},
      // Kopecks: two digits, noun agreeing with them, rounded half away from zero as written.
      {0.99, "Ноль рублей 99 копеек"},
      {0.01, "Ноль рублей 01 копейка"},
      {0.02, "Ноль рублей 02 копейки"},
      {0.11, "Ноль рублей 11 копеек"},
      {0.285, "Ноль рублей 29 копеек"},
      {999.999, "Одна тысяча рублей 00 копеек"},
      {-1234.56, "Минус одна тысяча двести тридцать четыре рубля 56 копеек"},
      {-0.001, "Ноль рублей 00 копеек"},
  };
  for (const auto& c : cases) EXPECT_EQ(sumToStr(c.amount), c.expected) << c.amount;
}

TEST(AmountInWords, RejectsAmountsItCannotSpell) {
  EXPECT_THROW(sumToStr(1e15), std::out_of_range);
  EXPECT_THROW(sumToStr(std::nan("")), std::out_of_range);
}

}  // namespace
}  // namespace ostrel::engine
