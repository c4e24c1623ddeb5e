// A report server on loopback (OS-chosen port) in a temporary folder, with host handlers that
// build real reports from the fixture templates, and clients to talk to it.
#pragma once

#include "engine/PictureSource.h"
#include "platform/HttpClient.h"
#include "platform/MemTable.h"
#include "server/ReportServer.h"
#include "support/DataFolder.h"
#include "support/FakeBackend.h"
#include "support/RawConnection.h"

#include <boost/beast/http.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::server::test {

namespace fs = std::filesystem;

class ServerFixture;

// The host's side of one slot: records each call with its thread, and keeps the request's
// variables and the table its report reads.
class HostSlot : public ReportSlotHandler {
 public:
  explicit HostSlot(ServerFixture& fixture) : fixture_(fixture) {}
  void getVariables(ReportSlot& slot, const std::string& name, RequestVariables& variables,
                    const std::string& user) override;
  void getReport(ReportSlot& slot, const std::string& name, const std::string& user) override;
  void afterBuild(const std::string& name, const RequestVariables& variables, const std::string& user) override;
  void requestDone(ReportSlot& slot) override;

  RequestVariables variables;
  std::unique_ptr<MemTable> table;

 private:
  ServerFixture& fixture_;
};

// Generous: only a failing test waits this long.
inline constexpr std::chrono::seconds kWait{30};

// A gate that handlers wait at until the test opens it; counts who arrived. A gate that stays
// shut lets its handlers go after kWait, so that a failing test ends.
class Gate {
 public:
  void arriveAndWait() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait_for(lock, kWait, [this] { return open_; });
  }
  // Throws, failing the test, when `count` handlers have not arrived within kWait.
  void waitForArrivals(int count) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kWait, [&] { return arrived_ >= count; }))
      throw std::runtime_error(std::to_string(arrived_) + " of " + std::to_string(count) + " handlers arrived");
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

// A PNG of 2 x 1 pixels.
inline const std::string kPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x01\x08\x02\x00"
    "\x00\x00\x7b\x40\xe8\xdd\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\x00\x04\xff\x01\x07\x00\x01\xff"
    "\xe2\x23\x9e\x59\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    70);

// `rows` rows of one memo, and with `pictures` a picture linked per row ("p<row>.png"): megabytes
// of prepared pages, and a PDF of hundreds of kilobytes.
inline std::string rowsTemplate(int rows, bool pictures = false) {
  return R"(<TfrxReport><TfrxReportPage Name="P"><TfrxMasterData Name="D" Top="0" Height="20" Width="700" RowCount=")" +
         std::to_string(rows) + R"(">)" +
         R"(<TfrxMemoView Name="M" Width="600" Height="20" Text="Row [Line] of a long report"/>)" +
         (pictures ? R"(<TfrxPictureView Name="Pic" Left="600" Width="20" Height="20" FileLink="p[Line].png"/>)" : "") +
         R"(</TfrxMasterData></TfrxReportPage></TfrxReport>)";
}

// A small picture for every link; the build that asks for `heldAt` waits at `gate` first.
class GatedPictures final : public engine::PictureSource {
 public:
  GatedPictures(std::shared_ptr<Gate> gate, std::string heldAt) : gate_(std::move(gate)), heldAt_(std::move(heldAt)) {}
  engine::PictureFile linkedFile(std::string_view name) const override;

 private:
  std::shared_ptr<Gate> gate_;
  std::string heldAt_;
};

struct Event {
  std::string what;  // "hook", "variables", "report", "after"
  std::string detail;
  std::thread::id thread;
};

struct Settings {
  int maxReports = 8;
  int waitTimeout = 60;
  bool cache = false;
  std::string extraReports = {};  // more elements inside <reports>
  std::string extraHttp = {};    // more elements inside <http>
  std::string extraServer = {};  // more elements inside <server>
  std::string extraConfig = {};  // more elements inside <config>, after <server>
};

class ServerFixture {
 public:
  ServerFixture() {
    setHeaderMessageHook([this](const void*, const std::string& text) { record("hook", text); });
  }
  ~ServerFixture() {
    if (gate_) gate_->open();
    server.reset();
    setHeaderMessageHook(nullptr);
  }

  ostrel::test::DataFolder dir{"ostrel-server"};
  ostrel::test::FakeBackend backend;  // what report "fetch" asks; declared first, so it goes last
  std::unique_ptr<ReportServer> server;
  std::shared_ptr<Gate> gate_;  // handlers of report "block" wait here

