// The build tells which pages are final while it goes on (BuildInput::pagesFinished), so an
// export may encode them early: a page it names must never change afterwards.
#include "LayoutFixture.h"

#include <cstdio>

namespace ostrel::engine {
namespace {

using namespace layout_test;

// What a page shows: every item's kind and place, and a text's name and lines.
std::vector<std::string> describe(const PreparedPage& page) {
  std::vector<std::string> out;
  for (const PreparedItem& item : page.items) {
    std::string d = std::to_string(item.index());
    if (const auto* t = std::get_if<PreparedText>(&item)) {
      char place[64];
      std::snprintf(place, sizeof place, "@%.2f,%.2f", t->rect.x, t->rect.y);
      d += " " + t->style().name + place;
      for (const auto& line : t->lines) d += "|" + line.text;
    }
    out.push_back(std::move(d));
  }
  return out;
}

std::unique_ptr<MemTable> groups(int count, int rowsEach, bool amounts) {
  std::vector<std::vector<CellValue>> rows;
  for (int g = 0; g < count; ++g)
    for (int i = 1; i <= rowsEach; ++i)
      rows.push_back(amounts ? std::vector<CellValue>{"G" + std::to_string(g), double(i)}
                             : std::vector<CellValue>{"G" + std::to_string(g), "n" + std::to_string(i)});
  return table(amounts ? std::vector<Column>{{"GROUP", FieldType::Text}, {"AMOUNT", FieldType::Number}}
                       : std::vector<Column>{{"GROUP", FieldType::Text}, {"NAME", FieldType::Text}},
               rows);
}

TEST(PagesFinished, PagesToldFinalNeverChangeAfterwards) {
  struct Case {
    std::string fixture;
    std::unique_ptr<MemTable> data;
    bool early;  // pages are told final while later pages are still to be made
  };
  Case cases[] = {
      // Groups kept together move to the next page with their headers.
      {"keep.fr3", groups(12, 5, false), true},
      // "Page N of M" and group sums, counted in a first pass.
      {"groups-and-sums.fr3",
       table({{"REGION", FieldType::Text}, {"CUSTOMER", FieldType::Text}, {"ORDERED", FieldType::Text},
              {"ITEM", FieldType::Text}, {"AMOUNT", FieldType::Number}},
             [] {
               std::vector<std::vector<CellValue>> rows;
               for (int i = 0; i < 300; ++i)
                 rows.push_back({i < 150 ? "North" : "South", "Customer " + std::to_string(i / 10), "01.03.2026",
                                 "Item", 10.0 + i});
               return rows;
             }()),
       true},
      // A text filled at the report's end holds back its page and every page after it; texts
      // of pages and groups are filled before their pages are told final.
      {"process-at.fr3", groups(6, 8, true), false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    LayoutBuild t;
    std::vector<std::size_t> counts;
    std::size_t madeAtFirst = 0;  // pages made when the first were told final
    std::vector<std::vector<std::string>> told;
    t.input.pagesFinished = [&](const PreparedReport& report, std::size_t count) {
      ASSERT_GT(count, told.size()) << "each call tells of more pages";
      for (std::size_t p = told.size(); p < count; ++p) told.push_back(describe(report.pages[p]));
      if (counts.empty()) madeAtFirst = report.pages.size();
      counts.push_back(count);
    };
    const PreparedReport r = t.build(c.fixture, {{"fDataSet", c.data.get()}});
    ASSERT_GT(r.pages.size(), 1u);
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.back(), r.pages.size()) << "every page in the end";
    EXPECT_EQ(madeAtFirst < r.pages.size(), c.early) << "first told with " << madeAtFirst << " pages made";
    ASSERT_EQ(told.size(), r.pages.size());
    for (std::size_t p = 0; p < r.pages.size(); ++p) EXPECT_EQ(told[p], describe(r.pages[p])) << "page " << p + 1;
  }
}

// A failing listener (an export that could not write) ends the build with its error.
TEST(PagesFinished, WhatTheListenerThrowsEndsTheBuild) {
  LayoutBuild t;
  auto data = groups(12, 5, false);
  int calls = 0;
  t.input.pagesFinished = [&](const PreparedReport&, std::size_t) {
    ++calls;
    throw std::runtime_error("the output failed");
  };
  EXPECT_THROW(t.build("keep.fr3", {{"fDataSet", data.get()}}), std::runtime_error);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace ostrel::engine
