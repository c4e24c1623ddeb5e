#include "engine/Layout.h"
#include "engine/TemplateLoader.h"

#include <gtest/gtest.h>

#include <fstream>

namespace ostrel::engine {
namespace {

Template loadFixture(const std::string& name, ReportLog& log) {
  std::ifstream in(std::string(OSTREL_FIXTURES) + "/templates/" + name, std::ios::binary);
  return loadTemplate(in, log);
}

// Every text of a page, in drawing order, with the top of its box.
struct PlacedText {
  std::string name, text;
  Rect rect;
};

std::vector<PlacedText> texts(const PreparedPage& page) {
  std::vector<PlacedText> out;
  for (const auto& item : page.items)
    if (const auto* t = std::get_if<PreparedText>(&item)) {
      std::string text;
      for (const auto& l : t->lines) text += (text.empty() ? "" : "\n") + l.text;
      out.push_back({t->style().name, text, t->rect});
    }
  return out;
}

std::unique_ptr<MemTable> orders(int rows) {
  auto t = std::make_unique<MemTable>();
  t->addField("NAME", FieldType::Text, 100);
  t->addField("AMOUNT", FieldType::Number);
  t->open();
  for (int i = 1; i <= rows; ++i) {
    t->append();
    t->setText(0, "Клиент " + std::to_string(i));
    t->setNumber(1, i * 1000.5);
    t->post();
  }
  return t;
}

class LayoutTest : public ::testing::Test {
 protected:
  PreparedReport build(const std::string& fixture, MemTable* data) {
    report = loadFixture(fixture, log);
    for (const auto& v : report.variables) variables.setExpression(v.name, v.expression);
    BuildInput in;
    in.report = &report;
    in.sources = {{"fDataSet", data}};
    in.variables = &variables;
    in.measurer = measurer.get();
    in.log = &log;
    in.started = encodeDateTime({2026, 12, 12, 10, 0, 0, 0}).value();
    return buildReport(in);
  }

  ReportLog log;
  Template report;
  Variables variables;
  std::unique_ptr<TextMeasurer> measurer = makePangoMeasurer();
};

TEST_F(LayoutTest, ListRunsAcrossPagesWithHeadersFootersAndTotals) {
  auto data = orders(120);
  variables.setData("Period", "'декабрь 2026'");
  const PreparedReport r = build("list-with-totals.fr3", data.get());
  ASSERT_EQ(r.pages.size(), 3u);
  EXPECT_EQ(r.title, "Список заказов");

  const double bottomMargin = 10 * 96 / 25.4, pageHeight = 297 * 96 / 25.4;
  int rows = 0;
  for (std::size_t p = 0; p < r.pages.size(); ++p) {
    const auto page = texts(r.pages[p]);
    // The page footer closes every page, at the bottom margin, with the page count.
    ASSERT_FALSE(page.empty());
    const PlacedText& footer = page.back();
    EXPECT_EQ(footer.text, "Страница " + std::to_string(p + 1) + " из 3");
    EXPECT_NEAR(footer.rect.y + footer.rect.h + 2, pageHeight - bottomMargin, 0.5);
    double lastRowBottom = 0;
    for (const auto& t : page) {
      if (t.name == "RowName") {
        ++rows;
        EXPECT_EQ(t.text, std::to_string(rows) + ". Клиент " + std::to_string(rows));
        EXPECT_GE(t.rect.y, lastRowBottom - 0.01) << "rows never overlap";
        lastRowBottom = t.rect.y + t.rect.h;
      }
    }
    EXPECT_LE(lastRowBottom, footer.rect.y) << "rows stay above the footer on page " << p + 1;
    EXPECT_EQ(page[0].name, p == 0 ? "Title" : "HeadName") << "the title opens page 1, the header the others";
  }
  EXPECT_EQ(rows, 120);
  const auto first = texts(r.pages[0]);
  EXPECT_EQ(first[0].text, "Заказы за декабрь 2026");
  EXPECT_EQ(first[4].text, "1 000.50") << "the locale's decimal point, a blank between thousands";

  const auto last = texts(r.pages.back());
  const auto total = std::find_if(last.begin(), last.end(), [](const PlacedText& t) { return t.name == "Total"; });
  ASSERT_NE(total, last.end());
  EXPECT_EQ(total->text, "Итого: 7 263 630.00");  // 1000.5 * (1 + ... + 120)
}

}  // namespace
}  // namespace ostrel::engine
