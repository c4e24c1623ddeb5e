// Russian amount in words for invoices.
#pragma once

#include <string>

namespace ostrel::engine {

// Roubles in words, kopecks as two digits: 1234.56 → "Одна тысяча двести тридцать четыре
// рубля 56 копеек". The first letter is capital, the rest lower case; the kopeck word agrees
// with the two-digit number; zero → "Ноль рублей 00 копеек"; a negative amount starts with
// "Минус" and continues in lower case. Rounds to whole kopecks, half away from zero.
std::string sumToStr(double amount);

}  // namespace ostrel::engine
