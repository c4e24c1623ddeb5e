// The peers' report end to end: a backend on loopback serves our template of it and a result
// set written by peers/gen_data.py, ostrel-server builds the report, and a client asks for the
// PDF, RUNS times after one warm-up request over the first 200 rows. Between those requests the
// ReportLab peer makes the same report from the same file, so both meet the same load of the
// machine. Each run also asks as an HTTP/1.0 client, which gets the PDF only once it is whole
// (HTTP/1.1 clients get it while it is written), to show what sending it early saves. Prints both medians and their ratio, and checks both PDFs: the first customer on
// page 1, "Page N of N" and the grand total on the last page. Exits non-zero when a request or
// a check fails.
//
//   peer_report_server DATA.json RUNS [RESULTS_FILE]
#include "PeerReport.h"

#include "platform/HttpClient.h"
#include "support/ChildProcess.h"
#include "support/DataFolder.h"
#include "support/FakeBackend.h"
#include "support/Process.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <regex>

namespace {

namespace fs = std::filesystem;
using namespace ostrel;
using bench::median;
using bench::Stopwatch;

constexpr const char* kRun = "peer-run";
constexpr const char* kWarmUp = "warm-up";
// Only a broken run waits this long.
constexpr std::chrono::minutes kLongest{10};

// What both PDFs must show, from the data itself.
struct Expected {
  std::size_t rows = 0;
  std::size_t customers = 0;  // groups: the rows come sorted by customer
  std::string firstCustomer;
  std::string grandTotal;  // as the report prints it: 81,393,677.23
};

std::string money(long long cents) {
  std::string whole = std::to_string(std::llabs(cents) / 100), grouped;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += ',';
    grouped += whole[i];
  }
  char fraction[4];
  std::snprintf(fraction, sizeof fraction, ".%02lld", std::llabs(cents) % 100);
  return (cents < 0 ? "-" : "") + grouped + fraction;
}

Expected expectedOf(const boost::json::value& document) {
  const auto& list = document.at("list").as_array();
  if (list.empty()) throw std::runtime_error("the data file has no rows");
  Expected e;
  e.rows = list.size();
  e.firstCustomer = std::string(list.front().as_array().at(1).as_string());
  long long cents = 0;
  const boost::json::value* customer = nullptr;
  for (const auto& row : list) {
    const auto& cells = row.as_array();
    cents += std::llround(cells.at(6).to_number<double>() * 100);
    e.customers += !customer || *customer != cells.at(1);
    customer = &cells.at(1);
  }
  e.grandTotal = money(cents);
  return e;
}

// The page count and the problems found in a PDF written to `file`; an empty list when it
// shows what `e` expects.
struct Checked {
  int pages = 0;
  std::vector<std::string> problems;
};

Checked check(const fs::path& file, const Expected& e) {
  Checked c;
  const std::string quoted = "'" + file.string() + "'";
  std::smatch m;
  const std::string info = test::runCommand("pdfinfo " + quoted + " 2>&1");
  if (!std::regex_search(info, m, std::regex(R"(Pages:\s+([0-9]+))"))) {
    c.problems.push_back("pdfinfo reads no page count: " + info.substr(0, 300));
    return c;
  }
  c.pages = std::stoi(m[1]);
  const auto text = [&](int page) {
    const std::string p = std::to_string(page);
    return test::runCommand("pdftotext -f " + p + " -l " + p + " " + quoted + " - 2>&1");
  };
  const std::string first = text(1), last = text(c.pages);
  const auto expect = [&](const std::string& page, const std::string& what, const std::string& where) {
    if (page.find(what) == std::string::npos) c.problems.push_back(where + " lacks \"" + what + "\"");
  };
  expect(first, "Customer: " + e.firstCustomer, "page 1");
  expect(last, "Page " + std::to_string(c.pages) + " of " + std::to_string(c.pages), "the last page");
  expect(last, "Grand total", "the last page");
  expect(last, e.grandTotal, "the last page");
  return c;
}

