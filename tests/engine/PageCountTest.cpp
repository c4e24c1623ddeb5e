// "Page N of M" in one pass: texts that only show the page count wait for the report's end and
// must come out exactly as a counting pass before the real one gives them; whatever else needs
// the count keeps that counting pass.
#include "LayoutFixture.h"

#include "engine/PageCount.h"

namespace ostrel::engine {
namespace {

using namespace layout_test;

bool sameRect(const Rect& a, const Rect& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

bool sameLines(const std::vector<TextLine>& a, const std::vector<TextLine>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].text != b[i].text || a[i].x != b[i].x || a[i].top != b[i].top || a[i].baseline != b[i].baseline ||
        a[i].height != b[i].height || a[i].width != b[i].width)
      return false;
  return true;
}

bool sameItem(const PreparedItem& a, const PreparedItem& b) {
  if (a.index() != b.index()) return false;
  if (const auto* t = std::get_if<PreparedText>(&a)) {
    const auto& u = std::get<PreparedText>(b);
    return sameRect(t->rect, u.rect) && sameLines(t->lines, u.lines) && t->url == u.url && t->value == u.value &&
           t->valueKind == u.valueKind && t->pending == u.pending && t->continues == u.continues &&
           t->style() == u.style();
  }
  if (const auto* box = std::get_if<PreparedBox>(&a)) {
    const auto& other = std::get<PreparedBox>(b);
    return sameRect(box->rect, other.rect) && box->style() == other.style();
  }
  if (const auto* l = std::get_if<PreparedLine>(&a)) {
    const auto& m = std::get<PreparedLine>(b);
    return l->x1 == m.x1 && l->y1 == m.y1 && l->x2 == m.x2 && l->y2 == m.y2 && l->stroke == m.stroke &&
           l->arrowStart == m.arrowStart && l->arrowEnd == m.arrowEnd;
  }
  if (const auto* s = std::get_if<PreparedShape>(&a)) {
    const auto& z = std::get<PreparedShape>(b);
    return sameRect(s->rect, z.rect) && s->kind == z.kind && s->fill == z.fill && s->stroke == z.stroke && s->curve == z.curve;
  }
  const auto& i = std::get<PreparedImage>(a);
  const auto& j = std::get<PreparedImage>(b);
  const bool sameData = i.data && j.data ? i.data->format == j.data->format && i.data->bytes == j.data->bytes : i.data == j.data;
  return sameRect(i.rect, j.rect) && sameRect(i.image, j.image) && sameData && i.style() == j.style();
}

void expectSameReport(const PreparedReport& a, const PreparedReport& b) {
  EXPECT_EQ(a.title, b.title);
  ASSERT_EQ(a.pages.size(), b.pages.size());
  for (std::size_t p = 0; p < a.pages.size(); ++p) {
    const PreparedPage& x = a.pages[p];
    const PreparedPage& y = b.pages[p];
    EXPECT_EQ(x.width, y.width);
    EXPECT_EQ(x.height, y.height);
    ASSERT_EQ(x.items.size(), y.items.size()) << "page " << p + 1;
    for (std::size_t i = 0; i < x.items.size(); ++i)
      EXPECT_TRUE(sameItem(x.items[i], y.items[i])) << "page " << p + 1 << ", item " << i;
  }
}

MemoView& memo(Template& report, const std::string& name) {
  for (Band& band : report.pages[0].bands)
    for (Object& object : band.objects)
      if (object.name == name) return std::get<MemoView>(object.view);
  throw std::runtime_error("no memo " + name);
}

Object& object(Template& report, const std::string& name) {
  for (Band& band : report.pages[0].bands)
    for (Object& o : band.objects)
      if (o.name == name) return o;
  throw std::runtime_error("no object " + name);
}

void setText(Template& report, const std::string& name, const std::string& text) { memo(report, name).lines = {text}; }

// Builds `fixture` twice, counting the pages first or not, with the same data.
struct TwoWays {
  PreparedReport onePass, counted;
  PageCounting decided = PageCounting::None;

