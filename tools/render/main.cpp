// ostrel-render TEMPLATE.fr3 DATA_DIR OUT.EXT [NAME=VALUE ...] [--OPTION[=VALUE] ...]
// ostrel-render REPORT.orp OUT.EXT [--OPTION[=VALUE] ...]
//
// Renders a template with tables read from JSON result-set files: DATA_DIR/<name>.json becomes
// the data source <name> ("fDataSet.json", "DSet_LINES.json", "Dset_Parameters.json"). Each file
// holds a result set {"columns": [...], "list": [...]} or a whole data answer
// {"result": [{"value": ...}]}. NAME=VALUE pairs are request variables. A prepared-report file
// (written with OUT.orp) is exported again without template or data.
//
// The output format follows OUT's extension (any format the server offers). Options:
// --pagerange=N-M, --title=TEXT, --multipage (one sheet per page; for page images one file
// per page, OUT-1.png, OUT-2.png ...), and format parameters such as --dpi=150, --separator=,
// --pdfa (PDF/A-2b); --fonts DIR (or --fonts=DIR) adds a folder of font files, so templates
// naming their families print with them.
//
// ostrel-render TEMPLATE.fr3 DATA_DIR [NAME=VALUE ...] --print PRINTER [--copies=N] [--collate]
//               [--reverse] [--pages=1-3,5] [--timeout=SECONDS]
// ostrel-render REPORT.orp --print PRINTER [...]
//
// Prints the report instead of writing it: PRINTER is an ipp:// or ipps:// address, or the name
// of a queue of this machine's CUPS (ipp://localhost:631/printers/NAME).
#include "engine/FontNames.h"
#include "engine/Report.h"
#include "engine/TemplateLoader.h"
#include "export/Formats.h"
#include "export/PreparedReportFile.h"
#include "platform/Codec.h"
#include "platform/Text.h"
#include "print/ReportPrinter.h"
#include "reports/PictureFolders.h"
#include "reports/ReportDataConverter.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

namespace fs = std::filesystem;
using ostrel::exports::ExportOptions;
using ostrel::exports::Format;

namespace {

class Converter : public ostrel::TReportDataConverter {
 public:
  explicit Converter(std::string source) : source_(std::move(source)) {}

 protected:
  void debugLog(const std::string& text) override { std::cerr << source_ << ": " << text << "\n"; }

