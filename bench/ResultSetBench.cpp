// Result-set conversion against Boost.JSON's own parse of the same text, and the finished
// table's memory against the text's size. The ratios printed at the end come from this run.
#include "backend/UQueryParser.h"
#include "reports/ReportDataConverter.h"

#include "RatioReporter.h"

#include <benchmark/benchmark.h>
#include <boost/json/parse.hpp>

#include <cstdio>
#include <random>
#include <string>

namespace {

constexpr int kRows = 100000;

// 8 columns: numbers, dates and Cyrillic and Latin texts, as a customer table looks.
std::string makeResultSet() {
  static const char* first[] = {"Иван", "Пётр", "Анна", "Мария", "Сергей", "Ольга", "John", "Алексей"};
  static const char* last[] = {"Иванов", "Петрова", "Смирнов", "Кузнецова", "Попов", "Соколова", "Smith", "Новиков"};
  static const char* cities[] = {"Москва", "Санкт-Петербург", "Новосибирск", "Екатеринбург", "Казань", "Riga"};
  std::mt19937 rng(42);
  std::string s = R"({"columns":[["ID","NUMBER"],["NAME","VARCHAR2"],["CITY","VARCHAR2"],["CREATED","DATE"],)"
                  R"(["AMOUNT","NUMBER"],["QTY","NUMBER"],["NOTE","VARCHAR2"],["SHIPPED","DATE"]],"list":[)";
  char buf[512];
  for (int i = 0; i < kRows; ++i) {
    const unsigned r = rng();
    std::snprintf(buf, sizeof buf,
                  R"(%s[%d,"%s %s","%s","2023-%02u-%02u %02u:%02u:%02u",%u.%02u,%u,"Заказ №%d, доставка курьером","2024-%02u-%02u"])",
                  i ? "," : "", i + 1, first[r % 8], last[(r >> 3) % 8], cities[(r >> 6) % 6], 1 + (r >> 9) % 12,
                  1 + (r >> 13) % 28, (r >> 18) % 24, (r >> 3) % 60, (r >> 7) % 60, r % 100000, (r >> 5) % 100,
                  (r >> 11) % 50, i + 1000, 1 + (r >> 4) % 12, 1 + (r >> 8) % 28);
    s += buf;
  }
  s += "]}";
  return s;
}

const std::string& resultSet() {
  static const std::string text = makeResultSet();
  return text;
}

const std::string& dataAnswer() {
  static const std::string text = R"({"result":[{"value":)" + resultSet() + "}]}";
  return text;
}

void setThroughput(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_BoostJsonParse(benchmark::State& state) {
  const std::string& text = dataAnswer();
  for (auto _ : state) benchmark::DoNotOptimize(boost::json::parse(text));
  setThroughput(state, text.size());
}

class SilentConverter : public ostrel::TReportDataConverter {};

void BM_ReportDataConvert(benchmark::State& state) {
  const std::string& text = dataAnswer();
  SilentConverter converter;
  std::size_t tableBytes = 0;
  for (auto _ : state) {
    auto table = converter.ParseQuery(text);
    if (table->recordCount() != kRows) state.SkipWithError("rows lost");
    tableBytes = table->memoryUsage();
    benchmark::DoNotOptimize(table);
  }
  setThroughput(state, text.size());
  state.counters["json_MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["table_MB"] = static_cast<double>(tableBytes) / 1e6;
  state.counters["table/json"] = static_cast<double>(tableBytes) / static_cast<double>(text.size());
}

void BM_QueryParserConvert(benchmark::State& state) {
  const std::string& text = resultSet();
  for (auto _ : state) {
    ostrel::TQueryParser parser;
    auto table = parser.ParseQuery(text);
    benchmark::DoNotOptimize(table);
  }
  setThroughput(state, text.size());
}

BENCHMARK(BM_BoostJsonParse)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReportDataConvert)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_QueryParserConvert)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter({{"BM_ReportDataConvert", "BM_BoostJsonParse"}, {"BM_QueryParserConvert", "BM_BoostJsonParse"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
