#include "server/ServerConfig.h"

#include <pugixml.hpp>

#include <cctype>
#include <charconv>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace ostrel::server {
namespace {

using Setter = std::function<bool(ServerConfig&, const std::string&)>;

bool readInt(const std::string& text, long long low, long long high, long long& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end && out >= low && out <= high;
}

template <typename T>
Setter number(T ServerConfig::*field, long long low, long long high) {
  return [=](ServerConfig& c, const std::string& v) {
    long long n = 0;
    if (!readInt(v, low, high, n)) return false;
    c.*field = static_cast<T>(n);
    return true;
  };
}

Setter seconds(std::chrono::seconds ServerConfig::*field) {
  return [=](ServerConfig& c, const std::string& v) {
    long long n = 0;
    if (!readInt(v, 0, 24LL * 3600 * 365, n)) return false;
    c.*field = std::chrono::seconds(n);
    return true;
  };
}

bool readFlag(const std::string& v, bool& out) {
  if (v == "1" || v == "true" || v == "yes") out = true;
  else if (v == "0" || v == "false" || v == "no") out = false;
  else return false;
  return true;
}

Setter flag(bool ServerConfig::*field) {
  return [=](ServerConfig& c, const std::string& v) { return readFlag(v, c.*field); };
}

Setter path(std::filesystem::path ServerConfig::*field) {
  return [=](ServerConfig& c, const std::string& v) {
    c.*field = v.empty() ? std::filesystem::path() : c.folder / std::filesystem::path(v);
    return true;
  };
}

Setter text(std::string ServerConfig::*field) {
  return [=](ServerConfig& c, const std::string& v) {
    c.*field = v;
    return true;
  };
}

const std::map<std::string, Setter>& settings() {
  static const std::map<std::string, Setter> all = {
      {"server.http.bindaddress", text(&ServerConfig::bindAddress)},
      {"server.http.port", number(&ServerConfig::port, 0, 65535)},
      {"server.http.sockettimeout", seconds(&ServerConfig::socketTimeout)},
      {"server.http.maxheadersize", number(&ServerConfig::maxHeaderSize, 1024, 1024 * 1024)},
      {"server.http.maxbodysize", number(&ServerConfig::maxBodySize, 0, 1LL << 30)},
      {"server.http.rootpath", path(&ServerConfig::rootPath)},
      {"server.http.indexfile", text(&ServerConfig::indexFile)},
      {"server.http.templatespath", path(&ServerConfig::templatesPath)},
      {"server.http.threads", number(&ServerConfig::ioThreads, 0, 1024)},
      {"server.http.draintimeout", seconds(&ServerConfig::drainTimeout)},
      {"server.reports.path", path(&ServerConfig::reportsPath)},
      {"server.reports.maxreports", number(&ServerConfig::maxReports, 0, 4096)},
      {"server.reports.waittimeout", seconds(&ServerConfig::waitTimeout)},
      {"server.reports.timeout", seconds(&ServerConfig::reportTimeout)},
      {"server.reports.maxmemory", number(&ServerConfig::maxBuildMemory, 1LL << 20, 1LL << 40)},
      {"server.backend.maxbytes", number(&ServerConfig::backendMaxBytes, 1LL << 10, 1LL << 40)},
      {"server.cache.enabled", flag(&ServerConfig::cacheEnabled)},
      {"server.cache.lifetime", seconds(&ServerConfig::cacheLifetime)},
      {"server.cache.maxentries", number(&ServerConfig::cacheMaxEntries, 1, 1 << 20)},
      {"server.auth.users", path(&ServerConfig::usersFile)},
      {"server.auth.realm", text(&ServerConfig::realm)},
      {"server.logs.path", path(&ServerConfig::logsPath)},
      {"server.logs.accesslog", flag(&ServerConfig::accessLog)},
      {"print.enabled", [](ServerConfig& c, const std::string& v) { return readFlag(v, c.print.enabled); }},
      {"print.default",
       [](ServerConfig& c, const std::string& v) {
         c.print.defaultPrinter = v;
         return true;
       }},
      {"print.maxcopies",
       [](ServerConfig& c, const std::string& v) {
         long long n = 0;
         if (!readInt(v, 1, 9999, n)) return false;
         c.print.maxCopies = static_cast<int>(n);
         return true;
       }},
      {"print.timeout",
       [](ServerConfig& c, const std::string& v) {
         long long n = 0;
         if (!readInt(v, 1, 3600, n)) return false;
         c.print.timeout = std::chrono::seconds(n);
         return true;
       }},
      {"server.fonts.path", path(&ServerConfig::fontsPath)},
      {"server.status.enabled", flag(&ServerConfig::statusEnabled)},
  };
  return all;
}

std::string place(const std::string& content, std::ptrdiff_t offset) {
  int line = 1, column = 1;
  for (std::ptrdiff_t i = 0; i < offset && i < static_cast<std::ptrdiff_t>(content.size()); ++i) {
    if (content[i] == '\n') ++line, column = 1;
    else ++column;
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

std::string trimmed(std::string value) {
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front()))) value.erase(0, 1);
  return value;
}

std::string trimmedText(const pugi::xml_node& node) { return trimmed(node.text().get()); }

bool isIppUri(const std::string& uri) { return uri.rfind("ipp://", 0) == 0 || uri.rfind("ipps://", 0) == 0; }

