// A 100,000-row report with two nested groups and sums, built and exported to HTML and to PDF.
// Reports rows/s and pages/s of each, and the process's peak memory.
#include "engine/Report.h"
#include "export/HtmlExporter.h"
#include "export/PdfExporter.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <fstream>
#include <random>
#include <streambuf>

namespace {

constexpr int kRows = 100000;

// Counts bytes and drops them: the exports are measured, not the disk.
class CountingBuffer : public std::streambuf {
 public:
  std::size_t bytes = 0;

 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override {
    bytes += static_cast<std::size_t>(n);
    return n;
  }
  int_type overflow(int_type c) override {
    ++bytes;
    return c;
  }
};

std::unique_ptr<ostrel::MemTable> orders() {
  static const char* regions[] = {"Москва", "Санкт-Петербург", "Новосибирск", "Казань", "Екатеринбург"};
  static const char* items[] = {"Бумага А4, 500 листов", "Картридж лазерный", "Папка-регистратор", "Ручка шариковая",
                                "Степлер №24"};
  auto t = std::make_unique<ostrel::MemTable>();
  t->addField("REGION", ostrel::FieldType::Text, 50);
  t->addField("CUSTOMER", ostrel::FieldType::Text, 80);
  t->addField("ORDERED", ostrel::FieldType::DateTime);
  t->addField("ITEM", ostrel::FieldType::Text, 80);
  t->addField("AMOUNT", ostrel::FieldType::Number);
  t->open();
  std::mt19937 rng(7);
  // Sorted by region and customer, as a grouped report's data must be: 5 regions x 400 customers.
  for (int i = 0; i < kRows; ++i) {
    const int customer = i / 50;
    t->append();
    t->setText(0, regions[customer / 400]);
    t->setText(1, "ООО \"Клиент " + std::to_string(customer) + "\"");
    t->setDateTime(2, ostrel::DateTime{45000.0 + rng() % 365});
    t->setText(3, items[rng() % 5]);
    t->setNumber(4, static_cast<double>(rng() % 100000) / 100);
    t->post();
  }
  return t;
}

void prepare(ostrel::engine::Report& report, ostrel::MemTable& data) {
  std::ifstream in(std::string(OSTREL_FIXTURES) + "/templates/groups-and-sums.fr3", std::ios::binary);
  report.LoadFromStream(in);
  report.addDataSource("fDataSet", &data);
  report.limits.maxRows = 10'000'000;
}

void report(benchmark::State& state, std::size_t pages) {
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["pages"] = static_cast<double>(pages);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024;
}

void BM_BuildOnly(benchmark::State& state) {
  auto data = orders();
  std::size_t pages = 0;
  for (auto _ : state) {
    ostrel::engine::Report r;
    prepare(r, *data);
    if (!r.PrepareReport()) state.SkipWithError(r.lastError().c_str());
    pages = r.prepared().pages.size();
  }
  report(state, pages);
}

template <class Export>
void buildAndExport(benchmark::State& state, Export exportTo, const char* sizeCounter) {
  auto data = orders();
  std::size_t pages = 0;
  for (auto _ : state) {
    ostrel::engine::Report r;
    prepare(r, *data);
    if (!r.PrepareReport()) state.SkipWithError(r.lastError().c_str());
    CountingBuffer sink;
    std::ostream out(&sink);
    exportTo(r.prepared(), out);
    pages = r.prepared().pages.size();
    state.counters[sizeCounter] = static_cast<double>(sink.bytes) / 1e6;
  }
  report(state, pages);
}

void BM_BuildAndExportHtml(benchmark::State& state) {
  buildAndExport(state, [](const auto& pages, std::ostream& out) { ostrel::exports::exportHtml(pages, out); }, "html_MB");
}

void BM_BuildAndExportPdf(benchmark::State& state) {
  buildAndExport(state, [](const auto& pages, std::ostream& out) { ostrel::exports::exportPdf(pages, out); }, "pdf_MB");
}

BENCHMARK(BM_BuildOnly)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BuildAndExportHtml)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BuildAndExportPdf)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
