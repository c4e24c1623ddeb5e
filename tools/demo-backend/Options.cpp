/*
 * Parses the ostrel-demo-backend command line into Options plus the two Flags that take no value.
 * It starts from the defaults and the user-data folder. Every other option consumes the next
 * argument, and numeric values are checked against ranges. It ends by rejecting an empty user name
 * and an empty data folder. Every error is a UsageError whose message names the option.
 */
#include "Options.h"

#include "platform/Paths.h"

#include <charconv>
#include <fstream>

namespace ostrel::demo {

const char* const kUsage =
    "usage: ostrel-demo-backend [options]\n"
    "  --port N           HTTP port (default 8080; 0: any free port)\n"
    "  --push-port N      push-event websocket port (default 7081; 0: any free port)\n"
    "  --bind ADDRESS     address to listen on (default 127.0.0.1)\n"
    "  --data DIR         folder of the database (default: <user data>/Ostrel/demo-backend)\n"
    "  --user NAME        the user who may sign in (default: demo)\n"
    "  --password TEXT    that user's password (default: demo)\n"
    "  --password-file F  read the password from the first line of F instead\n"
    "  --token-minutes N  lifetime of an unused session token (default 480)\n"
    "  --threads N        request threads (default 4)\n"
    "  --data-delay-ms N  answer each /data-list call N ms late, as a slow database would\n"
    "                     (default 0; one wait per report, no thread held meanwhile)\n"
    "  --slow-report ID   only the runs of report ID wait --data-delay-ms; the others answer\n"
    "                     at once (a slow report beside quick ones)\n"
    "  --print-runs       also print a ready report-run token of every sample report, one line\n"
    "                     each: \"run ID TOKEN DELAYED NAME\" (DELAYED: 1 for a delayed run)\n"
    "On start it prints \"listening ADDRESS:PORT\" and \"push ADDRESS:PORT\", one line each.\n";

namespace {

// The whole text must be a decimal number inside [lo, hi]. "80x" fails because parsing stops
// before the end, "+80" fails because from_chars takes no sign, and 70000 fails the range check
// for a port.
long number(const std::string& option, const std::string& text, long lo, long hi) {
  long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < lo || value > hi)
    throw UsageError(option + ": expected a number from " + std::to_string(lo) + " to " + std::to_string(hi));
  return value;
}

}  // namespace

Options parseOptions(const std::vector<std::string>& args, Flags& flags) {
  Options options;
  options.dataDir = userDataFolder() / "Ostrel" / "demo-backend";
  // The flags are reset first, so a caller's earlier values do not carry over between calls.
  flags = {};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (option == "--help" || option == "-h") {
      flags.help = true;
      continue;
    }
    if (option == "--print-runs") {
      flags.printRuns = true;
      continue;
    }
    // Any argument other than the two flags needs a value. If an unknown word is the last
    // argument, it is reported as unknown or missing a value.
    if (i + 1 >= args.size()) throw UsageError("unknown option or missing value: " + option);
    const std::string& value = args[++i];
    if (option == "--port") options.port = static_cast<unsigned short>(number(option, value, 0, 65535));
    else if (option == "--push-port") options.pushPort = static_cast<unsigned short>(number(option, value, 0, 65535));
    else if (option == "--bind") options.bindAddress = value;
    else if (option == "--data") options.dataDir = value;
    else if (option == "--user") options.settings.user = value;
    else if (option == "--password") options.settings.password = value;
    else if (option == "--password-file") {
      std::ifstream in(value);
      if (!in || !std::getline(in, options.settings.password)) throw UsageError("cannot read " + value);
      // A trailing '\r' is dropped so that a password file with Windows line endings gives the
      // same password. An empty or unreadable file is rejected.
      if (!options.settings.password.empty() && options.settings.password.back() == '\r')
        options.settings.password.pop_back();
    } else if (option == "--token-minutes") {
      // The range runs from 1 minute to 525600 minutes, which is 365 days.
      options.settings.tokenLifetime = std::chrono::minutes(number(option, value, 1, 525600));
    } else if (option == "--threads") {
      options.threads = static_cast<int>(number(option, value, 1, 64));
    } else if (option == "--data-delay-ms") {
      options.dataListDelay = std::chrono::milliseconds(number(option, value, 0, 60000));
    } else if (option == "--slow-report") {
      options.slowReport = number(option, value, 1, 999999999);
    } else {
      throw UsageError("unknown option: " + option);
    }
  }
  // This check runs after all arguments, so `--user ""` is caught whatever its position.
  if (options.settings.user.empty()) throw UsageError("--user: the name may not be empty");
  if (options.dataDir.empty()) throw UsageError("no user data folder: give --data DIR");
  return options;
}

}  // namespace ostrel::demo
