// Every export format over the prepared pages of the 100,000-row grouped report (1,892 pages),
// each as a multiple of the time the report takes to build, with the peak memory of each.
// Page images are one per page (a stacked image of all pages is taller than JPEG and GIF
// allow); TIFF is one multi-page file.
#include "RatioReporter.h"
#include "engine/Report.h"
#include "export/Formats.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <random>
#include <streambuf>

namespace {

constexpr int kRows = 100000;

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

// The same orders as the render benchmark: 5 regions x 400 customers x 50 orders.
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

bool build(ostrel::engine::Report& report, ostrel::MemTable& data) {
  std::ifstream in(std::string(OSTREL_FIXTURES) + "/templates/groups-and-sums.fr3", std::ios::binary);
  report.LoadFromStream(in);
  report.addDataSource("fDataSet", &data);
  report.limits.maxRows = 10'000'000;
  return report.PrepareReport();
}

// Peak resident memory since the last reset, in MB (Linux: /proc/self/status, clear_refs 5).
void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peakMemoryMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  return 0;
}

ostrel::MemTable* data = nullptr;
const ostrel::engine::PreparedReport* prepared = nullptr;

void BM_Build(benchmark::State& state) {
  resetPeakMemory();
  for (auto _ : state) {
    ostrel::engine::Report r;
    if (!build(r, *data)) state.SkipWithError(r.lastError().c_str());
  }
  state.counters["peak_MB"] = peakMemoryMb();
}

void exportTo(benchmark::State& state, const ostrel::exports::Format* format) {
  const bool perPage = format->contentType.substr(0, 6) == "image/" && format->name != "tiff";
  resetPeakMemory();
  std::size_t bytes = 0;
  for (auto _ : state) {
    CountingBuffer sink;
    std::ostream out(&sink);
    ostrel::exports::ExportOptions options;
    try {
      if (!perPage) {
        format->write(*prepared, out, options);
      } else {
        for (std::size_t p = 1; p <= prepared->pages.size(); ++p) {
          options.firstPage = options.lastPage = static_cast<int>(p);
          format->write(*prepared, out, options);
        }
      }
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
    }
    bytes = sink.bytes;
  }
  state.counters["out_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["peak_MB"] = peakMemoryMb();
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(prepared->pages.size()), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  auto table = orders();
  data = table.get();
  ostrel::engine::Report shared;  // the pages every export works over
  if (!build(shared, *data)) return 1;
  prepared = &shared.prepared();

  benchmark::RegisterBenchmark("Build", BM_Build)->Unit(benchmark::kMillisecond)->Iterations(1);
  std::vector<std::pair<std::string, std::string>> ratios;
  for (const auto& format : ostrel::exports::formats()) {
    if (format.name == "xls") continue;  // the same workbook as xlsx
    const std::string name = "Export/" + std::string(format.name);
    benchmark::RegisterBenchmark(name.c_str(), exportTo, &format)->Unit(benchmark::kMillisecond)->Iterations(1);
    ratios.emplace_back(name, "Build");
  }
  RatioReporter reporter(ratios);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
