// A 100,000-row report with two nested groups and sums, built and exported to HTML and to PDF.
// Reports rows/s and pages/s of each, and the process's peak memory.
#include "engine/Report.h"
#include "export/HtmlExporter.h"
#include "export/PdfExporter.h"

#include "GroupedOrders.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <fstream>
#include <random>
#include <streambuf>

namespace {

using ostrel::bench::CountingBuffer;
using ostrel::bench::kRows;
using ostrel::bench::orders;

void prepare(ostrel::engine::Report& report, ostrel::MemTable& data) { ostrel::bench::loadGroupedReport(report, data); }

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