  fs::path writeConfig(const Settings& s, int port = 0) {
    const fs::path file = dir.path() / "config.xml";
    std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config><server>\n<http><port>" << port
                        << "</port><sockettimeout>30</sockettimeout><rootpath>htdocs</rootpath>"
                        << "<indexfile>index.html</indexfile>" << s.extraHttp << "</http>\n<reports><maxreports>"
                        << s.maxReports << "</maxreports><waittimeout>" << s.waitTimeout
                        << "</waittimeout>" << s.extraReports << "</reports>\n<cache><enabled>" << (s.cache ? 1 : 0)
                        << "</enabled><lifetime>600</lifetime></cache>\n<logs><path>logs</path></logs>\n" << s.extraServer
                        << "</server>" << s.extraConfig << "</config>\n";
    return file;
  }

  // Makes and opens a server whose slots have a HostSlot each.
  void start(const Settings& s = {}) {
    server = std::make_unique<ReportServer>(writeConfig(s), handlers());
    server->SocketOpen = true;
    server->Open();
  }

  SlotHandlerFactory handlers() {
    return [this] {
      std::lock_guard lock(mutex_);
      ++slotsMade;
      return std::make_unique<HostSlot>(*this);
    };
  }

  // Report names pick what the host does: "block" waits at the gate, then like "15"; "fetch"
  // first gets the request's "path" from the fake backend (its limits are the request's) and
  // leaves no template unless that answered 200; "refused4NN" is refused with that status at
  // get-variables; "vars" prints request variables; "rows" prints 20000 rows; "runaway" has a
  // script that never ends; "missing" and "silent" leave no template (with and without a text);
  // "fail" cannot be built; "rowscut" fails past its 300th page of the "rows" report;
  // "rowsheld" links a picture per row and waits at the gate at row 2000 of 3000; anything else is the minimal template with one row whose NAME is the
  // request's "who".
  void loadReport(const std::string& name, ReportSlot& slot, HostSlot& host) {
    if (name == "block") gate_->arriveAndWait();
    if (name == "missing") {
      slot.errorText = "У данного отчета (id: missing) отсутсвует или неверный шаблон! <b>";
      return;
    }
    if (name == "silent") return;
    if (name == "notes") {
      // 25 memos, each calling a function nobody has: a note each.
      std::string memos;
      for (int i = 0; i < 25; ++i) {
        const std::string n = std::to_string(i);
        memos += "<TfrxMemoView Name=\"M" + n + "\" Top=\"" + std::to_string(i * 20) +
                 "\" Width=\"300\" Height=\"20\" Text=\"[Missing" + n + "(1)]\"/>";
      }
      std::istringstream in("<TfrxReport><TfrxReportPage Name=\"P\"><TfrxReportTitle Name=\"T\" Top=\"0\" "
                            "Height=\"600\" Width=\"700\">" + memos + "</TfrxReportTitle></TfrxReportPage></TfrxReport>");
      slot.report.LoadFromStream(in);
      return;
    }
    if (name == "rows" || name == "rowscut") {
      std::istringstream in(rowsTemplate(20000));
      slot.report.LoadFromStream(in);
      if (name == "rowscut") slot.report.limits.maxPages = 300;
      return;
    }
    if (name == "rowsheld") {
      std::istringstream in(rowsTemplate(3000, true));
      slot.report.LoadFromStream(in);
      slot.report.pictures = std::make_shared<GatedPictures>(gate_, "p2000.png");
      return;
    }
    if (name == "runaway") {  // an event handler looping for ever: stopped after its steps
      std::istringstream in(
          R"(<TfrxReport ScriptText.Text="var n: Integer;&#13;&#10;procedure TOnBeforePrint(Sender: TfrxComponent);&#13;&#10;)"
          R"(begin&#13;&#10;  while True do Inc(n);&#13;&#10;end;&#13;&#10;begin&#13;&#10;end.">)"
          R"(<TfrxReportPage Name="P"><TfrxReportTitle Name="T" Top="0" Height="20" Width="700" OnBeforePrint="TOnBeforePrint">)"
          R"(<TfrxMemoView Name="M" Width="700" Height="20" Text="never printed"/>)"
          R"(</TfrxReportTitle></TfrxReportPage></TfrxReport>)");
      slot.report.LoadFromStream(in);
      slot.report.limits.maxScriptSteps = 100'000;
      return;
    }
    if (name == "fetch" && !fetched(host)) return;
    if (name == "vars") {
      std::istringstream in(
          R"(<TfrxReport><TfrxReportPage Name="P"><TfrxReportTitle Name="T" Top="0" Height="20" Width="700">)"
          R"(<TfrxMemoView Name="M" Width="700" Height="20" Text="[Greeting]|[AUTHLOGIN]|[AUTHGROUP]|end"/>)"
          R"(</TfrxReportTitle></TfrxReportPage></TfrxReport>)");
      slot.report.LoadFromStream(in);
      return;
    }
    host.table = std::make_unique<MemTable>();
    host.table->addField("NAME", FieldType::Text, 50);
    host.table->open();
    host.table->append();
    std::string who = "nobody";
    for (const auto& v : host.variables)
      if (v.name == "who") who = engine::Variables::dataText(v.value);
    host.table->setText(0, who);
    host.table->post();
    std::ifstream in(std::string(OSTREL_FIXTURES) + "/templates/minimal.fr3", std::ios::binary);
    slot.report.LoadFromStream(in);
    slot.report.addDataSource("fDataSet", host.table.get());
    if (name == "fail") slot.report.limits.maxPages = 0;
  }

  bool fetched(const HostSlot& host) {
    std::string path;
    for (const auto& v : host.variables)
      if (v.name == "path") path = engine::Variables::dataText(v.value);
    HttpClient client;
    client.limits.inactivity = kWait;  // only the request's own deadline or cancellation ends it sooner
    HttpRequest request;
    request.url = backend.url(path);
    const HttpResult result = client.send(request);
    return result.completed() && result.status == 200;
  }

  void record(std::string what, std::string detail) {
    std::lock_guard lock(mutex_);
    events_.push_back({std::move(what), std::move(detail), std::this_thread::get_id()});
  }
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  int count(const std::string& what) {
    int n = 0;
    for (const Event& e : events()) n += e.what == what;
    return n;
  }
  void clearEvents() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  int slotsMadeCount() {
    std::lock_guard lock(mutex_);
    return slotsMade;
  }
  // What each slot held when its request was done: "empty", or what was left.
  void recordDone(std::string held) {
    std::lock_guard lock(mutex_);
    done_.push_back(std::move(held));
  }
  std::vector<std::string> doneStates() {
    std::lock_guard lock(mutex_);
    return done_;
  }

  std::string url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(server->port()) + target;
  }
  HttpResult get(const std::string& target) {
    HttpClient client;
    client.limits.inactivity = kWait;
    HttpRequest request;
    request.url = url(target);
    return client.send(request);
  }
  HttpResult post(const std::string& target, const std::string& body) {
    HttpClient client;
    client.limits.inactivity = kWait;
    HttpRequest request;
    request.method = "POST";
    request.url = url(target);
    request.headers = {"Content-Type: application/x-www-form-urlencoded"};
    request.body = body;
    return client.send(request);
  }

  std::string readLogFile(const std::string& name) {
    std::ifstream in(dir.path() / "logs" / name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

 private:
  std::mutex mutex_;  // guards events_, done_ and slotsMade
  std::vector<Event> events_;
  std::vector<std::string> done_;
  int slotsMade = 0;
};

inline void HostSlot::getVariables(ReportSlot& slot, const std::string& name, RequestVariables& variables,
                                   const std::string&) {
  fixture_.record("variables", name);
  if (name == "throw") throw std::runtime_error("backend exploded");
  if (name.starts_with("refused")) {  // "refused400": the client's request is at fault
    slot.refusedWith = std::stoi(name.substr(7));
    slot.errorText = "Mend the request <b>";
  }
  this->variables = variables;
}

inline void HostSlot::getReport(ReportSlot& slot, const std::string& name, const std::string&) {
  fixture_.record("report", name);
  fixture_.loadReport(name, slot, *this);
}

inline void HostSlot::afterBuild(const std::string& name, const RequestVariables&, const std::string&) {
  fixture_.record("after", name);
}

inline void HostSlot::requestDone(ReportSlot& slot) {
  std::string held;
  if (slot.report.loaded()) held += "template ";
  if (!slot.report.prepared().pages.empty()) held += "pages";
  fixture_.recordDone(held.empty() ? "empty" : held);
  table.reset();  // the host's part: its data
}

inline engine::PictureFile GatedPictures::linkedFile(std::string_view name) const {
  if (name == heldAt_) gate_->arriveAndWait();
  return {kPng, ""};
}

// A client that writes raw bytes and reads answers off one connection.
using RawClient = ostrel::test::RawConnection;

}  // namespace ostrel::server::test
