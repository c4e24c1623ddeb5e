// Every sample report, fetched the way the report server fetches it (parameters, query list,
// each query's data, the listed images, the template) and built by our report engine: the
// templates use nothing the engine does not understand, and the pages say what they should.
#include "DemoFixture.h"
#include "backend/SysFile.h"
#include "engine/Report.h"
#include "platform/MemTable.h"
#include "reports/ReportDataConverter.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <variant>
#include <vector>

namespace ostrel::testing {
namespace {

namespace json = boost::json;

class DemoSampleReportTest : public DemoTest {
 protected:
  std::string get(const std::string& path) {
    TSysHttpQueryMethod http;
    http.QuerySync2({}, address() + path);
    EXPECT_EQ(http.httpcode, 200) << path << ": " << http.strResult;
    return http.strResult;
  }

  // Builds report `id` with the run's data; the pages' texts joined by newlines.
  std::string build(int id, engine::Report& report) {
    const std::string run = prepare(userToken(), id);
    const json::array params = json::parse(get("/in-params/" + run)).as_array()[0].at("value").at("list").as_array();
    parameters.addField("FName", FieldType::Text, 100);
    parameters.addField("FDescr", FieldType::Text, 500);
    parameters.addField("FValue", FieldType::Text, 100);
    parameters.open();
    for (const auto& p : params) {
      parameters.append();
      parameters.fieldByName("FName").setString(p.as_array()[0].as_string());
      parameters.fieldByName("FDescr").setString(p.as_array()[1].as_string());
      if (p.as_array()[2].is_string()) parameters.fieldByName("FValue").setString(p.as_array()[2].as_string());
      parameters.post();
    }

    const auto images = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / ("images-" + std::to_string(id));
    std::filesystem::create_directories(images);
    TTavrinSession session = sessionWith(run);
    const json::array queries = json::parse(get("/data-list/" + run)).as_array()[0].at("value").at("list").as_array();
    for (const auto& q : queries) {
      const std::string name(q.as_array()[0].as_string());
      TReportDataConverter converter;
      tables.push_back(converter.ParseQuery(get("/data/" + run + "/" + name)));
      MemTable& table = *tables.back();
      report.addDataSource(name == "MAIN" ? "fDataSet" : "DSet_" + name, &table);
      if (name != "IMAGE_LIST") continue;
      for (table.first(); !table.eof(); table.next()) {
        const std::string file = table.fieldByName("FILE_ID").asString() + table.fieldByName("FILE_NAME").asString();
        TSysFile files(&session, "images");
        EXPECT_NE(files.GetRemoteFile(address() + "/files/get/" + run + "/" + table.fieldByName("FILE_ID").asString(),
                                      images / file),
                  nullptr);
      }
    }
    report.addDataSource("Dset_Parameters", &parameters);
    report.imageFolders.push_back(images);

    std::istringstream in(get("/template/" + std::to_string(id)));
    report.LoadFromStream(in);
    EXPECT_TRUE(report.PrepareReport()) << report.lastError();
    EXPECT_EQ(report.log().lines(), std::vector<std::string>{});
    std::string texts;
    for (const auto& page : report.prepared().pages)
      for (const auto& item : page.items)
        if (const auto* text = std::get_if<engine::PreparedText>(&item))
          for (const auto& line : text->lines) texts += line.text + "\n";
    return texts;
  }

  static int images(const engine::Report& report) {
    int count = 0;
    for (const auto& page : report.prepared().pages)
      for (const auto& item : page.items)
        if (const auto* image = std::get_if<engine::PreparedImage>(&item)) count += image->data != nullptr;
    return count;
  }

  MemTable parameters;
  std::vector<std::unique_ptr<MemTable>> tables;
};

TEST_F(DemoSampleReportTest, EachSampleReportBuildsWithItsData) {
  struct Case {
    int id;
    std::vector<std::string> texts;
    bool landscape;
    int images;
  };
  const Case cases[] = {
      {1, {"Список клиентов", "Всего клиентов: 240"}, false, 0},
      {2, {"Заказы по клиентам", "Итого по клиенту:", "Итого за период:", "Страница 1 из "}, false, 0},
      {3, {"Счёт на оплату № 1 от ", "Всего к оплате:", "Всего наименований 7"}, false, 1},
      {4, {"Продажи по категориям товаров", "Итого по категории:", "Январь", "Выручка за год:"}, false, 0},
      {5, {"Журнал заказов с комментариями", "Комментарий", "Заказов: "}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("report " + std::to_string(c.id));
    parameters.close();
    parameters.clearFields();
    engine::Report report;
    const std::string texts = build(c.id, report);
    ASSERT_FALSE(report.prepared().pages.empty());
    for (const std::string& t : c.texts) EXPECT_NE(texts.find(t), std::string::npos) << t;
    const auto& page = report.prepared().pages.front();
    EXPECT_EQ(page.width > page.height, c.landscape);
    EXPECT_EQ(images(report), c.images);
  }
}

}  // namespace
}  // namespace ostrel::testing
