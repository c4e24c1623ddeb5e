// ostrel-demo-backend: a stand-in for the backend service over a sample SQLite database, with
// sample report templates; see Options.cpp for the command line and Service.h for the protocol.
#include "Backend.h"
#include "Options.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <iostream>

int main(int argc, char** argv) {
  using namespace ostrel::demo;
  try {
    Flags flags;
    const Options options = parseOptions(std::vector<std::string>(argv + 1, argv + argc), flags);
    if (flags.help) {
      std::cout << kUsage;
      return 0;
    }
    // One write per line, so that lines of concurrent requests do not mix.
    DemoBackend backend(options, [](const std::string& line) { std::clog << (line + "\n") << std::flush; });
    std::cout << "listening " << options.bindAddress << ":" << backend.port() << "\n"
              << "push " << options.bindAddress << ":" << backend.pushPort() << std::endl;
    if (flags.printRuns)
      for (const auto& run : backend.sampleRuns())
        std::cout << "run " << run.reportId << " " << run.reportrun << " " << (run.delayed ? 1 : 0) << " " << run.name
                  << std::endl;

    boost::asio::io_context signals;
    boost::asio::signal_set set(signals, SIGINT, SIGTERM);
    set.async_wait([](const boost::system::error_code&, int) {});
    signals.run();
    std::clog << "stopping" << std::endl;
  } catch (const UsageError& e) {
    std::cerr << "ostrel-demo-backend: " << e.what() << "\n" << kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "ostrel-demo-backend: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