// <printers><printer><name>lab</name><uri>ipp://host:631/ipp/print</uri></printer>...</printers>
// Each entry is checked where it stands: the error names its line and column. A URI is never
// repeated in a message, since it may carry a password.
bool readPrinters(const pugi::xml_node& list, const std::string& key, const std::string& text, ServerConfig& config,
                  ConfigResult& result) {
  for (const pugi::xml_node& entry : list.children()) {
    if (entry.type() != pugi::node_element) continue;
    const std::string entryKey = key + "." + entry.name();
    if (std::string_view(entry.name()) != "printer") {
      result.warnings.push_back("Unknown setting \"" + entryKey + "\" ignored");
      continue;
    }
    print::Printer printer;
    for (const pugi::xml_node& field : entry.children()) {
      if (field.type() != pugi::node_element) continue;
      const std::string_view name = field.name();
      if (name == "name") printer.name = trimmedText(field);
      else if (name == "uri") printer.uri = trimmedText(field);
      else result.warnings.push_back("Unknown setting \"" + entryKey + "." + std::string(name) + "\" ignored");
    }
    const std::string where = "Setting \"" + entryKey + "\" at " + place(text, entry.offset_debug());
    if (printer.name.empty() || printer.uri.empty()) {
      result.error = where + " needs a <name> and a <uri>";
      return false;
    }
    if (!isIppUri(printer.uri)) {
      result.error = where + " has a <uri> that is not an ipp:// or ipps:// address";
      return false;
    }
    if (config.print.find(printer.name)) {
      result.error = where + " names printer \"" + printer.name + "\" a second time";
      return false;
    }
    config.print.printers.push_back(std::move(printer));
  }
  return true;
}

// <substitute><font><name>Tahoma</name><use>DejaVu Sans Condensed</use></font>...</substitute>
bool applySubstitutes(const pugi::xml_node& node, const std::string& key, ServerConfig& config, ConfigResult& result) {
  for (const pugi::xml_node& font : node.children()) {
    if (font.type() != pugi::node_element) continue;
    if (std::string_view(font.name()) != "font") {
      result.warnings.push_back("Unknown setting \"" + key + "." + font.name() + "\" ignored");
      continue;
    }
    engine::FontSubstitute s{trimmed(font.child("name").text().get()), trimmed(font.child("use").text().get())};
    if (s.name.empty() || s.use.empty()) {
      result.error = "Setting \"" + key + "\" has a <font> without <name> or <use>";
      return false;
    }
    config.fontSubstitutes.push_back(std::move(s));
  }
  return true;
}

// Applies every leaf element below `node`; false with `error` set on a value that cannot be read.
bool apply(const pugi::xml_node& node, const std::string& prefix, const std::string& text, ServerConfig& config,
           ConfigResult& result) {
  for (const pugi::xml_node& child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string key = prefix + "." + child.name();
    if (key == "print.printers") {
      if (!readPrinters(child, key, text, config, result)) return false;
      continue;
    }
    if (key == "server.fonts.substitute") {
      if (!applySubstitutes(child, key, config, result)) return false;
      continue;
    }
    if (child.find_child([](const pugi::xml_node& n) { return n.type() == pugi::node_element; })) {
      if (!apply(child, key, text, config, result)) return false;
      continue;
    }
    auto setting = settings().find(key);
    if (setting == settings().end()) {
      result.warnings.push_back("Unknown setting \"" + key + "\" ignored");
      continue;
    }
    const std::string value = trimmed(child.text().get());
    if (!setting->second(config, value)) {
      result.error = "Setting \"" + key + "\" has an invalid value \"" + value + "\"";
      return false;
    }
  }
  return true;
}

}  // namespace

ConfigResult loadServerConfig(const std::filesystem::path& file) {
  ConfigResult result;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    result.error = "Settings file " + file.string() + " cannot be read";
    return result;
  }
  std::ostringstream content;
  content << in.rdbuf();
  const std::string text = content.str();

  pugi::xml_document doc;
  // No DOCTYPE handling: entities from outside are never read.
  pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto);
  if (!parsed) {
    result.error = "Settings file " + file.string() + ": " + parsed.description() + " at " + place(text, parsed.offset);
    return result;
  }
  pugi::xml_node root = doc.document_element();
  if (std::string_view(root.name()) != "config") {
    result.error = "Settings file " + file.string() + ": the root element is not <config>";
    return result;
  }
  ServerConfig config;
  config.folder = std::filesystem::absolute(file).parent_path();
  config.rootPath = config.folder / "htdocs";
  config.templatesPath = config.folder / "templates";
  config.reportsPath = config.folder / "reports";
  config.logsPath = config.folder / "logs";
  for (const pugi::xml_node& child : root.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string name = child.name();
    if (name != "server" && name != "print") {
      result.warnings.push_back("Unknown setting \"" + name + "\" ignored");
      continue;
    }
    if (!apply(child, name, text, config, result)) return result;
  }
  if (!config.print.defaultPrinter.empty() && !config.print.find(config.print.defaultPrinter)) {
    result.error = "Setting \"print.default\" names printer \"" + config.print.defaultPrinter +
                   "\", which is not among print.printers";
    return result;
  }
  result.config = std::move(config);
  return result;
}

}  // namespace ostrel::server
