// Every export format over the prepared pages of the 100,000-row grouped report (1,892 pages),
// each as a multiple of the time the report takes to build, with the peak memory of each.
// Page images are one per page (a stacked image of all pages is taller than JPEG and GIF
// allow); TIFF is one multi-page file.
#include "Measure.h"
#include "RatioReporter.h"
#include "engine/Report.h"
#include "export/Formats.h"

#include "GroupedOrders.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <random>
#include <streambuf>

namespace {

using ostrel::bench::CountingBuffer;
using ostrel::bench::kRows;
using ostrel::bench::orders;
using ostrel::bench::peakMemoryMb;
using ostrel::bench::resetPeakMemory;

bool build(ostrel::engine::Report& report, ostrel::MemTable& data) {
  ostrel::bench::loadGroupedReport(report, data);
  return report.PrepareReport();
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
