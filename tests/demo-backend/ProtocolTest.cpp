// The demo backend spoken to with the program's own clients: sign-in and sign-out, report runs
// with their parameters and data, named queries, templates, files and uploads, reports as HTML,
// and refused tokens.
#include "DemoFixture.h"
#include "Resources.h"
#include "backend/SysFile.h"
#include "backend/TavrinServerMethod.h"
#include "platform/MemTable.h"
#include "reports/ReportDataConverter.h"
#include "tasks/SysQuerySimple.h"

#include <boost/json/serialize.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace ostrel::testing {
namespace {

namespace json = boost::json;

// Reads the whole stream as bytes, so binary downloads compare exactly.
std::string readAll(std::istream& in) { return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}; }

// Only the login ignores case; a password differing only in letter case fails. Failures give
// INVALID_LOGIN_OR_PASSWORD with the server's Russian message, and a success gives a 64-character
// token.
TEST_F(DemoTest, SignInChecksLoginAndPasswordHash) {
  struct Case {
    std::string login, password;
    bool ok;
  };
  const Case cases[] = {
      {"demo", kPassword, true},
      {"DeMo", kPassword, true},  // the hash upper-cases the login
      {"demo", "пароль-7", false},
      {"demo", "demo", false},  // the documented default no longer applies once set
      {"guest", kPassword, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.login + " / " + c.password);
    const auto login = signIn(c.login, c.password);
    EXPECT_EQ(login.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(login.token.size(), 64u);
    } else {
      EXPECT_EQ(login.reason, LoginErrorReason::INVALID_LOGIN_OR_PASSWORD);
      EXPECT_EQ(login.message, "Неверный логин или пароль");
    }
  }
}

// After sign-out, an unknown token, the user token and its run token must all be refused on every
// channel. The delayed method must ask for an auth restart, and the named query must fail with an
// error text. GET /in-params must answer 403 INVALID_TOKEN, and file info must come back null.
TEST_F(DemoTest, UnknownAndSignedOutTokensAreRefusedEverywhere) {
  const std::string token = userToken();
  const std::string run = prepare(token, 1);
  // The task is built without a session and given one before it runs synchronously.
  LogOutTask logout(nullptr);
  TSession session;
  session.address = address();
  session.token = token;
  logout.SetSession(&session);
  SystemTaskManager::StartTaskSync(&logout);
  EXPECT_TRUE(logout.Successful());

  // Signing out ends the user's report runs too.
  for (const std::string& bad : {std::string("no-such-token"), token, run}) {
    SCOPED_TRACE(bad);
    TTavrinSession s = sessionWith("'" + bad + "'");  // as report requests hand it on

    TTavrinDelayedReportDataMethod delayed(&s, "4", 100000);
    delayed.QuerySync();
    EXPECT_EQ(delayed.ErrorCode, "AUTH_RESTART");
    EXPECT_TRUE(delayed.doAuthRestart);

    TSysQuerySimple query;
    std::string error;
    query.onQueryError = [&](TSysQuerySimple&, const std::string& message) { error = message; };
    query.SetLegacySession(&s);
    query.AddParamIn("REPORT_ID", "1");
    EXPECT_FALSE(query.QuerySync("CRM_REPORT_GET_PATTERN", 10));
    EXPECT_TRUE(query.HadError());
    EXPECT_FALSE(error.empty());

    TSysHttpQueryMethod get;
    // Here the token goes into the path bare, without quotes.
    get.QuerySync2({}, address() + "/in-params/" + bad);
    EXPECT_EQ(get.httpcode, 403);
    EXPECT_EQ(text(json::parse(get.strResult).as_object(), "SymbCode"), "INVALID_TOKEN");

    TSysFile files(&s, "reports");
    EXPECT_EQ(files.GetFileInfo(demo::kLogoFileId), nullptr);
  }
}

