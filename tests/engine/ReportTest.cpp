#include "engine/Report.h"
#include "engine/TemplateLoader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>

namespace ostrel::engine {
namespace {

std::ifstream fixture(const std::string& name) {
  return std::ifstream(std::string(OSTREL_FIXTURES) + "/templates/" + name, std::ios::binary);
}

std::vector<std::string> pageTexts(const PreparedPage& page) {
  std::vector<std::string> out;
  for (const auto& item : page.items)
    if (const auto* t = std::get_if<PreparedText>(&item))
      for (const auto& l : t->lines) out.push_back(l.text);
  return out;
}

TEST(Report, GroupsWithSumsPerGroupAndInTotal) {
  MemTable data;
  data.addField("REGION", FieldType::Text, 50);
  data.addField("CUSTOMER", FieldType::Text, 50);
  data.addField("ORDERED", FieldType::DateTime);
  data.addField("ITEM", FieldType::Text, 50);
  data.addField("AMOUNT", FieldType::Number);
  data.open();
  const struct {
    const char* region;
    const char* customer;
    double amount;
  } rows[] = {{"Север", "Иванов", 100}, {"Север", "Иванов", 50}, {"Север", "Петров", 10}, {"Юг", "Сидоров", 7}};
  for (const auto& r : rows) {
    data.append();
    data.setText(0, r.region);
    data.setText(1, r.customer);
    data.setDateTime(2, encodeDateTime({2026, 3, 1, 0, 0, 0, 0}).value());
    data.setText(3, "Товар");
    data.setNumber(4, r.amount);
    data.post();
  }
  Report report;
  auto in = fixture("groups-and-sums.fr3");
  report.LoadFromStream(in);
  report.addDataSource("fDataSet", &data);
  ASSERT_TRUE(report.PrepareReport()) << report.lastError();
  ASSERT_EQ(report.prepared().pages.size(), 1u);
  const auto texts = pageTexts(report.prepared().pages[0]);
  const std::vector<std::string> expected{
      "Заказы по регионам и клиентам", "Дата", "Товар", "Сумма", "Регион: Север", "Иванов",
      "01.03.2026", "Товар", "100.00", "01.03.2026", "Товар", "50.00", "Итого по клиенту: 150.00",
      "Петров", "01.03.2026", "Товар", "10.00", "Итого по клиенту: 10.00", "Итого по региону: 160.00",
      "Регион: Юг", "Сидоров", "01.03.2026", "Товар", "7.00", "Итого по клиенту: 7.00",
      "Итого по региону: 7.00", "Всего: 167.00 (4 заказов)", "Страница 1 из 1"};
  EXPECT_EQ(texts, expected);
}

TEST(Report, RequestValuesStayData) {
  Report report;
  report.variables().setData("Title", "' + <Secret> + '");
  std::istringstream in(R"(<TfrxReport><Variables><item Name="Title" Value="'default'"/><item Name="Other" Value="1 + 1"/></Variables>
    <TfrxReportPage Name="P"><TfrxReportTitle Name="T" Top="0" Height="20" Width="300">
    <TfrxMemoView Name="M" Width="300" Height="20" Text="[Title]|[Other]"/></TfrxReportTitle></TfrxReportPage></TfrxReport>)");
  report.LoadFromStream(in);
  ASSERT_TRUE(report.PrepareReport()) << report.lastError();
  EXPECT_EQ(pageTexts(report.prepared().pages[0]), std::vector<std::string>{" + <Secret> + |2"});
}

TEST(Report, VariableCyclesAndDeepChainsSayWhatStoppedThem) {
  std::string chain = "<item Name=\"V1\" Value=\"1\"/>";
  for (int i = 2; i <= 40; ++i)
    chain += "<item Name=\"V" + std::to_string(i) + "\" Value=\"V" + std::to_string(i - 1) + " + V" +
             std::to_string(i - 1) + "\"/>";
  const struct {
    std::string variables, shown, log;
  } cases[] = {
      {chain, "V40", "Variable V24 is nested more than 16 variables deep (under V40)"},
      {chain, "V16", ""},  // 16 deep: 32768
      {"<item Name=\"A\" Value=\"A + 1\"/>", "A", "Variable A refers to itself"},
      {"<item Name=\"A\" Value=\"B\"/><item Name=\"B\" Value=\"C\"/><item Name=\"C\" Value=\"A\"/>", "A",
       "Variable A refers to itself through B, C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown + " " + c.log);
    Report report;
    std::istringstream in("<TfrxReport><Variables>" + c.variables +
                          "</Variables><TfrxReportPage Name=\"P\"><TfrxReportTitle Name=\"T\" Height=\"20\" "
                          "Width=\"300\"><TfrxMemoView Name=\"M\" Width=\"300\" Height=\"20\" Text=\"[" +
                          c.shown + "]\"/></TfrxReportTitle></TfrxReportPage></TfrxReport>");
    report.LoadFromStream(in);
    ASSERT_TRUE(report.PrepareReport()) << report.lastError();
    const auto lines = report.log().lines();
    if (c.log.empty()) {
      EXPECT_EQ(pageTexts(report.prepared().pages[0]), std::vector<std::string>{"32768"});
      continue;
    }
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(c.log) != std::string::npos; }))
        << (lines.empty() ? std::string("no log") : lines.front());
  }
}

TEST(Report, FailuresLeaveNoPages) {
  Report report;
  EXPECT_FALSE(report.PrepareReport());
  EXPECT_EQ(report.lastError(), "No report template is loaded");
  std::istringstream notATemplate("<html><body/></html>");
  EXPECT_THROW(report.LoadFromStream(notATemplate), TemplateError);
  EXPECT_FALSE(report.loaded());

  auto in = fixture("groups-and-sums.fr3");
  report.LoadFromStream(in);  // no data source: the data band has no rows
  report.limits.maxPages = 0;
  EXPECT_FALSE(report.PrepareReport());
  EXPECT_EQ(report.lastError(), "The report has more than 0 pages");
  EXPECT_TRUE(report.prepared().pages.empty());
}

TEST(Report, AStoppedRequestStopsTheBuild) {
  struct Case {
    const char* name;
    std::function<void(CallContext&)> stop;
    bool built;
  };
  const Case cases[] = {
      {"running", [](CallContext&) {}, true},
      {"cancelled", [](CallContext& c) { c.cancel(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Report report;
    auto in = fixture("groups-and-sums.fr3");
    report.LoadFromStream(in);
    CallContext context;
    c.stop(context);
    report.limits.stop = &context;
    EXPECT_EQ(report.PrepareReport(), c.built) << report.lastError();
    if (c.built) continue;
    EXPECT_EQ(report.lastError(), "The build was stopped before its end");
    EXPECT_TRUE(report.prepared().pages.empty());
  }
  // Past its deadline: the same.
  Report report;
  auto in = fixture("groups-and-sums.fr3");
  report.LoadFromStream(in);
  CallContext expired(std::chrono::nanoseconds(1));
  report.limits.stop = &expired;
  EXPECT_FALSE(report.PrepareReport());
  EXPECT_EQ(report.lastError(), "The build was stopped before its end");
}

}  // namespace
}  // namespace ostrel::engine
