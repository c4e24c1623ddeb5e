// The peers' report on the engine and exporters without a server: the build alone, then the
// PDF and the HTML export of the built pages, each timed by wall clock and CPU, REPEATS times
// (medians), with the exports as multiples of the build, HTML bytes per row and the peak
// memory of the process up to the end of the first PDF (data loaded, built, exported), before
// any HTML is written; then the build with the PDF streamed while it goes on, as a fraction of
// the build followed by the export; then the build again with a script handler on the data band (a colour
// change and a running sum), as a fraction of the speed without it. The data is a result set
// written by peers/gen_data.py.
//
//   peer_report_render DATA.json REPEATS [RESULTS_FILE]
//   peer_report_render DATA.json REPEATS --build-only [OUT.orp]
//
// --build-only times the build alone, REPEATS times, and prints each run's CPU seconds: for
// comparing two versions of the engine run one after the other on a shared machine. OUT.orp
// keeps the last run's prepared report, so two versions can be shown to build the same pages.
#include "CountingBuffer.h"
#include "PeerReport.h"

#include "engine/Report.h"
#include "engine/TemplateLoader.h"
#include "export/HtmlExporter.h"
#include "export/PdfExporter.h"
#include "export/PreparedReportFile.h"
#include "reports/ReportDataConverter.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>

