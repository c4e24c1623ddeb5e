#include "server/BuildCache.h"
#include "server/ServerConfig.h"
#include "support/DataFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace ostrel::server {
namespace {

namespace fs = std::filesystem;

fs::path writeFile(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

TEST(ServerConfig, ReadsNestedKeysWarnsOnUnknownAndRefusesBadFiles) {
  test::DataFolder dir("ostrel-config");
  const fs::path good = writeFile(dir.path() / "config.xml", R"(<?xml version="1.0" encoding="utf-8"?>
<config><server>
  <http><port>0</port><sockettimeout>5</sockettimeout><rootpath>htdocs</rootpath><colour>red</colour></http>
  <reports><maxreports>3</maxreports><waittimeout>0</waittimeout></reports>
  <cache><enabled>1</enabled><lifetime>30</lifetime></cache>
  <logs><path>logs</path></logs>
  <fonts><path>fonts</path><substitute>
    <font><name> Tahoma </name><use>DejaVu Sans Condensed</use></font>
    <font><name>Segoe UI</name><use>Liberation Sans</use></font><typeface/>
  </substitute></fonts>
</server><other/></config>)");
  ConfigResult r = loadServerConfig(good);
  ASSERT_TRUE(r.config) << r.error;
  EXPECT_EQ(r.config->port, 0);
  EXPECT_EQ(r.config->maxReports, 3);
  EXPECT_EQ(r.config->waitTimeout.count(), 0);
  EXPECT_TRUE(r.config->cacheEnabled);
  EXPECT_EQ(r.config->bindAddress, "127.0.0.1");
  EXPECT_EQ(r.config->maxBuildMemory, std::size_t{1} << 30);
  EXPECT_EQ(r.config->backendMaxBytes, std::uint64_t{256} << 20);
  EXPECT_EQ(r.config->rootPath, fs::absolute(dir.path()) / "htdocs");
  EXPECT_EQ(r.config->fontsPath, fs::absolute(dir.path()) / "fonts");
  ASSERT_EQ(r.config->fontSubstitutes.size(), 2u);
  EXPECT_EQ(r.config->fontSubstitutes[0].name + "|" + r.config->fontSubstitutes[0].use, "Tahoma|DejaVu Sans Condensed");
  EXPECT_EQ(r.config->fontSubstitutes[1].name + "|" + r.config->fontSubstitutes[1].use, "Segoe UI|Liberation Sans");
  EXPECT_EQ(r.warnings, (std::vector<std::string>{"Unknown setting \"server.http.colour\" ignored",
                                                  "Unknown setting \"server.fonts.substitute.typeface\" ignored",
                                                  "Unknown setting \"other\" ignored"}));

  const struct {
    std::string text;
    std::string error;
  } bad[] = {
      {"<config><server><http><port>80</port></http>\n<reports>", "Start-end tags mismatch at line 2, column 9"},
      {"<settings/>", "the root element is not <config>"},
      {"<config><server><http><port>70000</port></http></server></config>",
       "Setting \"server.http.port\" has an invalid value \"70000\""},
      {"<config><server><reports><maxreports>eight</maxreports></reports></server></config>",
       "Setting \"server.reports.maxreports\" has an invalid value \"eight\""},
      // Declared entities are neither expanded (a billion laughs) nor read from outside.
      {"<!DOCTYPE config [<!ENTITY a \"1111111111\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
       "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><config><server><reports><maxreports>&c;</maxreports>"
       "</reports></server></config>",
       "Setting \"server.reports.maxreports\" has an invalid value \"&c;\""},
      {"<!DOCTYPE config [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><config><server><http><port>&x;</port>"
       "</http></server></config>",
       "Setting \"server.http.port\" has an invalid value \"&x;\""},
      {"<config><server><reports><maxmemory>1024</maxmemory></reports></server></config>",
       "Setting \"server.reports.maxmemory\" has an invalid value \"1024\""},
      {"<config><server><fonts><substitute><font><name>Tahoma</name></font></substitute></fonts></server></config>",
       "Setting \"server.fonts.substitute\" has a <font> without <name> or <use>"},
  };
  for (const auto& b : bad) {
    ConfigResult failed = loadServerConfig(writeFile(dir.path() / "bad.xml", b.text));
    EXPECT_FALSE(failed.config);
    EXPECT_NE(failed.error.find(b.error), std::string::npos) << failed.error;
  }
  EXPECT_FALSE(loadServerConfig(dir.path() / "none.xml").config);
}

TEST(ServerConfig, ReadsPrintersAndPlacesErrorsInTheirList) {
  test::DataFolder dir("ostrel-config");
  ConfigResult none = loadServerConfig(writeFile(dir.path() / "none.xml", "<config><server/></config>"));
  ASSERT_TRUE(none.config) << none.error;
  EXPECT_FALSE(none.config->print.enabled);
  EXPECT_EQ(none.config->print.maxCopies, 20);
  EXPECT_EQ(none.config->print.timeout.count(), 30);
  EXPECT_TRUE(none.config->print.printers.empty());

  ConfigResult r = loadServerConfig(writeFile(dir.path() / "config.xml", R"(<config><server/>
<print><enabled>1</enabled><default>lab</default><maxcopies>9</maxcopies><timeout>7</timeout>
  <printers>
    <printer><name>lab</name><uri>ipp://printer.test:631/ipp/print</uri><colour>red</colour></printer>
    <scanner/>
    <printer><name> office </name><uri>ipps://localhost/printers/office</uri></printer>
  </printers>
</print></config>)"));
  ASSERT_TRUE(r.config) << r.error;
  const print::PrintSettings& p = r.config->print;
  EXPECT_TRUE(p.enabled);
  EXPECT_EQ(p.defaultPrinter, "lab");
  EXPECT_EQ(p.maxCopies, 9);
  EXPECT_EQ(p.timeout.count(), 7);
  ASSERT_EQ(p.printers.size(), 2u);
  EXPECT_EQ(p.printers[0].uri, "ipp://printer.test:631/ipp/print");
  EXPECT_EQ(p.printers[1].name, "office");
  EXPECT_EQ(p.names(), "lab, office");
  EXPECT_EQ(r.warnings, (std::vector<std::string>{"Unknown setting \"print.printers.printer.colour\" ignored",
                                                  "Unknown setting \"print.printers.scanner\" ignored"}));

  const struct {
    std::string printers;
    std::string error;
  } bad[] = {
      {"<printer><name>lab</name></printer>",
       "Setting \"print.printers.printer\" at line 3, column 2 needs a <name> and a <uri>"},
      {"<printer><uri>ipp://a/</uri></printer>", "at line 3, column 2 needs a <name> and a <uri>"},
      {"<printer><name>lab</name><uri>http://root:hunter2@a/</uri></printer>",
       "at line 3, column 2 has a <uri> that is not an ipp:// or ipps:// address"},
      {"<printer><name>lab</name><uri>ipp://a/</uri></printer>\n<printer><name>lab</name><uri>ipp://b/</uri></printer>",
       "Setting \"print.printers.printer\" at line 4, column 2 names printer \"lab\" a second time"},
      {"<printer><name>office</name><uri>ipp://a/</uri></printer>",
       "Setting \"print.default\" names printer \"lab\", which is not among print.printers"},
  };
  for (const auto& b : bad) {
    ConfigResult failed = loadServerConfig(writeFile(
        dir.path() / "bad.xml", "<config>\n<print><default>lab</default><printers>\n" + b.printers + "</printers></print></config>"));
    EXPECT_FALSE(failed.config);
    EXPECT_NE(failed.error.find(b.error), std::string::npos) << failed.error;
    EXPECT_EQ(failed.error.find("hunter2"), std::string::npos) << failed.error;
  }
  for (const char* value : {"<maxcopies>0</maxcopies>", "<timeout>0</timeout>", "<enabled>maybe</enabled>"}) {
    ConfigResult failed = loadServerConfig(writeFile(dir.path() / "bad.xml", std::string("<config><print>") + value + "</print></config>"));
    EXPECT_FALSE(failed.config) << value;
    EXPECT_NE(failed.error.find("has an invalid value"), std::string::npos) << failed.error;
  }
}

TEST(ServerConfig, ShippedFileIsReadWithoutWarnings) {
  ConfigResult r = loadServerConfig(std::string(OSTREL_SOURCE_DIR) + "/config/config.xml");
  ASSERT_TRUE(r.config) << r.error;
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(r.config->maxReports, 8);
  EXPECT_EQ(r.config->bindAddress, "127.0.0.1");
  EXPECT_EQ(r.config->maxBuildMemory, std::size_t{1} << 30);
  EXPECT_EQ(r.config->backendMaxBytes, std::uint64_t{256} << 20);
}

// The README's table of settings is the one list of defaults: a file that sets a key to the
// table's value reads the same as a file without it.
TEST(ServerConfig, DefaultsAreTheReadmeTable) {
  std::ifstream readme(std::string(OSTREL_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(readme);
  struct Row {
    std::string key, value;
  };
  std::vector<Row> rows;
  const auto cells = [](const std::string& line) {
    std::vector<std::string> out;
    std::size_t start = 1;
    for (std::size_t bar = line.find('|', start); bar != std::string::npos; bar = line.find('|', start)) {
      std::string cell = line.substr(start, bar - start);
      cell.erase(0, cell.find_first_not_of(' '));
      cell.erase(cell.find_last_not_of(' ') + 1);
      out.push_back(cell);
      start = bar + 1;
    }
    return out;
  };
  const auto split = [](std::string text) {
    std::vector<std::string> parts;
    for (std::size_t comma; (comma = text.find(", ")) != std::string::npos; text.erase(0, comma + 2))
      parts.push_back(text.substr(0, comma));
    parts.push_back(text);
    return parts;
  };
  for (std::string line; std::getline(readme, line);) {
    if (!line.starts_with("| `server.")) continue;
    const std::vector<std::string> c = cells(line);
    ASSERT_GE(c.size(), 2u) << line;
    std::vector<std::string> keys = split(c[0]);
    std::vector<std::string> values = split(c[1]);
    if (values.size() != keys.size()) values = {c[1]};  // one value with a comma in it
    ASSERT_EQ(keys.size(), values.size()) << line;
    std::string prefix;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      std::string key = keys[i].substr(1, keys[i].size() - 2);  // without the backquotes
      if (i == 0) prefix = key.substr(0, key.rfind('.') + 1);
      else key = prefix + key;
      std::string value = values[i];
      if (value == "(none)") value.clear();
      if (const auto note = value.find(" ("); note != std::string::npos) value.erase(note);
      rows.push_back({key, value});
    }
  }
  ASSERT_GE(rows.size(), 20u);

  test::DataFolder dir("ostrel-config");
  ConfigResult bare = loadServerConfig(writeFile(dir.path() / "config.xml", "<config/>"));
  ASSERT_TRUE(bare.config) << bare.error;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key + " = " + row.value);
    // "server.a.b" as <server><a><b>value</b></a></server>
    std::vector<std::string> names;
    for (std::string rest = row.key; !rest.empty();) {
      const auto dot = rest.find('.');
      names.push_back(rest.substr(0, dot));
      rest = dot == std::string::npos ? "" : rest.substr(dot + 1);
    }
    std::string open, close;
    for (const std::string& n : names) open += "<" + n + ">";
    for (auto n = names.rbegin(); n != names.rend(); ++n) close += "</" + *n + ">";
    ConfigResult set = loadServerConfig(writeFile(dir.path() / "config.xml", "<config>" + open + row.value + close + "</config>"));
    ASSERT_TRUE(set.config) << set.error;
    EXPECT_TRUE(set.warnings.empty());
    EXPECT_TRUE(*set.config == *bare.config);
  }
}

TEST(BuildCache, KeysTellRequestsApartAndEntriesExpire) {
  using engine::Variable;
  const std::vector<Variable> a{{"x", "'1'", true}, {"reportrun", "'t1'", true}};
  const std::vector<Variable> b{{"x", "'1'", true}, {"reportrun", "'t2'", true}};
  const std::vector<Variable> swapped{{"reportrun", "'t1'", true}, {"x", "'1'", true}};
  const std::vector<Variable> glued{{"x", "'1'reportrun't1'", true}};
  const std::string key = BuildCache::key("15", "", a);
  EXPECT_NE(key, BuildCache::key("15", "", b));
  EXPECT_NE(key, BuildCache::key("15", "", swapped));
  EXPECT_NE(key, BuildCache::key("15", "", glued));
  EXPECT_NE(key, BuildCache::key("16", "", a));
  EXPECT_NE(key, BuildCache::key("15", "bob", a));

  BuildCache cache;
  auto now = std::chrono::steady_clock::time_point{};
  cache.clock = [&] { return now; };
  cache.configure(true, std::chrono::seconds(60), 2);
  cache.store("k1", std::make_shared<engine::PreparedReport>());
  now += std::chrono::seconds(30);
  cache.store("k2", std::make_shared<engine::PreparedReport>());
  EXPECT_NE(cache.find("k1"), nullptr);
  now += std::chrono::seconds(31);
  EXPECT_EQ(cache.find("k1"), nullptr);  // past its lifetime
  EXPECT_NE(cache.find("k2"), nullptr);
  cache.store("k3", std::make_shared<engine::PreparedReport>());
  cache.store("k4", std::make_shared<engine::PreparedReport>());
  EXPECT_EQ(cache.find("k2"), nullptr);  // the oldest made room
  EXPECT_EQ(cache.size(), 2u);
}

}  // namespace
}  // namespace ostrel::server