// The first rows of the data, for a warm-up request that costs little.
std::string firstRows(boost::json::value document, std::size_t rows) {
  auto& list = document.at("list").as_array();
  if (list.size() > rows) list.erase(list.begin() + static_cast<std::ptrdiff_t>(rows), list.end());
  return boost::json::serialize(document);
}

// The backend's part of report 1 for a run token: no parameters, the query MAIN with `data`.
void serve(test::FakeBackend& backend, const std::string& run, const std::string& data) {
  backend.on("GET", "/in-params/" + run,
             test::Reply::json(R"([{"value":{"columns":[["PARAM_NAME","VARCHAR2"],["PARAM_DESCR","VARCHAR2"],)"
                               R"(["DEFAULT_VALUE","VARCHAR2"]],"list":[]}}])"));
  backend.on("GET", "/data-list/" + run,
             test::Reply::json(R"([{"value":{"columns":[["NAME_REPORT","VARCHAR2"]],"list":[["MAIN"]]}}])"));
  backend.on("GET", "/data/" + run + "/MAIN", test::Reply::json(R"({"result":[{"value":)" + data + "}]}"));
}

// A settings folder for ostrel-server: the backend's address, a port the system picks, no
// build cache (every request builds anew) and no access log.
fs::path writeSettings(const fs::path& root, const test::FakeBackend& backend) {
  const fs::path dir = root / "config";
  fs::create_directories(dir);
  std::ofstream(dir / "report_server_conf.ini") << "[Tavrin]\nServAddr=" << backend.address() << "\n";
  std::ofstream(dir / "config.xml")
      << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config><server>"
      << "<http><bindaddress>127.0.0.1</bindaddress><port>0</port></http>"
      << "<reports><maxreports>2</maxreports><waittimeout>600</waittimeout></reports>"
      << "<cache><enabled>0</enabled></cache><logs><accesslog>0</accesslog></logs>"
      << "</server></config>\n";
  return dir;
}

// One PDF from the server; throws when the answer is not a whole PDF.
std::string askForPdf(const std::string& url, bool http10 = false) {
  HttpClient client;
  client.limits.inactivity = kLongest;
  HttpRequest request;
  request.url = url;
  request.http10 = http10;
  const HttpResult answer = client.send(request);
  if (!answer.completed()) throw std::runtime_error("no answer from ostrel-server: " + answer.errorText);
  if (answer.status != 200 || answer.header("Content-Type") != "application/pdf")
    throw std::runtime_error("ostrel-server answered " + std::to_string(answer.status) + " " +
                             answer.header("Content-Type") + ": " + answer.body.substr(0, 400));
  if (answer.body.rfind("%PDF-", 0) != 0 || answer.body.find("%%EOF", answer.body.size() - std::min<std::size_t>(answer.body.size(), 32)) == std::string::npos)
    throw std::runtime_error("the answer is not a whole PDF");
  return answer.body;
}

void runPeer(const fs::path& data, const fs::path& pdf) {
  test::ChildProcess peer({"/usr/bin/python3", (fs::path(OSTREL_PEERS) / "reportlab_groups_report.py").string(),
                           data.string(), pdf.string()});
  const int code = peer.wait(kLongest);
  if (code != 0) throw std::runtime_error("the ReportLab peer ended with " + std::to_string(code) + ":\n" + peer.output());
}

