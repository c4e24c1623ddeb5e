// ostrel-server: the report server without a window, for servers, containers and service
// managers. The lines of the window's log view go to standard output; SIGINT and SIGTERM stop
// it cleanly with exit code 0.
#include "host/ReportHost.h"
#include "platform/MainThread.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace {

std::mutex outputMutex;  // guards standard output, so that lines of many threads stay whole

void writeLine(const std::string& line) {
  std::lock_guard lock(outputMutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);  // a service manager's journal gets every line as it happens
}

void usage(std::FILE* to) {
  std::fputs(
      "usage: ostrel-server [--config-dir DIR]\n"
      "  --config-dir DIR  folder of report_server_conf.ini and config.xml (default: the executable's)\n",
      to);
}

const char* signalName(int signal) { return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal"; }

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path configDir;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--config-dir") {
      if (i + 1 == argc) {
        std::fputs("ostrel-server: --config-dir needs a folder\n", stderr);
        return 2;
      }
      configDir = argv[++i];
    } else if (arg.starts_with("--config-dir=")) {
      configDir = arg.substr(std::string_view("--config-dir=").size());
    } else if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "ostrel-server: unknown argument '%s'\n", argv[i]);
      usage(stderr);
      return 2;
    }
  }
  if (configDir.empty()) configDir = ostrel::defaultConfigDir();

  // The main thread runs the loop that everything "on the main thread" is posted to.
  ostrel::EventLoop loop;
  loop.install();

  // Stop signals are caught before anything starts, so that one arriving during start-up still
  // ends the process the clean way.
  boost::asio::io_context signalContext;
  boost::asio::signal_set signals(signalContext, SIGINT, SIGTERM);
  int stopSignal = 0;  // written on the signal thread before loop.stop(), read after the loop
  signals.async_wait([&](const boost::system::error_code& ec, int signal) {
    if (ec) return;
    stopSignal = signal;
    loop.stop();
  });
  std::thread signalThread([&signalContext] { signalContext.run(); });
  const auto stopSignalThread = [&] {
    signalContext.stop();
    signalThread.join();
  };

  int exitCode = 0;
  try {
    ostrel::ReportHost host(configDir, writeLine);
    ostrel::ReportHost::StartUp startUp;
    startUp.configurationMissing = [](const std::string& message) {
      std::fprintf(stderr, "%s\n", message.c_str());
      return false;  // a service without its backend address must not serve
    };
    startUp.configurationInvalid = [](const std::string& message) {
      std::fprintf(stderr, "ostrel-server: %s\n", message.c_str());
    };
    if (!host.startUp(startUp)) {
      exitCode = 1;
    } else {
      if (host.active()) writeLine("Listening on port " + std::to_string(host.port()));
      loop.run();
      writeLine(std::string("Stopping on ") + signalName(stopSignal));
      // Stop listening and let the reports being built finish; the host then frees the makers,
      // the sessions and the server.
      host.stop();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ostrel-server: %s\n", e.what());
    exitCode = 1;
  }
  stopSignalThread();
  loop.runPending();
  ostrel::MainThread::uninstall();
  if (exitCode == 0) writeLine("Server Stopped");
  return exitCode;
}
