// A report server for load scripts: loopback, an OS-chosen port printed on the first line of
// standard output, the build cache on, and a host that answers each report request with the
// list fixture over ROWS rows, after waiting DELAY milliseconds in get-report as a backend
// would. The template comes from a cache of parsed templates, as the real host's does. Runs
// until standard input closes.
//
//   server_load_harness [ROWS] [MAXREPORTS] [DELAY]
#include "engine/TemplateCache.h"
#include "platform/MemTable.h"
#include "server/ReportServer.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>
#include <utility>

namespace {

using namespace ostrel;

class HostSlot : public server::ReportSlotHandler {
 public:
  HostSlot(engine::TemplateCache& templates, std::filesystem::path templateFile, int rows,
           std::chrono::milliseconds delay)
      : templates_(templates), templateFile_(std::move(templateFile)), delay_(delay) {
    table_.addField("NAME", FieldType::Text, 60);
    table_.addField("AMOUNT", FieldType::Number);
    table_.open();
    for (int i = 0; i < rows; ++i) {
      table_.append();
      table_.setText(0, "Клиент номер " + std::to_string(i));
      table_.setNumber(1, i * 12.5);
      table_.post();
    }
  }
  void getVariables(server::ReportSlot&, const std::string&, server::RequestVariables&, const std::string&) override {}
  void getReport(server::ReportSlot& slot, const std::string&, const std::string&) override {
    if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
    slot.report.setTemplate(templates_.load(templateFile_, slot.report.log()));
    slot.report.addDataSource("fDataSet", &table_);
  }

 private:
  engine::TemplateCache& templates_;
  const std::filesystem::path templateFile_;
  const std::chrono::milliseconds delay_;
  MemTable table_;
};

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 300;
  const int maxReports = argc > 2 ? std::atoi(argv[2]) : 8;
  const std::chrono::milliseconds delay(argc > 3 ? std::atoi(argv[3]) : 0);
  const std::filesystem::path templateFile = std::string(OSTREL_FIXTURES) + "/templates/list-with-totals.fr3";
  engine::TemplateCache templates;

  std::string folder = (std::filesystem::temp_directory_path() / "ostrel-load-XXXXXX").string();
  if (!mkdtemp(folder.data())) return 1;
  const std::filesystem::path config = std::filesystem::path(folder) / "config.xml";
  std::ofstream(config) << "<config><server><http><port>0</port></http><reports><maxreports>" << maxReports
                        << "</maxreports><waittimeout>60</waittimeout></reports><cache><enabled>1</enabled>"
                        << "<lifetime>600</lifetime></cache><logs><accesslog>0</accesslog></logs></server></config>";

  server::ReportServer srv(config, [&] { return std::make_unique<HostSlot>(templates, templateFile, rows, delay); });
  srv.SocketOpen = true;
  srv.Open();
  if (!srv.Active()) {
    for (const auto& line : srv.logLines()) std::cerr << line << '\n';
    return 1;
  }
  std::cout << srv.port() << std::endl;
  while (std::cin.get() != EOF) {
  }
  srv.Close();
  std::filesystem::remove_all(folder);
  return 0;
}
