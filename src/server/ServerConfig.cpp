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

Setter flag(bool ServerConfig::*field) {
  return [=](ServerConfig& c, const std::string& v) {
    if (v == "1" || v == "true" || v == "yes") c.*field = true;
    else if (v == "0" || v == "false" || v == "no") c.*field = false;
    else return false;
    return true;
  };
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
      {"server.reports.path", path(&ServerConfig::reportsPath)},
      {"server.reports.maxreports", number(&ServerConfig::maxReports, 0, 4096)},
      {"server.reports.waittimeout", seconds(&ServerConfig::waitTimeout)},
      {"server.cache.enabled", flag(&ServerConfig::cacheEnabled)},
      {"server.cache.lifetime", seconds(&ServerConfig::cacheLifetime)},
      {"server.cache.maxentries", number(&ServerConfig::cacheMaxEntries, 1, 1 << 20)},
      {"server.auth.users", path(&ServerConfig::usersFile)},
      {"server.auth.realm", text(&ServerConfig::realm)},
      {"server.logs.path", path(&ServerConfig::logsPath)},
      {"server.logs.accesslog", flag(&ServerConfig::accessLog)},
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

// Applies every leaf element below `node`; false with `error` set on a value that cannot be read.
bool apply(const pugi::xml_node& node, const std::string& prefix, ServerConfig& config, ConfigResult& result) {
  for (const pugi::xml_node& child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string key = prefix + "." + child.name();
    if (child.find_child([](const pugi::xml_node& n) { return n.type() == pugi::node_element; })) {
      if (!apply(child, key, config, result)) return false;
      continue;
    }
    auto setting = settings().find(key);
    if (setting == settings().end()) {
      result.warnings.push_back("Unknown setting \"" + key + "\" ignored");
      continue;
    }
    std::string value = child.text().get();
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front()))) value.erase(0, 1);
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
  for (const pugi::xml_node& child : root.children()) {
    if (child.type() != pugi::node_element) continue;
    if (std::string_view(child.name()) != "server") {
      result.warnings.push_back("Unknown setting \"" + std::string(child.name()) + "\" ignored");
      continue;
    }
    if (!apply(child, "server", config, result)) return result;
  }
  result.config = std::move(config);
  return result;
}

}  // namespace ostrel::server
