// The sample business database: customers, products, orders and order lines with Cyrillic and
// Latin names, generated from a fixed seed so that every first start makes the same rows.
#pragma once

#include "Database.h"

#include <string>

namespace ostrel::demo {

struct SampleSizes {
  int customers = 240;
  int products = 80;
  int orders = 1800;  // about three lines each
};

// Fills the empty business tables; does nothing when customers exist already.
void generateSampleData(Connection& db, const SampleSizes& sizes = {});

// A date counted in days from 1970-01-01 as yyyy-mm-dd, and back.
std::string isoDate(long days);
long daysFromIso(int year, int month, int day);

}  // namespace ostrel::demo
