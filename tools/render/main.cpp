// ostrel-render TEMPLATE.fr3 DATA_DIR OUT.{html,pdf} [NAME=VALUE ...]
//
// Renders a template with tables read from JSON result-set files: DATA_DIR/<name>.json becomes
// the data source <name> ("fDataSet.json", "DSet_LINES.json", "Dset_Parameters.json"). Each file
// holds a result set {"columns": [...], "list": [...]} or a whole data answer
// {"result": [{"value": ...}]}. NAME=VALUE pairs are request variables.
#include "engine/Report.h"
#include "engine/TemplateLoader.h"
#include "export/HtmlExporter.h"
#include "export/PdfExporter.h"
#include "reports/ReportDataConverter.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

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
  std::cerr << "usage: ostrel-render TEMPLATE.fr3 DATA_DIR OUT.{html,pdf} [NAME=VALUE ...]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  const fs::path templatePath = argv[1], dataDir = argv[2], outPath = argv[3];
  const std::string extension = outPath.extension().string();
  if (extension != ".html" && extension != ".pdf") return usage();
  try {
    ostrel::engine::Report report;
    for (int i = 4; i < argc; ++i) {
      const std::string pair = argv[i];
      const auto eq = pair.find('=');
      if (eq == std::string::npos) return usage();
      report.variables().setData(pair.substr(0, eq), "'" + pair.substr(eq + 1) + "'");
    }
    {
      std::ifstream in(templatePath, std::ios::binary);
      if (!in) throw std::runtime_error("Cannot read " + templatePath.string());
      report.LoadFromStream(in);
    }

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
    report.imageFolders.push_back(dataDir);

    if (!report.PrepareReport()) throw std::runtime_error(report.lastError());
    for (const auto& line : report.log().lines()) std::cerr << "report: " << line << "\n";

    std::ofstream out(outPath, std::ios::binary);
    if (!out) throw std::runtime_error("Cannot write " + outPath.string());
    if (extension == ".pdf") ostrel::exports::exportPdf(report.prepared(), out);
    else ostrel::exports::exportHtml(report.prepared(), out);
    out.close();
    if (!out) throw std::runtime_error("Cannot write " + outPath.string());
    std::cout << report.prepared().pages.size() << " pages written to " << outPath.string() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "ostrel-render: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