  TwoWays(const std::string& fixture, const std::function<void(Template&)>& tweak,
          const std::function<std::vector<DataSource>(std::vector<std::unique_ptr<MemTable>>&)>& data = {}) {
    for (bool first : {false, true}) {
      std::vector<std::unique_ptr<MemTable>> tables;
      LayoutBuild t;
      t.input.countPagesFirst = first;
      PreparedReport r = t.build(fixture, data ? data(tables) : std::vector<DataSource>{}, tweak);
      (first ? counted : onePass) = std::move(r);
      decided = pageCounting(t.report);
    }
  }
};

TEST(PageCount, TextsShowingOnlyTheCountAreFilledInAtTheEndAsACountingPassGivesThem) {
  struct Case {
    std::string name;
    std::function<void(Template&)> tweak;
    std::string footer;  // the first page's footer
    std::size_t pages = 3;
  };
  const Case cases[] = {
      {"in the title, a centred header and a right-aligned footer", [](Template&) {}, "Page 1 of 3"},
      {"a count longer than the 0 placed first",
       [](Template& r) { r.pages[0].bands[2].rowCount = 600; }, "Page 1 of 13", 13},
      {"a lone count with a number format",
       [](Template& r) {
         setText(r, "PageNo", "[TotalPages#]");
         memo(r, "PageNo").displayFormat = {DisplayKind::Numeric, "%2.2n", ".", ","};
       },
       "3.00"},
      {"wrapped in a box too narrow for it, at its bottom",
       [](Template& r) {
         object(r, "PageNo").width = 60;
         memo(r, "PageNo").vAlign = VAlign::Bottom;
       },
       "Page 1|of 3"},
      {"an inline format and a justified text",
       [](Template& r) {
         setText(r, "PageNo", "Page [Page#] of [TotalPages# #n%2.1f] in all, [Page] here");
         memo(r, "PageNo").hAlign = HAlign::Block;
         object(r, "PageNo").width = 150;
       },
       "Page|1|of|3.0|in|all, 1 here"},  // the first line a piece per word
      {"HTML tags around it, turned sideways",
       [](Template& r) {
         setText(r, "PageNo", "<b>[Page#]</b> / [TotalPages#]");
         memo(r, "PageNo").allowHtmlTags = true;
         memo(r, "PageNo").rotation = 90;
       },
       "1 /|3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoWays built("page-count.fr3", c.tweak);
    EXPECT_EQ(built.decided, PageCounting::AtEnd);
    ASSERT_EQ(built.onePass.pages.size(), c.pages);
    const std::string count = std::to_string(c.pages);
    EXPECT_EQ(summary(built.onePass.pages[0]).back(), "PageNo: " + c.footer);
    EXPECT_EQ(find(built.onePass.pages[0], "TitleText").lines.at(0).text, "Report of " + count + " pages");
    EXPECT_EQ(find(built.onePass.pages.back(), "HeaderText").lines.at(0).text, count + "/" + count);
    expectSameReport(built.onePass, built.counted);
  }
}

// A kept group that moves to the next page takes its header along as laid out: the header shows
// the page it was laid out on, in one pass as with a counting pass.
TEST(PageCount, AKeptBlockTakesItsTextAlongWithThePageItWasLaidOutOn) {
  TwoWays built("page-count.fr3", [](Template& r) {
    Band group;
    group.kind = BandKind::GroupHeader;
    group.name = "Group";
    group.top = 55, group.width = 718.1, group.height = 20;
    group.condition = "<Line#> div 7";
    group.keepTogether = true;
    Object text = object(r, "HeaderText");
    text.name = "GroupText";
    std::get<MemoView>(text.view).lines = {"[Page#] of [TotalPages#]"};
    group.objects.push_back(std::move(text));
    r.pages[0].bands.insert(r.pages[0].bands.begin() + 2, std::move(group));
  });
  EXPECT_EQ(built.decided, PageCounting::AtEnd);
  const std::string count = std::to_string(built.onePass.pages.size());
  std::size_t moved = 0;
  for (std::size_t p = 0; p < built.onePass.pages.size(); ++p)
    for (const PlacedText& t : texts(built.onePass.pages[p]))
      if (t.name == "GroupText") moved += t.text != std::to_string(p + 1) + " of " + count;
  EXPECT_GT(moved, 0u);
  expectSameReport(built.onePass, built.counted);
}

// Rows for the fields most fixtures read from fDataSet, in groups over several pages.
std::vector<DataSource> orders(std::vector<std::unique_ptr<MemTable>>& tables) {
  std::vector<std::vector<CellValue>> rows;
  for (int i = 0; i < 150; ++i) {
    const std::string n = std::to_string(i);
    rows.push_back({double(i + 1), "Name " + n, "G" + std::to_string(i / 12), i < 80 ? "North" : "South",
                    "City " + std::to_string(i / 30), "C" + n, "Customer " + std::to_string(i / 10), "Item " + n,
                    10.5 * (i % 7 + 1)});
  }
  tables.push_back(table({{"ID", FieldType::Number}, {"NAME", FieldType::Text}, {"GROUP", FieldType::Text},
                          {"REGION", FieldType::Text}, {"CITY", FieldType::Text}, {"CODE", FieldType::Text},
                          {"CUSTOMER", FieldType::Text}, {"ITEM", FieldType::Text}, {"AMOUNT", FieldType::Number}},
                         rows));
  return {{"fDataSet", tables.back().get()}};
}

// Every fixture builds to the same pages either way.
TEST(PageCount, EveryFixtureBuildsTheSameEitherWay) {
  int built = 0;
  std::vector<std::string> atEnd;
  for (const auto& entry : fs::directory_iterator(std::string(OSTREL_FIXTURES) + "/templates")) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    std::optional<TwoWays> both;
    try {
      both.emplace(name, nullptr, orders);
    } catch (const std::exception&) {
      continue;  // the fixtures of templates that do not load
    }
    expectSameReport(both->onePass, both->counted);
    ++built;
    if (both->decided == PageCounting::AtEnd) atEnd.push_back(name);
  }
  EXPECT_GT(built, 30);
  EXPECT_GE(atEnd.size(), 3u) << "fixtures built in one pass with the count: " << ::testing::PrintToString(atEnd);
}

std::vector<DataSource> names(std::vector<std::unique_ptr<MemTable>>& tables) {
  std::vector<std::vector<CellValue>> rows;
  for (int i = 1; i <= 120; ++i) rows.push_back({"name " + std::to_string(i)});
  tables.push_back(table({{"NAME", FieldType::Text}}, rows));
  tables.back()->moveTo(0);  // opened on its first row
  return {{"fDataSet", tables.back().get()}};
}

void rowsFromData(Template& r) {
  Band& rows = r.pages[0].bands[2];
  rows.dataSetName = "fDataSet";
  rows.rowCount = 0;
}

// Whatever else needs the count, or depends on what a counting pass leaves behind, keeps that
// pass; each case shows what would print differently without it.
TEST(PageCount, WhatElseNeedsTheCountKeepsTheCountingPass) {
  struct Case {
    std::string name;
    std::function<void(Template&)> tweak;
    std::function<void(const PreparedReport&)> shows;  // what only the counting pass gives
    bool data = false;
  };
  const auto noCheck = [](const PreparedReport&) {};
  const Case cases[] = {
      {"a double pass asked for", [](Template& r) { r.doublePass = true; }, noCheck},
      {"a script", [](Template& r) { r.hasScript = true, r.scriptText = "begin\nend."; }, noCheck},
      {"a header left off the last page",
       [](Template& r) { r.pages[0].bands[1].printOnLastPage = false; },
       [](const PreparedReport& r) {
         EXPECT_EQ(summary(r.pages[1])[0], "HeaderText: 2/3");
         EXPECT_EQ(summary(r.pages[2])[0], "RowText: Row 98");
       }},
      {"a text as tall as the count's lines",
       [](Template& r) {
         r.pages[0].bands[2].rowCount = 600;  // 13 pages: two digits break into more lines than "0"
         setText(r, "TitleText", "[TotalPages] [TotalPages] [TotalPages] [TotalPages] [TotalPages] [TotalPages]");
         object(r, "TitleText").width = 50;
         memo(r, "TitleText").stretchMode = StretchMode::ActualHeight;
         r.pages[0].bands[0].stretched = true;
       },
       [](const PreparedReport& r) {
         EXPECT_EQ(summary(r.pages[0])[0], "TitleText: 13 13|13 13|13 13");
         EXPECT_GT(find(r.pages[0], "TitleText").rect.h, 3 * 14);
       }},
      {"a text as wide as the count",
       [](Template& r) {
         r.pages[0].bands[2].rowCount = 600;
         memo(r, "PageNo").autoWidth = true;
       },
       [](const PreparedReport& r) { EXPECT_EQ(find(r.pages[0], "PageNo").rect.w, 12 * 7 + 2 * 2.0); }},
      {"a highlight that hides it",
       [](Template& r) {
         Highlight h;
         h.condition = "<TotalPages#> > 1";
         h.visible = false;
         memo(r, "PageNo").highlights.push_back(h);
       },
       [](const PreparedReport& r) { EXPECT_EQ(summary(r.pages[0]).back(), "RowText: Row 48"); }},
      {"a row number beside it",
       [](Template& r) { setText(r, "HeaderText", "[Page]/[TotalPages] from row [Line#]"); },
       [](const PreparedReport& r) { EXPECT_EQ(summary(r.pages[1])[0], "HeaderText: 2/3 from row 49"); }},
      {"rows filtered by it",
       [](Template& r) { r.pages[0].bands[2].filter = "<TotalPages> > 0"; },
       [](const PreparedReport& r) { EXPECT_EQ(r.pages.size(), 3u); }},
      {"a template variable naming it",
       [](Template& r) {
         r.variables.push_back({"Pages", "<TotalPages>"});
         setText(r, "TitleText", "[Pages] pages");
       },
       [](const PreparedReport& r) { EXPECT_EQ(summary(r.pages[0])[0], "TitleText: 3 pages"); }},
      {"a text of its own waiting", [](Template& r) { memo(r, "PageNo").processAt = ProcessAt::ReportFinished; },
       noCheck},
      {"zeros hidden", [](Template& r) { memo(r, "PageNo").hideZeros = true; }, noCheck},
      {"repeats suppressed", [](Template& r) { memo(r, "PageNo").suppressRepeated = true; }, noCheck},
      {"ruled lines", [](Template& r) { memo(r, "PageNo").underlines = true; }, noCheck},
      {"a band that splits", [](Template& r) { r.pages[0].bands[3].allowSplit = true; }, noCheck},
      {"a field in its place",
       [](Template& r) {
         rowsFromData(r);
         memo(r, "PageNo").dataSetName = "fDataSet";
         memo(r, "PageNo").dataField = "NAME";
       },
       [](const PreparedReport& r) { EXPECT_EQ(summary(r.pages[0]).back(), "PageNo: name 49"); }, true},
      // The real pass finds the data source on the row the counting pass left it on: the last.
      {"the title reading the data before the rows",
       [](Template& r) {
         rowsFromData(r);
         setText(r, "TitleText", "From [fDataSet.\"NAME\"]");
       },
       [](const PreparedReport& r) { EXPECT_EQ(summary(r.pages[0])[0], "TitleText: From name 120"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayoutBuild t;
    std::vector<std::unique_ptr<MemTable>> tables;
    const PreparedReport r = t.build("page-count.fr3", c.data ? names(tables) : std::vector<DataSource>{}, c.tweak);
    EXPECT_EQ(pageCounting(t.report), PageCounting::FirstPass);
    c.shows(r);
  }
}

// Rows of the data read where the data is: one pass still.
TEST(PageCount, DataReadInItsOwnBandsLeavesOnePass) {
  TwoWays built(
      "page-count.fr3",
      [](Template& r) {
        rowsFromData(r);
        setText(r, "RowText", "[Line#] [fDataSet.\"NAME\"]");
      },
      names);
  EXPECT_EQ(built.decided, PageCounting::AtEnd);
  EXPECT_EQ(summary(built.onePass.pages[2]).back(), "PageNo: Page 3 of 3");
  expectSameReport(built.onePass, built.counted);
}


// Rows with amounts 1..120; the rows band reads them.
std::vector<DataSource> amounts(std::vector<std::unique_ptr<MemTable>>& tables) {
  std::vector<std::vector<CellValue>> rows;
  for (int i = 1; i <= 120; ++i) rows.push_back({"name " + std::to_string(i), static_cast<double>(i)});
  tables.push_back(table({{"NAME", FieldType::Text}, {"AMOUNT", FieldType::Number}}, rows));
  tables.back()->moveTo(0);
  return {{"fDataSet", tables.back().get()}};
}

// The rows band keeps a running sum in a script global and shows it; `main` is the main block,
// `more` declarations and routines of the case.
std::function<void(Template&)> runningSum(const std::string& main, const std::string& more = "",
                                          const std::function<void(Template&)>& alsoTweak = {}) {
  return [=](Template& r) {
    rowsFromData(r);
    setText(r, "RowText", "Row [Line#] [Running]");
    r.scriptText = "var Running: Extended;\n" + more +
                   "procedure RowsOnBeforePrint(Sender: TfrxComponent);\n"
                   "begin\n"
                   "  Running := Running + <fDataSet.\"AMOUNT\">;\n"
                   "  if <fDataSet.\"AMOUNT\"> > 50 then RowText.Font.Color := clRed\n"
                   "  else RowText.Font.Color := clBlack;\n"
                   "end;\n" +
                   main;
    r.hasScript = true;
    r.pages[0].bands[2].events.beforePrint = "RowsOnBeforePrint";
    if (alsoTweak) alsoTweak(r);
  };
}

PageCounting decide(const Template& report) {
  const script::CompileResult compiled = script::compileScript(report.scriptText, report);
  if (!compiled.program) throw std::runtime_error(compiled.describe());
  return pageCounting(report, compiled.program.get());
}

// A script whose globals start every pass the same and that reads the data only in the rows
// leaves nothing from a counting pass to the real one: one pass prints the same.
TEST(PageCount, AScriptStartingEachPassAfreshLeavesOnePass) {
  const std::string resets[] = {
      "begin\n  Running := 0;\nend.",
      "const Start = 2 - 2;\nbegin\n  Running := Start * 10;\nend.",
  };
  for (const std::string& main : resets) {
    SCOPED_TRACE(main);
    TwoWays built("page-count.fr3", runningSum(main), amounts);
    LayoutBuild t;
    std::vector<std::unique_ptr<MemTable>> tables;
    t.build("page-count.fr3", amounts(tables), runningSum(main));
    EXPECT_EQ(decide(t.report), PageCounting::AtEnd);
    EXPECT_EQ(summary(built.onePass.pages[0])[2], "RowText: Row 1 1");
    EXPECT_EQ(summary(built.onePass.pages[2]).back(), "PageNo: Page 3 of 3");
    expectSameReport(built.onePass, built.counted);
  }
}

// What a counting pass leaves behind that a script would see keeps that pass; where it shows,
// the real pass prints what one pass alone would not.
TEST(PageCount, AScriptSeeingWhatACountingPassLeavesKeepsIt) {
  struct Case {
    std::string name;
    std::function<void(Template&)> tweak;
    std::function<void(const PreparedReport&)> shows;
  };
  const auto noCheck = [](const PreparedReport&) {};
  const Case cases[] = {
      // The sum goes on from the counting pass's 7260 (1 + ... + 120).
      {"a global the main block leaves alone", runningSum("begin\nend."),
       [](const PreparedReport& r) { EXPECT_EQ(summary(r.pages[0])[2], "RowText: Row 1 7261"); }},
      {"a global set inside an if", runningSum("begin\n  if 1 > 0 then Running := 0;\nend."), noCheck},
      {"a global set from another global", runningSum("var Other: Extended;\nbegin\n  Other := 0;\n  Running := Other;\nend."),
       noCheck},
      {"a global set from the data", runningSum("begin\n  Running := <fDataSet.\"AMOUNT\"> - 1;\nend."), noCheck},
      {"an array global",
       runningSum("begin\n  Running := 0;\nend.", "var Seen: array[0..1] of Integer;\n"), noCheck},
      {"a variable set for the next pass",
       runningSum("begin\n  Running := 0;\nend.",
                  "procedure RowsOnAfterPrint(Sender: TfrxComponent);\nbegin\n  Set('Last', <fDataSet.\"NAME\">);\nend;\n",
                  [](Template& r) { r.pages[0].bands[2].events.afterPrint = "RowsOnAfterPrint"; }),
       noCheck},
      {"a data source moved",
       runningSum("begin\n  Running := 0;\nend.",
                  "procedure TitleOnBeforePrint(Sender: TfrxComponent);\nbegin\n  fDataSet.First;\nend;\n",
                  [](Template& r) { r.pages[0].bands[0].events.beforePrint = "TitleOnBeforePrint"; }),
       noCheck},
      {"the final pass asked for",
       runningSum("begin\n  Running := 0;\nend.",
                  "procedure TitleOnBeforePrint(Sender: TfrxComponent);\nbegin\n"
                  "  if Engine.FinalPass then TitleText.Font.Color := clRed;\nend;\n",
                  [](Template& r) { r.pages[0].bands[0].events.beforePrint = "TitleOnBeforePrint"; }),
       noCheck},
      // The first page's header finds the data source on the counting pass's last row.
      {"a page header's handler reading the data",
       runningSum("begin\n  Running := 0;\n  Seen := '';\nend.",
                  "var Seen: String;\nprocedure HeaderOnBeforePrint(Sender: TfrxComponent);\nbegin\n"
                  "  Seen := <fDataSet.\"NAME\">;\nend;\n",
                  [](Template& r) {
                    r.pages[0].bands[1].events.beforePrint = "HeaderOnBeforePrint";
                    setText(r, "RowText", "Row [Line#] [Seen]");
                  }),
       [](const PreparedReport& r) { EXPECT_EQ(summary(r.pages[0])[2], "RowText: Row 1 name 120"); }},
      {"a title calling a routine that reads the data",
       runningSum("begin\n  Running := 0;\nend.",
                  "function FirstName: String;\nbegin\n  Result := <fDataSet.\"NAME\">;\nend;\n",
                  [](Template& r) { setText(r, "TitleText", "From [FirstName]"); }),
       [](const PreparedReport& r) { EXPECT_EQ(summary(r.pages[0])[0], "TitleText: From name 120"); }},
      {"the count's own text handling an event",
       runningSum("begin\n  Running := 0;\nend.",
                  "procedure PageNoOnBeforePrint(Sender: TfrxComponent);\nbegin\n"
                  "  TfrxMemoView(Sender).Font.Color := clRed;\nend;\n",
                  [](Template& r) { object(r, "PageNo").events.beforePrint = "PageNoOnBeforePrint"; }),
       noCheck},
      {"the count's own text changed by the script",
       runningSum("begin\n  Running := 0;\nend.",
                  "procedure TitleOnBeforePrint(Sender: TfrxComponent);\nbegin\n  PageNo.Font.Color := clRed;\nend;\n",
                  [](Template& r) { r.pages[0].bands[0].events.beforePrint = "TitleOnBeforePrint"; }),
       noCheck},
      {"a header's text written by the script",
       runningSum("begin\n  Running := 0;\nend.",
                  "procedure TitleOnBeforePrint(Sender: TfrxComponent);\nbegin\n"
                  "  HeaderText.Text := '[fDataSet.\"NAME\"]';\nend;\n",
                  [](Template& r) { r.pages[0].bands[0].events.beforePrint = "TitleOnBeforePrint"; }),
       noCheck},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayoutBuild t;
    std::vector<std::unique_ptr<MemTable>> tables;
    const PreparedReport r = t.build("page-count.fr3", amounts(tables), c.tweak);
    EXPECT_EQ(decide(t.report), PageCounting::FirstPass);
    for (const std::string& line : t.log.lines()) EXPECT_FALSE(line.starts_with("Script")) << line;
    c.shows(r);
  }
}

}  // namespace
}  // namespace ostrel::engine
