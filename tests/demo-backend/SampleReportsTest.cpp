// Every sample report gathered by the program's own report data (parameters, query list, each
// query's data, the listed images; for the delayed one, its pattern and stored results) and
// the template cache, then built by our report engine: the backend answers what the report
// side asks, the templates use nothing the engine does not understand, and the pages say what
// they should.
#include "DemoFixture.h"
#include "backend/SysFile.h"
#include "engine/Report.h"
#include "reports/PictureFolders.h"
#include "reports/UReportData.h"

#include <memory>
#include <variant>
#include <vector>

namespace ostrel::testing {
namespace {

namespace json = boost::json;

class DemoSampleReportTest : public DemoTest {
 protected:
  // The pages' texts, joined by newlines.
  static std::string texts(const engine::Report& report) {
    std::string all;
    for (const auto& page : report.prepared().pages)
      for (const auto& item : page.items)
        if (const auto* text = std::get_if<engine::PreparedText>(&item))
          for (const auto& line : text->lines) all += line.text + "\n";
    return all;
  }

  static int images(const engine::Report& report) {
    int count = 0;
    for (const auto& page : report.prepared().pages)
      for (const auto& item : page.items)
        if (const auto* image = std::get_if<engine::PreparedImage>(&item)) count += image->data != nullptr;
    return count;
  }

  // Loads the template through the cache and builds the report from the data's sources.
  static void build(TReportData& data, TTavrinSession& session, engine::Report& report) {
    for (const auto& source : data.FrxDataSets) report.addDataSource(source.name, source.table);
    report.pictures = std::make_shared<PictureFolders>(std::vector{data.imageFolder()});
    TSysFile files(&session, "reports");
    auto stream = files.GetPatternReport(data.report_id);
    ASSERT_NE(stream, nullptr);
    report.LoadFromStream(*stream);
    ASSERT_TRUE(report.PrepareReport()) << report.lastError();
    EXPECT_EQ(report.log().lines(), std::vector<std::string>{});
  }
};

TEST_F(DemoSampleReportTest, EachSampleReportBuildsFromTheReportData) {
  struct Case {
    int id;
    std::vector<std::string> texts;
    bool landscape;
    int images;
  };
  const Case cases[] = {
      {1, {"Список клиентов", "Всего клиентов: 240"}, false, 0},
      {2, {"Заказы по клиентам", "Период с:\n01.01.2025", "Итого по клиенту:", "Итого за период:", "Страница 1 из "}, false, 0},
      {3, {"Счёт на оплату № 1 от ", "Всего к оплате:", "Всего наименований 7"}, false, 1},
      {4, {"Продажи по категориям товаров", "Итого по категории:", "Январь", "Выручка за год:"}, false, 0},
      {5, {"Журнал заказов с комментариями", "Комментарий", "Заказов: "}, true, 0},
  };
  const std::string user = userToken();
  for (const Case& c : cases) {
    SCOPED_TRACE("report " + std::to_string(c.id));
    // The token as the report server hands it on: in the quotes of a request variable.
    TTavrinSession session = sessionWith("'" + prepare(user, c.id) + "'");
    TReportData data(std::to_string(c.id));
    data.Session = &session;
    ASSERT_TRUE(data.setParams({}));
    ASSERT_TRUE(data.fetchData()) << data.Error;
    ASSERT_EQ(data.FrxDataSets.back().name, "Dset_Parameters");

    engine::Report report;
    build(data, session, report);
    ASSERT_FALSE(report.prepared().pages.empty());
    const std::string all = texts(report);
    for (const std::string& t : c.texts) EXPECT_NE(all.find(t), std::string::npos) << t;
    const auto& page = report.prepared().pages.front();
    EXPECT_EQ(page.width > page.height, c.landscape);
    EXPECT_EQ(images(report), c.images);
  }
}

TEST_F(DemoSampleReportTest, DelayedReportBuildsFromItsStoredRun) {
  TSession user;
  user.address = address();
  user.token = userToken();
  Events events;
  auto client = listen(user, events);
  const auto started = post("/report/runDelayed", {{"token", user.token}, {"report_id", 4}, {"YEAR", 2024}});
  ASSERT_EQ(text(started, "SymbCode"), "OK");
  ASSERT_TRUE(loop.runUntil([&] { return events.has("REPORT_READY"); }, kWait));

  TTavrinSession session = sessionWith("'" + text(started, "reportrun") + "'");
  TReportData data("4");
  data.Session = &session;
  ASSERT_TRUE(data.setParams({{"delayed_rep", "'|1`'", true}}));
  EXPECT_EQ(data.delayed, 1);
  ASSERT_TRUE(data.fetchReportData()) << data.Error;
  EXPECT_EQ(data.PatternID, demo::kTemplateFileBase + 4);

  engine::Report report;
  build(data, session, report);
  EXPECT_NE(texts(report).find("Выручка за год:"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::testing