 private:
  std::string source_;
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int usage() {
  std::cerr << "usage: ostrel-render TEMPLATE.fr3 DATA_DIR OUT.EXT [NAME=VALUE ...] [--fonts DIR] [--OPTION[=VALUE] ...]\n"
               "       ostrel-render REPORT.orp OUT.EXT [--fonts DIR] [--OPTION[=VALUE] ...]\n"
               "       ostrel-render TEMPLATE.fr3 DATA_DIR [NAME=VALUE ...] --print PRINTER [--copies=N] [--collate]\n"
               "                     [--reverse] [--pages=LIST] [--timeout=SECONDS]\n"
               "OUT.EXT: " << ostrel::exports::formatNames() << "\n";
  return 2;
}

// The format of an output file: by its extension, or by a format's name.
const Format* formatOf(const fs::path& path) {
  std::string extension = path.extension().string();
  if (extension.empty()) return nullptr;
  extension.erase(0, 1);
  for (const Format& f : ostrel::exports::formats())
    if (ostrel::equalsIgnoreCase(f.extension, extension)) return &f;
  return ostrel::exports::findFormat(extension);
}

bool isImage(const Format& f) { return f.contentType.substr(0, 6) == "image/" && f.name != "tiff"; }

void write(const Format& format, const ostrel::engine::PreparedReport& report, const fs::path& path, const ExportOptions& options) {
  std::ofstream out(path, std::ios::binary);
  if (!out) throw std::runtime_error("Cannot write " + path.string());
  format.write(report, out, options);
  out.close();
  if (!out) throw std::runtime_error("Cannot write " + path.string());
}

// Builds the report into a format that streams: the file is written while the build goes on,
// and removed when either fails.
void buildStreamed(ostrel::engine::Report& report, const Format& format, const fs::path& path, const ExportOptions& options) {
  std::ofstream out(path, std::ios::binary);
  if (!out) throw std::runtime_error("Cannot write " + path.string());
  try {
    std::unique_ptr<ostrel::exports::PageStream> stream = format.stream(out, options);
    // Only the page count is read afterwards: the pages go to the encoders without a copy.
    if (!report.PrepareReport(stream->hook(true))) throw std::runtime_error(report.lastError());
    stream->finish(report.prepared());
    out.close();
    if (!out) throw std::runtime_error("Cannot write " + path.string());
  } catch (...) {
    out.close();
    std::error_code ignored;
    fs::remove(path, ignored);
    throw;
  }
}

// A printer's address, or a queue of this machine's CUPS by name.
std::string printerUri(const std::string& printer) {
  if (printer.rfind("ipp://", 0) == 0 || printer.rfind("ipps://", 0) == 0) return printer;
  return "ipp://localhost:631/printers/" + ostrel::percentEncode(printer);
}

bool readCount(const std::string& text, int low, int high, int& out) {
  try {
    std::size_t used = 0;
    out = std::stoi(text, &used);
    return used == text.size() && out >= low && out <= high;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  ExportOptions options;
  std::string printer;
  ostrel::print::PrintOrder order;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--", 0) != 0) {
      args.push_back(a);
      continue;
    }
    if (a == "--print") {
      if (++i == argc) return usage();
      printer = argv[i];
      continue;
    }
    const auto eq = a.find('=');
    std::string name = a.substr(2, eq == std::string::npos ? eq : eq - 2), value = eq == std::string::npos ? "1" : a.substr(eq + 1);
    name = ostrel::toLowerAscii(name);
    if (name == "fonts") {
      if (eq == std::string::npos) {
        if (i + 1 >= argc) return usage();
        value = argv[++i];
      }
      std::string error;
      if (!ostrel::engine::addFontFolder(value, error)) {
        std::cerr << "ostrel-render: " << error << "\n";
        return 1;
      }
    } else if (name == "pagerange") {
      if (!ostrel::exports::parsePageRange(value, options)) return usage();
    } else if (name == "multipage") {
      options.multiPage = value != "0";
    } else if (name == "title") {
      options.title = value;
    } else if (name == "print") {
      printer = value;
    } else if (name == "copies") {
      if (!readCount(value, 1, 9999, order.copies)) return usage();
    } else if (name == "collate") {
      order.collate = value != "0";
    } else if (name == "reverse") {
      order.reverse = value != "0";
    } else if (name == "pages") {
      std::optional<ostrel::print::PageList> pages = ostrel::print::PageList::parse(value);
      if (!pages) return usage();
      order.pages = *pages;
    } else if (name == "timeout") {
      int seconds = 0;
      if (!readCount(value, 1, 3600, seconds)) return usage();
      order.timeout = std::chrono::seconds(seconds);
    } else {
      options.parameters[name] = value;
    }
  }
  const bool printing = !printer.empty();
  if (args.size() < (printing ? 1u : 2u)) return usage();
  try {
    ostrel::engine::Report report;
    ostrel::engine::PreparedReport loaded;
    const ostrel::engine::PreparedReport* prepared = nullptr;
    fs::path outPath;
    std::ifstream first(args[0], std::ios::binary);
    if (!first) throw std::runtime_error("Cannot read " + args[0]);
    if (ostrel::exports::looksLikePreparedReport(first)) {
      if (args.size() != (printing ? 1u : 2u)) return usage();
      loaded = ostrel::exports::loadPreparedReport(first);
      prepared = &loaded;
      if (!printing) outPath = args[1];
    } else {
      if (args.size() < (printing ? 2u : 3u)) return usage();
      const fs::path dataDir = args[1];
      if (!printing) outPath = args[2];
      for (std::size_t i = printing ? 2 : 3; i < args.size(); ++i) {
        const auto eq = args[i].find('=');
        if (eq == std::string::npos) return usage();
        report.variables().setData(args[i].substr(0, eq), "'" + args[i].substr(eq + 1) + "'");
      }
      report.LoadFromStream(first);
      std::vector<std::unique_ptr<ostrel::MemTable>> tables;
      if (fs::is_directory(dataDir))
        for (const auto& entry : fs::directory_iterator(dataDir)) {
          if (entry.path().extension() != ".json") continue;
          const std::string name = entry.path().stem().string();
          std::string json = readFile(entry.path());
          if (json.find("\"result\"") == std::string::npos) json = "{\"result\":[{\"value\":" + json + "}]}";
          Converter converter(name);
          tables.push_back(converter.ParseQuery(json));
          report.addDataSource(name, tables.back().get());
        }
      report.pictures = std::make_shared<ostrel::PictureFolders>(std::vector{dataDir});
      const Format* streamed = printing ? nullptr : formatOf(outPath);
      if (streamed && streamed->stream) {
        // Pages are encoded while the build goes on.
        buildStreamed(report, *streamed, outPath, options);
        for (const auto& line : report.log().lines()) std::cerr << "report: " << line << "\n";
        std::cout << report.prepared().pages.size() << " pages written to " << outPath.string() << "\n";
        return 0;
      }
      if (!report.PrepareReport()) throw std::runtime_error(report.lastError());
      for (const auto& line : report.log().lines()) std::cerr << "report: " << line << "\n";
      prepared = &report.prepared();
    }
    if (printing) {
      order.uri = printerUri(printer);
      order.jobName = fs::path(args[0]).stem().string();
      if (order.pages.select(static_cast<int>(prepared->pages.size()), false).empty())
        throw std::runtime_error("the page list selects no page of the report");
      const ostrel::print::PrintReceipt receipt = ostrel::print::printReport(*prepared, order);
      std::cout << "printed on " << printer << ": job " << receipt.job << ", " << receipt.pages << " pages, "
                << receipt.copies << " copies\n";
      return 0;
    }
    const Format* format = formatOf(outPath);
    if (!format) return usage();

    const int pages = static_cast<int>(prepared->pages.size());
    if (options.multiPage && isImage(*format)) {
      const int last = options.lastPage == 0 ? pages : std::min(options.lastPage, pages);
      for (int p = options.firstPage; p <= last; ++p) {
        ExportOptions one = options;
        one.firstPage = one.lastPage = p;
        fs::path file = outPath;
        file.replace_filename(outPath.stem().string() + "-" + std::to_string(p) + outPath.extension().string());
        write(*format, *prepared, file, one);
      }
      std::cout << std::max(0, last - options.firstPage + 1) << " page images written beside " << outPath.string() << "\n";
      return 0;
    }
    write(*format, *prepared, outPath, options);
    std::cout << pages << " pages written to " << outPath.string() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "ostrel-render: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
