#include "support/TestPrinter.h"

#include "support/Process.h"

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ostrel::test {
namespace fs = std::filesystem;
namespace {

std::string programPath(const std::string& name) {
  std::string path = runCommand("command -v '" + name + "'");
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  if (path.empty()) throw std::runtime_error(name + " is not installed");
  return path;
}

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A port that was free a moment ago; the printer start is retried when another program took it.
unsigned short freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("no free port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=@FOLDER@/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

// No interface to announce on: the responder serves registrations and sends nothing.
constexpr const char* kResponderConfig = R"([server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=ostrel-none
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
publish-addresses=no
)";

// Run for each document with the document's path; the job's attributes are in IPP_* variables.
constexpr const char* kPrintCommand = R"(#!/bin/sh
env | grep '^IPP_' > "$1.attrs"
echo "INFO: kept $1" >&2
)";

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

TestPrinter::TestPrinter(const std::string& formats) {
  std::string pattern = (fs::temp_directory_path() / "ostrel-printer-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
  folder_ = pattern;
  try {
    fs::create_directory(folder_ / "spool");
    writeFile(folder_ / "bus.conf", replaceAll(kBusConfig, "@FOLDER@", folder_.string()));
    writeFile(folder_ / "responder.conf", kResponderConfig);
    writeFile(folder_ / "print-command", kPrintCommand);
    fs::permissions(folder_ / "print-command", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);

    const std::map<std::string, std::string> env = {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (folder_ / "bus").string()}};
    bus_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        programPath("dbus-daemon"), "--config-file=" + (folder_ / "bus.conf").string(), "--nofork", "--nopidfile",
        "--print-address"});
    bus_->waitForLine("unix:path=");

    // A private /run for the responder's pid file and socket; as root, or as root of a user
    // namespace elsewhere.
    const std::string responder = "mount -t tmpfs none /run && mkdir /run/avahi-daemon && exec '" +
                                  programPath("avahi-daemon") + "' -f '" + (folder_ / "responder.conf").string() +
                                  "' --no-chroot --no-drop-root --no-rlimits";
    std::vector<std::string> responderArgv = {programPath("unshare")};
    if (geteuid() == 0) responderArgv.push_back("--mount");
    else responderArgv.insert(responderArgv.end(), {"--mount", "--map-root-user"});
    responderArgv.insert(responderArgv.end(), {"/bin/sh", "-c", responder});
    responder_ = std::make_unique<ChildProcess>(responderArgv, env);
    responder_->waitForLine("Server startup complete");

    const std::string printer = programPath("ippeveprinter");
    for (int attempt = 0;; ++attempt) {
      port_ = freePort();
      printer_ = std::make_unique<ChildProcess>(
          std::vector<std::string>{printer, "-v", "-n", "localhost", "-p", std::to_string(port_), "-d",
                                   (folder_ / "spool").string(), "-k", "-c", (folder_ / "print-command").string(),
                                   "-f", formats, "Ostrel test printer " + std::to_string(port_)},
          env);
      try {
        // Printed once both listeners are open.
        printer_->waitForLine("printer-uri-supported=");
        break;
      } catch (const std::runtime_error&) {
        if (attempt == 4) throw;
      }
    }
  } catch (...) {
    printer_.reset();
    responder_.reset();
    bus_.reset();
    std::error_code ec;
    fs::remove_all(folder_, ec);
    throw;
  }
}

TestPrinter::~TestPrinter() {
  printer_.reset();
  responder_.reset();
  bus_.reset();
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

std::string TestPrinter::uri() const { return "ipp://localhost:" + std::to_string(port_) + "/ipp/print"; }

TestPrinter::Job TestPrinter::waitForJob(int id, std::chrono::milliseconds timeout) {
  const std::string marker = "Command - INFO: kept ";
  const std::string line = printer_->waitForLine("[Job " + std::to_string(id) + "] " + marker, timeout);
  Job job;
  job.document = line.substr(line.find(marker) + marker.size());
  std::ifstream in(job.document.string() + ".attrs");
  for (std::string entry; std::getline(in, entry);) {
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos || entry.compare(0, 4, "IPP_") != 0) continue;
    std::string name = entry.substr(4, eq - 4);
    for (char& c : name) c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    job.attributes[name] = entry.substr(eq + 1);
  }
  return job;
}

void TestPrinter::freeze() { printer_->signal(SIGSTOP); }

void TestPrinter::shutDown() {
  printer_->signal(SIGKILL);
  printer_->wait();
}

}  // namespace ostrel::test