// The prepared run stores its parameters. The in-params list reports them as dd.mm.yyyy, and the
// data is limited to that date range.
TEST_F(DemoTest, ReportRunCarriesItsParametersIntoTheData) {
  const std::string token = userToken();
  const std::string run = prepare(token, 2, {{"DATE_FROM", "2025-02-01"}, {"date_to", "10.02.2025"}});

  TSysHttpQueryMethod http;
  http.QuerySync2({}, address() + "/in-params/" + run);
  // Each row is an array whose first item is the name and whose third is the value. "2025-02-01"
  // comes back as "01.02.2025". The lower-case name date_to is accepted, while NO_SUCH is refused
  // below.
  const json::array params = json::parse(http.strResult).as_array()[0].at("value").at("list").as_array();
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0].as_array()[0], "DATE_FROM");
  EXPECT_EQ(params[0].as_array()[2], "01.02.2025");  // the run's own values stand as defaults
  EXPECT_EQ(params[1].as_array()[2], "10.02.2025");

  http.QuerySync2({}, address() + "/data-list/" + run);
  EXPECT_EQ(http.strResult, R"([{"value":{"columns":[["NAME_REPORT","VARCHAR2"]],"list":[["MAIN"]]}}])");

  http.QuerySync2({}, address() + "/data/" + run + "/MAIN");
  ASSERT_EQ(http.httpcode, 200);
  TReportDataConverter converter;
  auto table = converter.ParseQuery(http.strResult);
  ASSERT_GT(table->recordCount(), 0);
  const DateTime from = *parseDateTime("01.02.2025", {}), to = *parseDateTime("10.02.2025", {});
  double total = 0;
  for (table->first(); !table->eof(); table->next()) {
    const DateTime date = table->fieldByName("ORDER_DATE").asDateTime();
    EXPECT_GE(date, from);
    EXPECT_LE(date, to);
    total += table->fieldByName("AMOUNT").asFloat();
  }
  EXPECT_GT(total, 0);

  // Values that do not fit are refused before any SQL runs.
  for (const json::object& bad : {json::object{{"DATE_FROM", "31.02.2025"}}, json::object{{"DATE_FROM", "1' OR '1'='1"}},
                                  json::object{{"NO_SUCH", "1"}}}) {
    const auto reply = post("/report/prepare", {{"token", token}, {"report_id", 2}, {"params", bad}});
    EXPECT_EQ(text(reply, "SymbCode"), "QUERY_USER_ERROR") << json::serialize(bad);
  }
}

// CRM_REPORT_GET_PATTERN answers the template id kTemplateFileBase plus the report id. An unknown
// report still succeeds, with an empty cursor. An unknown query name fails with a text naming it.
TEST_F(DemoTest, NamedQueriesAnswerCursorsPageByPage) {
  const TTavrinSession session = sessionWith("'" + userToken() + "'");

  TSysQuerySimple pattern;
  pattern.SetLegacySession(&session);
  pattern.AddParamIn("REPORT_ID", "3");
  ASSERT_TRUE(pattern.QuerySync("CRM_REPORT_GET_PATTERN", 10));
  MemTable* result = pattern.ResultDataSet();
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(result->recordCount(), 1);
  result->first();
  EXPECT_EQ(result->fieldByName("PATTERN_ID").asInteger(), demo::kTemplateFileBase + 3);
  EXPECT_GT(result->fieldByName("LASTDATE").asDateTime(), *parseDateTime("01.01.2020", {}));

  // Adding REPORT_ID again takes effect, so the same object reruns the query for 999.
  pattern.AddParamIn("REPORT_ID", "999");
  ASSERT_TRUE(pattern.QuerySync("CRM_REPORT_GET_PATTERN", 10));
  EXPECT_EQ(pattern.ResultDataSet()->recordCount(), 0);

  TSysQuerySimple customers;
  customers.SetLegacySession(&session);
  // With these extra arguments the cursor holds exactly the rows with ids 11 to 15.
  ASSERT_TRUE(customers.QuerySync("DEMO_CUSTOMERS", 5, false, 10));
  std::vector<long long> ids;
  for (customers.ResultDataSet()->first(); !customers.ResultDataSet()->eof(); customers.ResultDataSet()->next())
    ids.push_back(customers.ResultDataSet()->fieldByName("ID").asInteger());
  EXPECT_EQ(ids, (std::vector<long long>{11, 12, 13, 14, 15}));

  std::string error;
  customers.onQueryError = [&](TSysQuerySimple&, const std::string& message) { error = message; };
  EXPECT_FALSE(customers.QuerySync("NO_SUCH_QUERY", 5));
  EXPECT_EQ(error, "Запрос не найден: NO_SUCH_QUERY");
}