void report(const char* what, const std::vector<double>& seconds, const Checked& pdf) {
  std::printf("%s: median %.3f s of %zu runs (%s), %d pages\n", what, median(seconds), seconds.size(),
              bench::listed(seconds).c_str(), pdf.pages);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: peer_report_server DATA.json RUNS [RESULTS_FILE]\n";
    return 2;
  }
  const fs::path dataFile = fs::absolute(argv[1]);
  const int runs = std::max(1, std::atoi(argv[2]));
  bench::Results results(argc > 3 ? argv[3] : "");
  try {
    const std::string data = bench::readWholeFile(dataFile);
    const boost::json::value document = boost::json::parse(data);
    const Expected expected = expectedOf(document);
    test::DataFolder root("ostrel-peers");  // also the server's $XDG_DATA_HOME
    test::FakeBackend backend;
    backend.on("GET", "/template/1", test::Reply::bytes(bench::readWholeFile(bench::peerTemplate())));
    serve(backend, kRun, data);
    serve(backend, kWarmUp, firstRows(document, 200));
    test::ChildProcess server({OSTREL_SERVER, "--config-dir", writeSettings(root.path(), backend).string()});
    const std::string listening = server.waitForLine("Listening on port ");
    const auto url = [&](const std::string& run) {
      return "http://127.0.0.1:" + listening.substr(listening.rfind(' ') + 1) + "/?report=1&reportrun=" + run + "&format=PDF";
    };

    askForPdf(url(kWarmUp));  // loads fonts and the template once, as a running server has
    std::vector<double> ours, held, peers;
    std::string pdf;
    const fs::path peerPdf = root.path() / "peer.pdf";
    for (int i = 0; i < runs; ++i) {
      Stopwatch request;
      pdf = askForPdf(url(kRun));
      ours.push_back(request.wall());
      Stopwatch peer;
      runPeer(dataFile, peerPdf);
      peers.push_back(peer.wall());
      Stopwatch whole;
      askForPdf(url(kRun), true);
      held.push_back(whole.wall());
    }
    const double serverPeak = bench::peakMemoryMb(std::to_string(server.pid()));
    server.signal(SIGTERM);
    if (server.wait() != 0) throw std::runtime_error("ostrel-server did not stop cleanly:\n" + server.output());

    const fs::path ourPdf = root.path() / "ostrel.pdf";
    std::ofstream(ourPdf, std::ios::binary) << pdf;
    const Checked ourCheck = check(ourPdf, expected), peerCheck = check(peerPdf, expected);
    const std::string rows = std::to_string(expected.rows);
    std::printf("%s rows, %zu customers from \"%s\", grand total %s\n", rows.c_str(), expected.customers,
                expected.firstCustomer.c_str(), expected.grandTotal.c_str());
    report("ostrel-server, backend on loopback, PDF answer complete", ours, ourCheck);
    std::printf("  ostrel-server peak memory %.0f MB, PDF %.1f MB\n", serverPeak, static_cast<double>(pdf.size()) / 1e6);
    std::printf("  the same PDF held until whole (HTTP/1.0 client): median %.3f s (%s); sent while written saves %.0f ms\n",
                median(held), bench::listed(held).c_str(), 1000 * (median(held) - median(ours)));
    report("ReportLab peer, same data, one process per run", peers, peerCheck);
    const double ratio = median(peers) / median(ours);
    std::printf("peer / ostrel-server: %.1fx\n", ratio);
    results.add("e2e_ostrel_s_" + rows, median(ours));
    results.add("e2e_held_s_" + rows, median(held));
    results.add("e2e_peer_s_" + rows, median(peers));
    results.add("e2e_ratio_" + rows, ratio);
    results.add("e2e_pages_" + rows, ourCheck.pages);
    results.add("e2e_server_peak_mb_" + rows, serverPeak);

    bool good = true;
    for (const auto& [who, c] : {std::pair{"ostrel-server", &ourCheck}, std::pair{"ReportLab peer", &peerCheck}})
      for (const std::string& problem : c->problems) {
        std::printf("CHECK FAILED (%s PDF): %s\n", who, problem.c_str());
        good = false;
      }
    if (good) std::printf("checks: both PDFs name the first customer on page 1, \"Page N of N\" and the grand total on the last page\n");
    return good ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "peer_report_server: " << e.what() << "\n";
    return 1;
  }
}
