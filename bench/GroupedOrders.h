// The data and template of the 100,000-row grouped report that the render and export
// benchmarks share: 5 regions x 400 customers x 50 orders, sorted as a grouped report needs.
#pragma once

#include "CountingBuffer.h"
#include "engine/Report.h"
#include "platform/MemTable.h"

#include <fstream>
#include <memory>
#include <random>
#include <string>

namespace ostrel::bench {

constexpr int kRows = 100000;

inline std::unique_ptr<MemTable> orders() {
  static const char* regions[] = {"Москва", "Санкт-Петербург", "Новосибирск", "Казань", "Екатеринбург"};
  static const char* items[] = {"Бумага А4, 500 листов", "Картридж лазерный", "Папка-регистратор", "Ручка шариковая",
                                "Степлер №24"};
  auto t = std::make_unique<MemTable>();
  t->addField("REGION", FieldType::Text, 50);
  t->addField("CUSTOMER", FieldType::Text, 80);
  t->addField("ORDERED", FieldType::DateTime);
  t->addField("ITEM", FieldType::Text, 80);
  t->addField("AMOUNT", FieldType::Number);
  t->open();
  std::mt19937 rng(7);
  for (int i = 0; i < kRows; ++i) {
    const int customer = i / 50;
    t->append();
    t->setText(0, regions[customer / 400]);
    t->setText(1, "ООО \"Клиент " + std::to_string(customer) + "\"");
    t->setDateTime(2, DateTime{45000.0 + rng() % 365});
    t->setText(3, items[rng() % 5]);
    t->setNumber(4, static_cast<double>(rng() % 100000) / 100);
    t->post();
  }
  return t;
}

// Loads the groups-and-sums template over `data`, ready to prepare.
inline void loadGroupedReport(engine::Report& report, MemTable& data) {
  std::ifstream in(std::string(OSTREL_FIXTURES) + "/templates/groups-and-sums.fr3", std::ios::binary);
  report.LoadFromStream(in);
  report.addDataSource("fDataSet", &data);
  report.limits.maxRows = 10'000'000;
}

}  // namespace ostrel::bench
