#include "backend/BackendApi.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;

TEST(BackendApi, EnvelopeMembers) {
  const Envelope ok = parseEnvelope(R"({"SymbCode":"OK","Message":null,"n":5,"s":"x","z":null})");
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.code, "OK");
  EXPECT_EQ(ok.message, "null");  // present: its cell text, as the caller shows it
  EXPECT_EQ(ok.text("n"), "5");
  EXPECT_EQ(ok.text("s"), "x");
  EXPECT_EQ(ok.text("z"), "");     // null
  EXPECT_EQ(ok.text("none"), "");  // missing
  EXPECT_EQ(ok.member("none"), nullptr);

  const Envelope failed = parseEnvelope(R"({"SymbCode":"QUERY_ERROR","Message":"Нет доступа"})");
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.code, "QUERY_ERROR");
  EXPECT_EQ(failed.message, "Нет доступа");

  const Envelope bare = parseEnvelope("{}");
  EXPECT_FALSE(bare.ok());
  EXPECT_EQ(bare.code, std::nullopt);
  EXPECT_EQ(bare.message, "");

  for (const char* bad : {"", "[]", "\"OK\"", "{", "null"}) {
    EXPECT_ANY_THROW(parseEnvelope(bad)) << bad;
    EXPECT_EQ(readEnvelope(bad), std::nullopt) << bad;
  }
}

TEST(BackendApi, OutcomeCodesAsErrorCodes) {
  const std::pair<const char*, BackendError> cases[] = {
      {"OK", BackendError::ok},
      {"QUERY_USER_ERROR", BackendError::queryUserError},
      {"QUERY_ERROR", BackendError::queryError},
      {"INVALID_TOKEN", BackendError::invalidToken},
      {"TOKEN_EXPIRED", BackendError::tokenExpired},
      {"AUTH_RESTART", BackendError::authRestart},
      {"HTTP_ERROR", BackendError::httpError},
      {"ok", BackendError::other},  // codes are case-sensitive
      {"", BackendError::other},
      {"NO_SUCH_REPORT", BackendError::other},
  };
  for (const auto& [code, expected] : cases) {
    const std::error_code e = backendError(code);
    EXPECT_EQ(e, expected) << code;
    EXPECT_EQ(static_cast<bool>(e), expected != BackendError::ok) << code;
    if (e) {
      EXPECT_STREQ(e.category().name(), "backend");
    }
  }
  EXPECT_EQ(backendError("QUERY_ERROR").message(), "QUERY_ERROR");
  EXPECT_EQ(parseEnvelope(R"({"SymbCode":"TOKEN_EXPIRED"})").error(), BackendError::tokenExpired);
  EXPECT_FALSE(parseEnvelope(R"({"SymbCode":"OK"})").error());
  EXPECT_EQ(parseEnvelope("{}").error(), BackendError::other);
}

TEST(BackendApi, EveryPathSegmentIsEncodedWhole) {
  struct Case {
    std::string address;
    std::initializer_list<std::string_view> segments;
    std::string url;
  } cases[] = {
      {"http://h:1", {"in-params", "tok-EN_1.x~"}, "http://h:1/in-params/tok-EN_1.x~"},
      {"http://h:1", {"in-params", "a/../b?x"}, "http://h:1/in-params/a%2F..%2Fb%3Fx"},
      {"http://h:1/api", {"data", "t#k", "MAIN"}, "http://h:1/api/data/t%23k/MAIN"},
      {"http://h:1", {"in-params", ""}, "http://h:1/in-params/"},
      {"http://h:1", {"data", "..", "."}, "http://h:1/data/%2E%2E/%2E"},
      {"http://h:1", {"data", "...", "..x"}, "http://h:1/data/.../..x"},
      {"http://h:1", {"files", "get", "т к", "12"}, "http://h:1/files/get/%D1%82%20%D0%BA/12"},
      {"http://h:1", {}, "http://h:1"},
  };
  for (const auto& c : cases) EXPECT_EQ(backendUrl(c.address, c.segments), c.url);
}

TEST(BackendApi, ReportIdsAreShortDecimalNumbers) {
  for (const char* good : {"0", "15", "000123", "123456789012345678"}) EXPECT_TRUE(isReportId(good)) << good;
  for (const char* bad : {"", "1234567890123456789", "-1", "+1", "1.5", "1e3", " 15", "15 ", "../15", "15/x", "0x1F", "１５"})
    EXPECT_FALSE(isReportId(bad)) << bad;
}

class CachedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("ostrel-cached-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    file = dir / "5.fr3";
  }
  void TearDown() override { fs::remove_all(dir); }
  static std::string read(std::istream& in) { return {std::istreambuf_iterator<char>(in), {}}; }
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {})); }

  fs::path dir, file;
};

TEST_F(CachedFile, AUsableCopyIsOpenedAndAStaleOneRemoved) {
  EXPECT_EQ(openCachedFile(file), nullptr);
  write(file, "old");
  auto in = openCachedFile(file);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(read(*in), "old");
  EXPECT_EQ(openCachedFile(file, [](const fs::path&) { return false; }), nullptr);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(CachedFile, ADownloadAppearsOnlyWhenComplete) {
  fs::path seenPart;
  auto in = downloadFile(file, [&](std::ostream& out, const fs::path& part) {
    seenPart = part;
    out << "<xml/>";
    EXPECT_FALSE(fs::exists(file));  // readers never see a half-written file
    return true;
  });
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(read(*in), "<xml/>");
  EXPECT_EQ(seenPart.parent_path(), dir);  // beside the file, so the rename stays on one disk
  EXPECT_NE(seenPart, file);
  EXPECT_EQ(entries(), 1u);
}

TEST_F(CachedFile, AFailedDownloadLeavesNothingBehind) {
  struct Case {
    std::string name;
    FileFetch fetch;
    std::string reason;  // what `failed` hears; empty: not called
    std::string received;
  } cases[] = {
      {"fetch says incomplete", [](std::ostream& out, const fs::path&) {
         out << "half";
         return false;
       }, "", ""},
      {"fetch throws",
       [](std::ostream& out, const fs::path&) -> bool {
         out << "partial" << std::flush;
         throw std::runtime_error("connection reset");
       },
       "connection reset", "partial"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reason, received;
    auto in = downloadFile(file, c.fetch, [&](const std::string& r, const fs::path& part) {
      reason = r;
      std::ifstream partial(part, std::ios::binary);
      received = read(partial);
    });
    EXPECT_EQ(in, nullptr);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(received, c.received);
    EXPECT_EQ(entries(), 0u);
  }
  // Without a handler the exception reaches the caller, and still no file is left.
  EXPECT_THROW(writeFileSafely(file, [](std::ostream&, const fs::path&) -> bool { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(entries(), 0u);

  std::string reason;
  EXPECT_EQ(downloadFile(dir / "missing" / "5.fr3", [](std::ostream&, const fs::path&) { return true; },
                         [&](const std::string& r, const fs::path&) { reason = r; }),
            nullptr);
  EXPECT_EQ(reason, "Cannot create file " + (dir / "missing" / "5.fr3").string());
}

}  // namespace
}  // namespace ostrel::testing
