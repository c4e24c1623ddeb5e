// A report server for load scripts: loopback, an OS-chosen port printed on the first line of
// standard output, the build cache on, and a host that answers each report request with the
// list fixture over ROWS rows, after waiting DELAY milliseconds in get-report as a backend
// would. Runs until standard input closes.
//
//   server_load_harness [ROWS] [MAXREPORTS] [DELAY]
#include "platform/MemTable.h"
#include "server/ReportServer.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace {

using namespace ostrel;

struct HostSlot : server::SlotContext {
  MemTable table;
};

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 300;
  const int maxReports = argc > 2 ? std::atoi(argv[2]) : 8;
  const std::chrono::milliseconds delay(argc > 3 ? std::atoi(argv[3]) : 0);
  const std::string templateText = readFile(std::string(OSTREL_FIXTURES) + "/templates/list-with-totals.fr3");

  std::string folder = (std::filesystem::temp_directory_path() / "ostrel-load-XXXXXX").string();
  if (!mkdtemp(folder.data())) return 1;
  const std::filesystem::path config = std::filesystem::path(folder) / "config.xml";
  std::ofstream(config) << "<config><server><http><port>0</port></http><reports><maxreports>" << maxReports
                        << "</maxreports><waittimeout>60</waittimeout></reports><cache><enabled>1</enabled>"
                        << "<lifetime>600</lifetime></cache><logs><accesslog>0</accesslog></logs></server></config>";

  server::ReportServer srv(config);
  srv.OnCreateSlot = [rows] {
    auto slot = std::make_unique<HostSlot>();
    slot->table.addField("NAME", FieldType::Text, 60);
    slot->table.addField("AMOUNT", FieldType::Number);
    slot->table.open();
    for (int i = 0; i < rows; ++i) {
      slot->table.append();
      slot->table.setText(0, "Клиент номер " + std::to_string(i));
      slot->table.setNumber(1, i * 12.5);
      slot->table.post();
    }
    return slot;
  };
  srv.OnGetReport = [&templateText, delay](const std::string&, server::ReportSlot& slot, const std::string&) {
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    std::istringstream in(templateText);
    slot.report.LoadFromStream(in);
    slot.report.addDataSource("fDataSet", &static_cast<HostSlot&>(*slot.context).table);
  };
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
