#include "server/BuildCache.h"
#include "server/ServerConfig.h"
#include "support/DataFolder.h"

#include <gtest/gtest.h>

#include <fstream>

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

TEST(ServerConfig, ShippedFileIsReadWithoutWarnings) {
  ConfigResult r = loadServerConfig(std::string(OSTREL_SOURCE_DIR) + "/config/config.xml");
  ASSERT_TRUE(r.config) << r.error;
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(r.config->maxReports, 8);
  EXPECT_EQ(r.config->bindAddress, "127.0.0.1");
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
