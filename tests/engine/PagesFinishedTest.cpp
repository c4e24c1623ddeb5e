// The build tells which pages are final while it goes on (BuildInput::pagesFinished), so an
// export may encode them early: a page it names must never change afterwards.
#include "LayoutFixture.h"

#include <algorithm>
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

// A listener that takes texts waiting for the report's end gets their pages while the build
// goes on: those texts are still waiting then, and are filled later where they were, the rest
// of the page unchanged. A text whose fill may change when filled (a highlight) still holds
// its page back, as do texts waiting for anything sooner.
TEST(PagesFinished, PagesGoOnWhileTheirTextsWaitForTheReportsEnd) {
  struct Case {
    std::string fixture;
    std::function<void(Template&)> tweak;
    bool early;
  };
  const auto highlightFill = [](Template& t) {
    for (Band& band : t.pages[0].bands)
      for (Object& object : band.objects)
        if (object.name == "Pages")
          std::get<MemoView>(object.view).highlights.push_back(Highlight{"Value <> 0", false, true, false, {}, {}, {}, true});
  };
  Case cases[] = {
      {"late-texts.fr3", {}, true},
      {"late-texts.fr3", highlightFill, false},
      // The title's total waits for the report's end, but page texts are filled at each page's end.
      {"process-at.fr3", {}, true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.fixture + (c.tweak ? " with a highlight" : ""));
    LayoutBuild t;
    auto data = groups(8, 9, true);
    std::size_t madeAtFirst = 0;
    std::vector<std::vector<std::string>> told;   // the pages as told, waiting texts left out
    std::vector<std::vector<std::size_t>> waiting;  // the items still waiting, by page
    t.input.pagesFinished = PagesFinished(
        [&](const PreparedReport& report, std::size_t count) {
          if (told.empty()) madeAtFirst = report.pages.size();
          for (std::size_t p = told.size(); p < count; ++p) {
            told.emplace_back();
            waiting.emplace_back();
            const std::vector<std::string> items = describe(report.pages[p]);
            for (std::size_t i = 0; i < items.size(); ++i) {
              const auto* text = std::get_if<PreparedText>(&report.pages[p].items[i]);
              if (text && text->pending) waiting.back().push_back(i);
              else told.back().push_back(items[i]);
            }
          }
        },
        true);
    const PreparedReport r = t.build(c.fixture, {{"fDataSet", data.get()}}, c.tweak);
    ASSERT_GT(r.pages.size(), 2u);
    ASSERT_EQ(told.size(), r.pages.size());
    EXPECT_EQ(madeAtFirst < r.pages.size(), c.early) << "first told with " << madeAtFirst << " pages made";
    std::size_t late = 0;
    for (std::size_t p = 0; p < r.pages.size(); ++p) {
      std::vector<std::string> now;
      const std::vector<std::string> items = describe(r.pages[p]);
      for (std::size_t i = 0; i < items.size(); ++i) {
        const auto* text = std::get_if<PreparedText>(&r.pages[p].items[i]);
        ASSERT_FALSE(text && text->pending) << "page " << p + 1 << " item " << i;
        if (std::find(waiting[p].begin(), waiting[p].end(), i) == waiting[p].end()) {
          now.push_back(items[i]);
        } else {
          EXPECT_TRUE(text) << "a text waited at page " << p + 1 << " item " << i;
        }
      }
      EXPECT_EQ(told[p], now) << "page " << p + 1;
      late += waiting[p].size();
    }
    if (c.early) {
      EXPECT_GT(late, 0u);
    }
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