TEST_F(DemoTest, TemplatesAndImagesDownloadThroughTheFileService) {
  TTavrinSession session = sessionWith("'" + prepare(userToken(), 3) + "'");

  TSysFile templates(&session, "reports");
  auto stream = templates.GetPatternReport("3");
  ASSERT_NE(stream, nullptr);
  // The template streams back byte for byte as the bundled resource. An unknown report id gives a
  // null stream.
  EXPECT_EQ(readAll(*stream), std::string(demo::resource("invoice.fr3")));
  EXPECT_EQ(templates.GetPatternReport("77"), nullptr);  // no such report

  // The invoice lists its logo; the listed file downloads as a PNG.
  TSysHttpQueryMethod http;
  // The session token is quoted, so substr(1, 64) takes the bare 64-character run token.
  http.QuerySync2({}, address() + "/data/" + session.token.substr(1, 64) + "/IMAGE_LIST");
  TReportDataConverter converter;
  auto images = converter.ParseQuery(http.strResult);
  ASSERT_EQ(images->recordCount(), 1);
  images->first();
  TSysFile files(&session, "docs");
  auto logo = files.GetFile(static_cast<std::int32_t>(images->fieldByName("FILE_ID").asInteger()));
  ASSERT_NE(logo, nullptr);
  // The first eight bytes must be the standard PNG signature.
  EXPECT_EQ(readAll(*logo).substr(0, 8), "\x89PNG\r\n\x1a\n");
  // The local file name ends with the file id and the extension of the server-side name.
  EXPECT_TRUE(files.DownloadedFileName().ends_with(images->fieldByName("FILE_ID").asString() + ".png"));
}

// The uploaded bytes include a NUL, CRLFs and a line that looks like a boundary. The multipart
// body must carry them unchanged for the first file to read back equal.
TEST_F(DemoTest, UploadedFilesComeBackByTheirIds) {
  TTavrinSession session = sessionWith(userToken());
  const auto dir = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "upload";  // the suite's private folder
  std::filesystem::create_directories(dir);
  const std::string bytes = std::string("binary\0", 7) + "\r\n--not a boundary\r\n\xff";
  std::ofstream(dir / "notes.bin", std::ios::binary) << bytes;
  std::ofstream(dir / "Отчёт.txt", std::ios::binary) << "текст";

  // Parent 42, attach type DOC, folder 3.
  TSysFile upload(&session, 42, "DOC", 3);
  upload.AppendStreamJSON();
  ASSERT_TRUE(upload.AppendStream((dir / "notes.bin").string(), false));
  ASSERT_TRUE(upload.AppendStream((dir / "Отчёт.txt").string(), true));
  upload.UploadSync();
  // The raw reply is printed when the ids are missing.
  ASSERT_EQ(upload.AttachesIds.size(), 2u) << upload.rawStrResult;

  TSysFile files(&session, "docs");
  const auto info = files.GetFileInfo(upload.AttachesIds[1]);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->filename, "Отчёт.txt");
  // "текст" is five Cyrillic letters of two UTF-8 bytes each, so the stored size is 10.
  EXPECT_EQ(info->file_size, 10);
  auto first = files.GetFile(upload.AttachesIds[0]);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(readAll(*first), bytes);
}

// The criteria are NAME|value pairs, each ended by a backtick. The page must be a table that shows
// ORDER_ID: 7. A value containing markup is refused with QUERY_USER_ERROR.
TEST_F(DemoTest, HtmlReportAppliesTheCriteria) {
  TTavrinSession session = sessionWith(userToken());
  TTavrinHTMLReportMethod html(&session, "3", "MAIN", "SN|12`ORDER_ID|7`");
  html.QuerySync();
  ASSERT_EQ(html.ErrorCode, "OK") << html.ErrorMessage;
  ASSERT_EQ(html.ParamsOut.count(), 2);
  const std::string page = html.ParamsOut.Params()[1]->ParamValue;
  EXPECT_NE(page.find("<table>"), std::string::npos);
  EXPECT_NE(page.find("ORDER_ID: 7"), std::string::npos);

  TTavrinHTMLReportMethod bad(&session, "3", "MAIN", "ORDER_ID|<script>");
  bad.QuerySync();
  EXPECT_EQ(bad.ErrorCode, "QUERY_USER_ERROR");
}

}  // namespace
}  // namespace ostrel::testing