namespace {

using namespace ostrel;
using bench::median;
using bench::Stopwatch;

struct Phase {
  std::vector<double> wall, cpu;
  void add(const Stopwatch& s) {
    wall.push_back(s.wall());
    cpu.push_back(s.cpu());
  }
  double seconds() const { return median(wall); }
  double cores() const { return median(cpu) / median(wall); }
};

// The bytes `write` puts out, timed into `phase`.
template <class Write>
std::size_t exported(Phase& phase, Write write) {
  bench::CountingBuffer sink;
  std::ostream out(&sink);
  Stopwatch clock;
  write(out);
  phase.add(clock);
  return sink.bytes;
}

// The same report with what designers add most: an OnBeforePrint handler on the data band that
// keeps a running sum in a global and colours large amounts.
std::shared_ptr<const engine::Template> withScript(const std::string& templateText) {
  std::istringstream in(templateText);
  engine::ReportLog log;
  auto t = std::make_shared<engine::Template>(engine::loadTemplate(in, log));
  t->scriptText =
      "var Running: Extended;\n"
      "procedure RowsOnBeforePrint(Sender: TfrxComponent);\n"
      "begin\n"
      "  Running := Running + <fDataSet.\"AMOUNT\">;\n"
      "  if <fDataSet.\"AMOUNT\"> > 500 then RowAmount.Font.Color := clRed\n"
      "  else RowAmount.Font.Color := clBlack;\n"
      "end;\n"
      "begin\n"
      "  Running := 0;\n"
      "end.";
  t->hasScript = true;
  for (engine::Page& page : t->pages)
    for (engine::Band& band : page.bands)
      if (band.name == "Rows") band.events.beforePrint = "RowsOnBeforePrint";
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: peer_report_render DATA.json REPEATS [RESULTS_FILE]\n";
    return 2;
  }
  const int repeats = std::max(1, std::atoi(argv[2]));
  const bool buildOnly = argc > 3 && std::string_view(argv[3]) == "--build-only";
  bench::Results results(argc > 3 && !buildOnly ? argv[3] : "");
  try {
    const std::string templateText = bench::readWholeFile(bench::peerTemplate());
    std::unique_ptr<MemTable> data;
    {
      Stopwatch load;
      TReportDataConverter converter;
      data = converter.ParseQuery(R"({"result":[{"value":)" + bench::readWholeFile(argv[1]) + "}]}");
      std::printf("data: %lld rows read in %.2f s\n", static_cast<long long>(data->recordCount()), load.wall());
    }
    const auto rows = static_cast<double>(data->recordCount());
    // The peers' template over the data, for one timed run.
    const auto load = [&](engine::Report& report) {
      std::istringstream in(templateText);
      report.LoadFromStream(in);
      report.addDataSource("fDataSet", data.get());
      report.limits.maxRows = 10'000'000;
    };
    if (buildOnly) {
      Phase build;
      for (int i = 0; i < repeats; ++i) {
        engine::Report report;
        load(report);
        Stopwatch built;
        if (!report.PrepareReport()) throw std::runtime_error(report.lastError());
        build.add(built);
        if (i + 1 == repeats && argc > 4) {
          std::ofstream out(argv[4], std::ios::binary);
          exports::savePreparedReport(report.prepared(), out);
          if (!out.flush()) throw std::runtime_error(std::string("cannot write ") + argv[4]);
        }
      }
      std::printf("build CPU s: %s, median %.4f, %.0f rows per CPU second\n", bench::listed(build.cpu).c_str(),
                  median(build.cpu), rows / median(build.cpu));
      return 0;
    }
    Phase build, pdf, html, streamed;
    std::size_t pages = 0, pdfBytes = 0, htmlBytes = 0;
    double peak = 0;
    for (int i = 0; i < repeats; ++i) {
      engine::Report report;
      load(report);
      Stopwatch built;
      if (!report.PrepareReport()) throw std::runtime_error(report.lastError());
      build.add(built);
      pages = report.prepared().pages.size();
      pdfBytes = exported(pdf, [&](std::ostream& out) { exports::exportPdf(report.prepared(), out); });
      if (i == 0) peak = bench::peakMemoryMb();
      htmlBytes = exported(html, [&](std::ostream& out) { exports::exportHtml(report.prepared(), out); });
    }
    // The build with the PDF written while it goes on, as ostrel-server and ostrel-render do.
    for (int i = 0; i < repeats; ++i) {
      engine::Report report;
      load(report);
      exported(streamed, [&](std::ostream& out) {
        std::unique_ptr<exports::PageStream> stream = exports::streamPdf(out);
        if (!report.PrepareReport(stream->hook(true))) throw std::runtime_error(report.lastError());
        stream->finish(report.prepared());
      });
    }
    Phase scripted;
    const std::shared_ptr<const engine::Template> scriptedTemplate = withScript(templateText);
    for (int i = 0; i < repeats; ++i) {
      engine::Report report;
      report.setTemplate(scriptedTemplate);
      report.addDataSource("fDataSet", data.get());
      report.limits.maxRows = 10'000'000;
      report.limits.maxScriptSteps = 100'000'000;
      Stopwatch built;
      if (!report.PrepareReport()) throw std::runtime_error(report.lastError());
      scripted.add(built);
      for (const std::string& line : report.log().lines())
        if (line.starts_with("Script")) throw std::runtime_error("the script did not run cleanly: " + line);
    }
    const double scriptSpeed = build.seconds() / scripted.seconds();
    const double buildRate = rows / build.seconds(), buildRatePerCpu = rows / median(build.cpu);
    std::printf("build: %.3f s (runs %s), %.0f rows/s, %.0f rows per CPU second, %zu pages\n", build.seconds(),
                bench::listed(build.wall).c_str(), buildRate, buildRatePerCpu, pages);
    std::printf("PDF export: %.3f s (runs %s), %.2fx the build, %.1f cores busy, %.3f s of CPU, %.1f MB\n", pdf.seconds(),
                bench::listed(pdf.wall).c_str(), pdf.seconds() / build.seconds(), pdf.cores(), median(pdf.cpu), static_cast<double>(pdfBytes) / 1e6);
    std::printf("build with the PDF streamed: %.3f s (runs %s), %.2fx the build then the PDF export, %.3f s of CPU\n",
                streamed.seconds(), bench::listed(streamed.wall).c_str(),
                streamed.seconds() / (build.seconds() + pdf.seconds()), median(streamed.cpu));
    std::printf("HTML export: %.3f s (runs %s), %.2fx the build, %.1f cores busy, %.1f MB, %.0f bytes per row\n",
                html.seconds(), bench::listed(html.wall).c_str(), html.seconds() / build.seconds(), html.cores(),
                static_cast<double>(htmlBytes) / 1e6, static_cast<double>(htmlBytes) / rows);
    std::printf("peak memory, data read + build + PDF: %.0f MB\n", peak);
    std::printf("build with a script handler on every row: %.3f s (runs %s), %.0f%% of the speed without\n",
                scripted.seconds(), bench::listed(scripted.wall).c_str(), 100 * scriptSpeed);

    const std::string n = std::to_string(static_cast<long long>(rows));
    results.add("build_rows_per_s_" + n, buildRate);
    results.add("build_rows_per_cpu_s_" + n, buildRatePerCpu);
    results.add("pages_" + n, pages);
    results.add("pdf_to_build_" + n, pdf.seconds() / build.seconds());
    results.add("pdf_cores_busy_" + n, pdf.cores());
    results.add("html_cores_busy_" + n, html.cores());
    results.add("html_to_build_" + n, html.seconds() / build.seconds());
    results.add("html_bytes_per_row_" + n, static_cast<double>(htmlBytes) / rows);
    results.add("pdf_peak_mb_" + n, peak);
    results.add("streamed_to_sequential_" + n, streamed.seconds() / (build.seconds() + pdf.seconds()));
    results.add("script_speed_" + n, scriptSpeed);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "peer_report_render: " << e.what() << "\n";
    return 1;
  }
}
