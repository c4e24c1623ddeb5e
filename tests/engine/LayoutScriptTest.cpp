// Templates with scripts, built through the engine: handlers hide bands, recolour objects,
// keep running sums and counts in globals that memos show, in both passes.
#include "LayoutFixture.h"

#include "engine/Layout.h"

#include <cmath>
#include <functional>
#include <stdexcept>

namespace ostrel::engine::layout_test {
namespace {

// A test fixture over LayoutBuild, so each test gets a fresh log, template, variables and input.
// Cases looped inside one test share them and must clear the log themselves.
class LayoutScripts : public LayoutFeatures {};

// Builds a date at midnight, since every time field is zero. value() unwraps the result of
// encodeDateTime, so a date it rejects cannot become a silent default.
DateTime day(int y, int m, int d) { return encodeDateTime({y, m, d, 0, 0, 0, 0}).value(); }

// Four invoice rows. QTY*PRICE gives 20, 30, 7.5 and 12, and discounts 5 and 2 fall on Ink and
// Stapler. Each test calls this for a new table rather than sharing one, so no build sees a cursor
// or state left by another.
std::unique_ptr<MemTable> invoiceRows() {
  // table() sets each cell by its position, so every row's values must follow the column order
  // given here: ITEM, QTY, PRICE, DISCOUNT, DUE.
  return table({{"ITEM", FieldType::Text}, {"QTY", FieldType::Number}, {"PRICE", FieldType::Number},
                {"DISCOUNT", FieldType::Number}, {"DUE", FieldType::DateTime}},
               {{"Paper", 2.0, 10.0, 0.0, day(2024, 2, 10)},
                {"Ink", 1.0, 30.0, 5.0, day(2024, 3, 20)},
                {"Pens", 3.0, 2.5, 0.0, day(2024, 1, 5)},
                {"Stapler", 1.0, 12.0, 2.0, day(2024, 4, 1)}});
}

// Runs the invoice fixture's own script and handlers unchanged, as the template was loaded.
TEST_F(LayoutScripts, InvoiceHidesEmptyDiscountLinesAndHighlightsOverdueRows) {
  auto rows = invoiceRows();
  // The source must be registered as "fDataSet", the name the template and its script use for the
  // data.
  const PreparedReport r = build("script-invoice.fr3", {{"fDataSet", rows.get()}});
  ASSERT_EQ(r.pages.size(), 1u);
  // The total is 20+30+7.5+12 = 69.5, less the discounts 5 and 2, giving 62.50. A discount line
  // appears only for the two rows with a nonzero discount.
  EXPECT_EQ(summary(r.pages[0]),
            (std::vector<std::string>{"Title: Invoice 17", "ItemMemo: Paper", "AmountMemo: 20.00", "ItemMemo: Ink",
                                      "AmountMemo: 30.00", "DiscountMemo: discount -5.00", "ItemMemo: Pens",
                                      "AmountMemo: 7.50", "ItemMemo: Stapler", "AmountMemo: 12.00",
                                      "DiscountMemo: discount -2.00", "TotalMemo: Total 62.50, overdue rows: 2"}));
  // Overdue rows (Paper, Pens) in bold red on yellow; the others as designed, in every row after.
  std::vector<std::string> looks;
  // texts() keeps drawing order, so the looks line up with the rows from top to bottom.
  for (const PlacedText& t : texts(r.pages[0]))
    if (t.name == "ItemMemo") {
      // This reads the style the placed text was drawn with, which includes whatever the script
      // changed for this row.
      const Style& s = t.item->style();
      // Builds a short label per row, such as "Paper red bold on yellow". A fill other than yellow
      // shows as " filled", so an unexpected fill cannot pass unnoticed.
      looks.push_back(t.text + (s.font.color == Color::rgb(255, 0, 0) ? " red" : " black") + (s.font.bold ? " bold" : "") +
                      (s.fill == std::optional<Color>(Color::rgb(255, 255, 0)) ? " on yellow" : s.fill ? " filled" : ""));
    }
  // Paper and Pens are the rows with the earliest DUE dates. Ink and Stapler must come back to the
  // designed look even though a highlighted row precedes each of them.
  EXPECT_EQ(looks, (std::vector<std::string>{"Paper red bold on yellow", "Ink black", "Pens red bold on yellow", "Stapler black"}));
  // Hidden child bands leave no gap: each row starts right below the one above.
  EXPECT_NEAR(find(r.pages[0], "TotalMemo").rect.y, kTop + 20 * 7, 0.01);
  // The log is checked for any line containing "Script", the word used by the notes of script
  // errors and skipped handlers.
  EXPECT_FALSE(logHas(log, "Script")) << "a script that runs cleanly leaves no note";
}

// Amounts 100, -150, 70 and 5 give running balances of 100, -50, 20 and 25. Had the global kept
// its value from the counting pass, the first row would show 125 instead of 100.
TEST_F(LayoutScripts, RunningBalanceStartsAgainInTheSecondPass) {
  auto rows = table({{"NAME", FieldType::Text}, {"AMOUNT", FieldType::Number}},
                    {{"a", 100.0}, {"b", -150.0}, {"c", 70.0}, {"d", 5.0}});
  // The same source name, "fDataSet", as the invoice fixture.
  const PreparedReport r = build("script-balance.fr3", {{"fDataSet", rows.get()}});
  ASSERT_EQ(r.pages.size(), 1u);
  // The footer shows the final balance of 25 alongside the page count.
  EXPECT_EQ(summary(r.pages[0]), (std::vector<std::string>{"NameMemo: a", "BalanceMemo: 100", "NameMemo: b", "BalanceMemo: -50",
                                                           "NameMemo: c", "BalanceMemo: 20", "NameMemo: d", "BalanceMemo: 25",
                                                           "PageNo: Page 1 of 1, balance 25"}));
  // One entry per balance row, true when its font is red.
  std::vector<bool> red;
  for (const PlacedText& t : texts(r.pages[0]))
    if (t.name == "BalanceMemo") red.push_back(t.item->style().font.color == Color::rgb(255, 0, 0));
  // Only the -50 row is red. Rows before and after it keep the designed colour, so each row's
  // colour depends on its own balance alone.
  EXPECT_EQ(red, (std::vector<bool>{false, true, false, false})) << "a colour set in one row is reset by the script in the next";
}

// Two North rows and one South row make two groups, so the group header, rows and footer print
// twice, with two rows and then one.
TEST_F(LayoutScripts, EventsComeInOrderAndGlobalsCountRowsPerGroup) {
  auto rows = table({{"REGION", FieldType::Text}, {"CITY", FieldType::Text}},
                    {{"North", "Oslo"}, {"North", "Bergen"}, {"South", "Rome"}});
  // The script keeps per-group counters and an event trace in globals, which memos on later bands
  // display.
  const PreparedReport r = build("script-groups.fr3", {{"fDataSet", rows.get()}});
  ASSERT_EQ(r.pages.size(), 1u);
  const std::vector<std::string> lines = summary(r.pages[0]);
  // Ten texts are checked before indexing, so the lookups below cannot run past the end.
  ASSERT_EQ(lines.size(), 10u);
  // The "#n" counter restarts at each group header. Oslo and Bergen are 1 and 2 within North.
  EXPECT_EQ(lines[2], "RowMemo: Oslo #1");
  EXPECT_EQ(lines[3], "RowMemo: Bergen #2");
  // The group footer shows the count for the group just finished, before the next group's header
  // resets it.
  EXPECT_EQ(lines[4], "GroupCount: 2 rows");
  // The summary sees every group's count: North with 2 and South with 1.
  EXPECT_EQ(lines[8], "CountsMemo: 2 groups: North=2, South=1");
  // In this trace, each MasterData1 pass brackets B:RowMemo between B: and A: for the band. The
  // trace ends at B:ReportSummary1, the last event logged before the memo showing it was filled.
  EXPECT_EQ(lines[9],
            "EventsMemo: start B:Page1 B:ReportTitle1 A:ReportTitle1 "
            "B:GroupHeader1 A:GroupHeader1 B:MasterData1 B:RowMemo A:MasterData1 B:MasterData1 B:RowMemo A:MasterData1 "
            "B:GroupFooter1 A:GroupFooter1 "
            "B:GroupHeader1 A:GroupHeader1 B:MasterData1 B:RowMemo A:MasterData1 B:GroupFooter1 A:GroupFooter1 "
            "B:ReportSummary1 ");
}

// Each case replaces the invoice script. It either expects the build to throw BuildError with an
// exact message, or expects the build to finish and leave a given line in the log.
TEST_F(LayoutScripts, BrokenScriptsFailOrNoteAsTheyShould) {
  auto rows = invoiceRows();
  struct Row {
    std::string script;
    // When buildError is set, the note is not checked, because the case stops at the thrown error.
    std::string buildError;  // empty: the build goes on
    std::string note;        // a line of the report's log
  } cases[] = {
      // A compile error stops the build with its place rather than printing a wrong report.
      {"var Total: Integer;\nbegin\n  Total := ;\nend.", "Script error (line 3, column 12): Expected a value but found ';'", ""},
      // A handler that never ends stops the build, naming the handler and the line.
      {"procedure MasterData1OnBeforePrint(Sender: TfrxComponent);\nbegin\n  while True do\n    ItemMemo.Visible := True;\nend;\nbegin end.",
       "Script stopped after 1000 steps in MasterData1OnBeforePrint (line 4)", ""},
      // Events that set off themselves stop at the call depth instead of overflowing the stack.
      {"procedure MasterData1OnBeforePrint(Sender: TfrxComponent);\nbegin\n  Engine.ShowBand(MasterData1);\nend;\nbegin end.",
       "Script stopped: calls nested deeper than 64 in MasterData1OnBeforePrint (line 3)", ""},
      // An error inside a handler is noted; the report is built without what the handler did.
      {"procedure MasterData1OnBeforePrint(Sender: TfrxComponent);\nbegin\n  ItemMemo.Text := IntToStr(1 div 0);\nend;\nbegin end.",
       "", "Script error in MasterData1OnBeforePrint (line 3): Division by zero"},
      // A handler the template names but the script lacks.
      {"begin end.", "", "Script: no procedure MasterData1OnBeforePrint for an event; the event is skipped"},
  };
  // Cases share this fixture's log and input, so state set for one case carries into the next
  // unless reset here.
  for (const Row& c : cases) {
    // Tags every failure with the script that caused it, since all cases share one test.
    SCOPED_TRACE(c.script);
    // Without clearing, a note left by an earlier case could satisfy logHas for a later one.
    log.clear();
    // build() does not reset input.limits, so the step limit set here holds for the build. It is
    // why the looping case reports exactly "1000 steps".
    input.limits.maxScriptSteps = 1000;
    if (!c.buildError.empty()) {
      try {
        // The tweak runs after loading and before the build, so the loaded template's script is
        // replaced by the case's own.
        build("script-invoice.fr3", {{"fDataSet", rows.get()}}, [&](Template& t) { t.scriptText = c.script; });
        // Reached only if build() returned normally, meaning a broken script failed to stop the
        // build.
        ADD_FAILURE() << "the build should have failed";
      } catch (const BuildError& e) {
        // Compares the whole message, so the line, the column and the handler name in it are all
        // checked.
        EXPECT_EQ(std::string(e.what()), c.buildError);
      }
      continue;
    }
    // These cases must build a report even though the handler failed or is missing.
    const PreparedReport r = build("script-invoice.fr3", {{"fDataSet", rows.get()}}, [&](Template& t) { t.scriptText = c.script; });
    // The first row still prints its item. A failing or absent handler drops only its own effects,
    // not the row.
    EXPECT_EQ(find(r.pages[0], "ItemMemo").lines.at(0).text, "Paper");
    EXPECT_TRUE(logHas(log, c.note)) << c.note;
  }
}

// A script for the invoice fixture, with handlers the test attaches to its bands and objects.
struct Scripted {
  // Used for SCOPED_TRACE, so a failing assertion names its case.
  std::string name;
  // Handlers only. The loop puts kInvoiceNames before this text and an empty main block after it.
  std::string script;
  // Runs after every band's events are cleared, so the handlers wired here are the only band
  // handlers in the build.
  std::function<void(Template&)> attach;
  // Receives the finished report. Any log line mentioning "Script" fails the case separately, in
  // the loop.
  std::function<void(const PreparedReport&)> check;
};

// Searches only the first page's bands, and throws if no object has the name. A typo in a case
// therefore fails the test rather than silently wiring nothing.
Object& objectNamed(Template& t, const std::string& name) {
  for (Band& b : t.pages[0].bands)
    for (Object& o : b.objects)
      if (o.name == name) return o;
  throw std::runtime_error("no object " + name);
}

// Works on the template handed to a tweak. LayoutBuild::band cannot be used there, because the
// tweak receives the template as a parameter.
Band& bandNamed(Template& t, const std::string& name) {
  for (Band& b : t.pages[0].bands)
    if (b.name == name) return b;
  throw std::runtime_error("no band " + name);
}

// Every text of one object name on the first page, in drawing order, joined with "|" when it has
// several lines.
std::vector<std::string> textsOf(const PreparedReport& r, const std::string& name) {
  std::vector<std::string> out;
  for (const PlacedText& t : texts(r.pages[0]))
    if (t.name == name) out.push_back(t.text);
  return out;
}

// What the invoice's memos still call when a case replaces its script.
const std::string kInvoiceNames =
    "function Money(x: Extended): String; begin Result := FloatToStr(x); end;\n"
    "var Total, Overdue: Integer;\n";

// Each case replaces the invoice script with its own handlers and checks how objects, bands and
// the engine look from the script.
TEST_F(LayoutScripts, ObjectsBandsAndTheEngineAsScriptsSeeThem) {
  // Cases run in order through one fixture; the loop at the end resets the log and the data for
  // each.
  const Scripted cases[] = {
      {"with, a cast and Sender reach an object's properties",
       "procedure Row(Sender: TfrxComponent);\n"
       "begin\n"
       "  with TfrxMemoView(ItemMemo) do begin Text := UpperCase(<fDataSet.\"ITEM\">); Font.Size := 12; end;\n"
       "  if Sender = MasterData1 then AmountMemo.Visible := <fDataSet.\"QTY\"> > 1;\n"
       "end;\n",
       [](Template& t) { bandNamed(t, "MasterData1").events.beforePrint = "Row"; },
       [](const PreparedReport& r) {
         // The with block changes ItemMemo through a cast, and each row shows its item
         // upper-cased.
         EXPECT_EQ(textsOf(r, "ItemMemo"), (std::vector<std::string>{"PAPER", "INK", "PENS", "STAPLER"}));
         // find() returns the first ItemMemo, Paper's. Its font size is the one the handler set.
         EXPECT_EQ(find(r.pages[0], "ItemMemo").style().font.sizePt, 12);
         // AmountMemo stays visible only where QTY > 1, for Paper at 2 and Pens at 3. The Money in
         // kInvoiceNames uses FloatToStr, so the amounts read "20" and "7.5", not "20.00".
         EXPECT_EQ(textsOf(r, "AmountMemo"), (std::vector<std::string>{"20", "7.5"}));
       }},
      {"an object's own OnBeforePrint and OnAfterData, with Sender",
       "procedure Before(Sender: TfrxComponent);\n"
       "begin\n"
       "  TfrxMemoView(Sender).HAlign := haRight; Sender.Left := 100; Sender.Frame.Typ := [ftLeft, ftBottom];\n"
       "end;\n"
       "procedure AfterData(Sender: TfrxComponent);\n"
       "begin\n"
       "  if <fDataSet.\"QTY\"> > 1 then Sender.Font.Color := clBlue else Sender.Font.Color := clBlack;\n"
       "end;\n",
       [](Template& t) {
         // OnBeforePrint sets the object's own alignment, position and frame through Sender.
         objectNamed(t, "AmountMemo").events.beforePrint = "Before";
         // OnAfterData picks the colour per row from QTY, after the memo's data is evaluated.
         objectNamed(t, "AmountMemo").events.afterData = "AfterData";
       },
       [](const PreparedReport& r) {
         // One entry per AmountMemo, true when drawn blue.
         std::vector<bool> blue;
         for (const PlacedText& t : texts(r.pages[0]))
           if (t.name == "AmountMemo") {
             blue.push_back(t.item->style().font.color == Color::rgb(0, 0, 255));
             // Every row shows the alignment, frame and Left set in OnBeforePrint. With band
             // events cleared, all four AmountMemos print.
             EXPECT_EQ(t.item->style().hAlign, HAlign::Right);
             EXPECT_EQ(t.item->style().frame.sides, FrameSide::Left | FrameSide::Bottom);
             // Left is relative to the band, so the page x is the 10 mm margin plus 100.
             EXPECT_NEAR(t.item->rect.x, 10 * kMm + 100, 0.01);
           }
         // QTY is 2, 1, 3 and 1, so blue and black alternate. Each row's colour is set in that
         // row, and the else branch stops blue carrying over.
         EXPECT_EQ(blue, (std::vector<bool>{true, false, true, false})) << "OnAfterData's colour shows in its own row";
       }},
      {"Engine.StopReport ends the data; Engine.CurLine and PageNo read the build",
       "var Seen: String;\n"
       "procedure Row(Sender: TfrxComponent);\n"
       "begin\n"
       "  Seen := Seen + IntToStr(Engine.CurLine) + '/' + IntToStr(Engine.PageNo) + ' ';\n"
       "  if Engine.CurLine = 2 then Engine.StopReport;\n"
       "end;\n",
       [](Template& t) {
         // The handler records CurLine and PageNo, and stops the report once the second row is
         // reached.
         bandNamed(t, "MasterData1").events.beforePrint = "Row";
         // TotalMemo's expression is replaced so the summary shows the global the handler built.
         std::get<MemoView>(objectNamed(t, "TotalMemo").view).lines = {"[Trim(Seen)]"};
       },
       [](const PreparedReport& r) {
         // StopReport during row 2 still lets that row print, then ends the data before Pens.
         EXPECT_EQ(textsOf(r, "ItemMemo"), (std::vector<std::string>{"Paper", "Ink"}));
         // The summary still prints after StopReport. Its single text lists both rows, on page 1.
         EXPECT_EQ(textsOf(r, "TotalMemo"), (std::vector<std::string>{"1/1 2/1"}));
       }},
      {"variables a script sets are data, never evaluated",
       "procedure Row(Sender: TfrxComponent);\n"
       "begin\n"
       "  Set('Shown', '''1+' + <fDataSet.\"ITEM\"> + '''');\n"
       "  Report.Variables['Other'] := '2+2';\n"
       "end;\n",
       [](Template& t) {
         // The handler runs for every row, so the variables keep the values from the last row,
         // Stapler.
         bandNamed(t, "MasterData1").events.beforePrint = "Row";
         // The three bracketed expressions show the two variables directly and through Get.
         std::get<MemoView>(objectNamed(t, "TotalMemo").view).lines = {"[Shown] [Other] [Get('Other')]"};
       },
       [](const PreparedReport& r) { EXPECT_EQ(textsOf(r, "TotalMemo"), (std::vector<std::string>{"1+Stapler 2+2 2+2"})); }},
      {"a handler walks a data source; the bands go on from their own row",
       "var Rows: Integer; Sum: Extended; Printed: String;\n"
       "procedure Title(Sender: TfrxComponent);\n"
       "begin\n"
       "  fDataSet.First;\n"
       "  while not fDataSet.Eof do begin\n"
       "    Inc(Rows); Sum := Sum + fDataSet.Value['QTY'];\n"
       "    fDataSet.Next;\n"
       "  end;\n"
       "  TitleMemo.Text := IntToStr(Rows) + ' rows of ' + IntToStr(fDataSet.RecordCount) + ', ' + FloatToStr(Sum) + ' pieces';\n"
       "end;\n"
       "procedure ItemPrinted(Sender: TfrxComponent);\n"
       "begin\n"
       "  Printed := Printed + Copy(<fDataSet.\"ITEM\">, 1, 2);\n"
       "end;\n",
       [](Template& t) {
         // The title prints before any row, so this handler walks fDataSet to its end ahead of the
         // data band.
         bandNamed(t, "ReportTitle1").events.beforePrint = "Title";
         // Renamed so the script can write to it as TitleMemo.
         objectNamed(t, "Title").name = "TitleMemo";
         // An object's OnAfterPrint, which runs once per printed row.
         objectNamed(t, "ItemMemo").events.afterPrint = "ItemPrinted";
         // TotalMemo shows what ItemPrinted collected.
         std::get<MemoView>(objectNamed(t, "TotalMemo").view).lines = {"[Printed]"};
       },
       [](const PreparedReport& r) {
         // Four rows, and QTY adds up to 2+1+3+1 = 7 pieces.
         EXPECT_EQ(textsOf(r, "TitleMemo"), (std::vector<std::string>{"4 rows of 4, 7 pieces"}));
         // All four rows still print, so the title's walk did not use up the data band's rows.
         EXPECT_EQ(textsOf(r, "ItemMemo"), (std::vector<std::string>{"Paper", "Ink", "Pens", "Stapler"}));
         // The first two letters of each item, in row order: Pa In Pe St.
         EXPECT_EQ(textsOf(r, "TotalMemo"), (std::vector<std::string>{"PaInPeSt"})) << "objects' OnAfterPrint, row by row";
       }},
      {"a memo's Lines act as a string list on its text",
       "var Seen: String;\n"
       "procedure Row(Sender: TfrxComponent);\n"
       "begin\n"
       "  ItemMemo.Lines.Clear;\n"
       "  ItemMemo.Lines.Add('[fDataSet.\"ITEM\"]');\n"
       "  ItemMemo.Lines.Add('dropped');\n"
       "  ItemMemo.Lines[0] := ItemMemo.Lines[0] + '!';\n"
       "  ItemMemo.Memo.Delete(1);\n"
       "  Seen := Seen + IntToStr(ItemMemo.Lines.Count);\n"
       "end;\n"
       "procedure Summary(Sender: TfrxComponent);\n"
       "var i: Integer;\n"
       "begin\n"
       "  TotalMemo.Text := 'b';\n"
       "  TotalMemo.Lines.Insert(0, 'c');\n"
       "  with TotalMemo.Lines do begin\n"
       "    Add('a'); Sort;\n"
       "    Add(Seen + ' ' + IntToStr(IndexOf('C')) + ' ' + IntToStr(Length(Text)));\n"
       "  end;\n"
       "  for i := 0 to TotalMemo.Lines.Count - 1 do TotalMemo.Lines.Strings[i] := IntToStr(i) + TotalMemo.Lines[i];\n"
       "end;\n",
       [](Template& t) {
         // Row rewrites ItemMemo's lines on every row before the memo is evaluated.
         bandNamed(t, "MasterData1").events.beforePrint = "Row";
         bandNamed(t, "ReportSummary1").events.beforePrint = "Summary";
         // The band and memo are made 100 px tall so Summary's four lines of 14 px each fit.
         bandNamed(t, "ReportSummary1").height = 100;
         objectNamed(t, "TotalMemo").height = 100;
       },
       [](const PreparedReport& r) {
         // Lines end as one line, '[fDataSet."ITEM"]!', after 'dropped' is deleted. The memo
         // evaluates it per row, and Lines.Count is 1 each time, so Seen becomes "1111".
         EXPECT_EQ(textsOf(r, "ItemMemo"), (std::vector<std::string>{"Paper!", "Ink!", "Pens!", "Stapler!"}));
         // Text 'b', then Insert(0, 'c'), Add('a') and Sort give a, b, c. IndexOf('C') finds index
         // 2. Length(Text) is 9, three one-letter lines each followed by a two-character break.
         // The fourth line "1111 2 9" is added, then each line is numbered.
         EXPECT_EQ(textsOf(r, "TotalMemo"), (std::vector<std::string>{"0a|1b|2c|31111 2 9"}));
       }},
      {"a band's Height set before it prints lays it out at that height, taller or shorter",
       "var Seen: String;\n"
       "procedure Row(Sender: TfrxComponent);\n"
       "begin\n"
       "  case <fDataSet.\"ITEM\"> of\n"
       "    'Ink': MasterData1.Height := 40;\n"
       "    'Pens': TfrxBand(Sender).Height := 10;\n"
       "  else MasterData1.Height := 20;\n"
       "  end;\n"
       "  Seen := Seen + FloatToStr(MasterData1.Height) + ' ';\n"
       "end;\n",
       [](Template& t) {
         // Ink gets 40 and Pens 10 through Sender, and every other row gets 20.
         bandNamed(t, "MasterData1").events.beforePrint = "Row";
         // TotalMemo shows the heights the handler read back after setting them.
         std::get<MemoView>(objectNamed(t, "TotalMemo").view).lines = {"[Trim(Seen)]"};
       },
       [](const PreparedReport& r) {
         // Each band starts where the one above ended: the title, then each row and its discount line.
         std::vector<double> tops;
         for (const PlacedText& t : texts(r.pages[0]))
           if (t.name == "ItemMemo" || t.name == "DiscountMemo") tops.push_back(std::round(t.item->rect.y - kTop));
         // With the template's band events cleared, every row's discount line prints. Paper is at
         // 20 and 40, Ink at 60 with its 40 px band pushing its line to 100, Pens at 120 with its
         // line at 130 after 10 px, and Stapler at 150 and 170.
         EXPECT_EQ(tops, (std::vector<double>{20, 40, 60, 100, 120, 130, 150, 170}));
         // A band shorter than its objects lets them reach past it, as a band drawn that short does.
         EXPECT_EQ(find(r.pages[0], "ItemMemo").rect.h, 20);
         // Each height reads back as written, in row order.
         EXPECT_EQ(textsOf(r, "TotalMemo"), (std::vector<std::string>{"20 40 10 20"}));
       }},
      {"OnAfterData reads the evaluated text and Value; its changes show in this print, a new text in this print only",
       "var Seen: String;\n"
       "procedure Row(Sender: TfrxComponent);\n"
       "begin\n"
       "  AmountMemo.Visible := True;\n"
       "end;\n"
       "procedure AfterData(Sender: TfrxComponent);\n"
       "begin\n"
       "  Seen := Seen + Trim(TfrxMemoView(Sender).Text) + '=' + FloatToStr(Sender.Value) + ' ';\n"
       "  if AmountMemo.Value > 20 then begin\n"
       "    AmountMemo.Text := AmountMemo.Lines[0] + ' big';\n"
       "    Sender.Top := 5; Sender.Width := 100;\n"
       "  end else if AmountMemo.Value < 10 then\n"
       "    Sender.Visible := False\n"
       "  else begin\n"
       "    Sender.Top := 0; Sender.Width := 200;\n"
       "  end;\n"
       "end;\n",
       [](Template& t) {
         // Row makes AmountMemo visible again on every row, undoing a hide from the previous row's
         // AfterData.
         bandNamed(t, "MasterData1").events.beforePrint = "Row";
         objectNamed(t, "AmountMemo").events.afterData = "AfterData";
         // The memo's value becomes QTY*PRICE: 20, 30, 7.5 and 12.
         std::get<MemoView>(objectNamed(t, "AmountMemo").view).lines = {"[<fDataSet.\"QTY\"> * <fDataSet.\"PRICE\">]"};
         std::get<MemoView>(objectNamed(t, "TotalMemo").view).lines = {"[Trim(Seen)]"};
       },
       [](const PreparedReport& r) {
         std::vector<std::string> printed;
         for (const PlacedText& t : texts(r.pages[0]))
           if (t.name == "AmountMemo")
             printed.push_back(t.text + " at " + std::to_string(std::lround(t.item->rect.y - kTop)) + " width " +
                               std::to_string(std::lround(t.item->rect.w)));
         // Each row and its discount line take 40 px. Paper (20) takes the else branch, at 20 with
         // width 200. Ink (30 > 20) becomes "30 big", at 60+5 = 65 with width 100. Pens (7.5 < 10)
         // is hidden. Stapler (12) is back to the original text, at 140 with width 200.
         EXPECT_EQ(printed, (std::vector<std::string>{"20 at 20 width 200", "30 big at 65 width 100", "12 at 140 width 200"}));
         // Seen records every row before the handler changes it, so the hidden 7.5 is listed. Text
         // and Value agree in each row.
         EXPECT_EQ(textsOf(r, "TotalMemo"), (std::vector<std::string>{"20=20 30=30 7.5=7.5 12=12"}));
       }},
      {"fills of objects, shapes and bands: Color, Fill.BackColor, Fill.Style and Fill.ForeColor, the last write winning",
       "procedure Row(Sender: TfrxComponent);\n"
       "begin\n"
       "  if <fDataSet.\"QTY\"> > 1 then MasterData1.Color := clSilver else MasterData1.Fill.Style := bsClear;\n"
       "  ItemMemo.Fill.Style := bsClear;\n"
       "  if <fDataSet.\"DISCOUNT\"> > 0 then ItemMemo.Fill.BackColor := clAqua;\n"
       "  ItemMemo.Fill.ForeColor := clRed;\n"
       "  Box.Color := clLime;\n"
       "  Set('Looks', IntToStr(MasterData1.Fill.Style) + IntToStr(ItemMemo.Fill.Style) + ' ' + IntToStr(ItemMemo.Fill.ForeColor));\n"
       "end;\n",
       [](Template& t) {
         // Row recolours the band, ItemMemo and Box on every row. For each property the last
         // assignment in a row wins.
         bandNamed(t, "MasterData1").events.beforePrint = "Row";
         // A 10 px shape added to MasterData1, so shape fills are checked as well.
         Object box;
         box.name = "Box", box.kind = ObjectKind::Shape, box.view = ShapeView{};
         box.left = 600, box.width = 10, box.height = 10;
         bandNamed(t, "MasterData1").objects.push_back(box);
         std::get<MemoView>(objectNamed(t, "TotalMemo").view).lines = {"[Looks]"};
       },
       [](const PreparedReport& r) {
         // Per row: the band's fill (a box behind it), the item's fill.
         std::vector<std::string> fills;
         // Counts the shapes drawn, one per row.
         int shapes = 0;
         // Names only the two fills expected here. Any other colour shows as "other", which the
         // expected list never contains.
         auto name = [](const std::optional<Color>& c) {
           return !c ? std::string("none") : *c == Color::rgb(192, 192, 192) ? "silver" : *c == Color::rgb(0, 255, 255) ? "aqua" : "other";
         };
         for (const PreparedItem& item : r.pages[0].items) {
           // A band's fill is drawn as a box behind it, so a band with no fill adds no box.
           if (const auto* b = std::get_if<PreparedBox>(&item)) fills.push_back("band " + name(b->style().fill));
           if (const auto* t = std::get_if<PreparedText>(&item); t && t->style().name == "ItemMemo") fills.push_back("item " + name(t->style().fill));
           if (const auto* s = std::get_if<PreparedShape>(&item)) {
             // Box.Color sets the shape's fill in every row.
             EXPECT_EQ(s->fill, std::optional<Color>(Color::rgb(0, 255, 0)));
             ++shapes;
           }
         }
         // Box is drawn once in each of the four rows.
         EXPECT_EQ(shapes, 4);
         // The band is silver for QTY > 1 (Paper, Pens), while the other rows' bands are clear and
         // draw no box. The items are cleared, but BackColor set after bsClear makes Ink and
         // Stapler aqua.
         EXPECT_EQ(fills, (std::vector<std::string>{"band silver", "item none", "item aqua", "band silver", "item none", "item aqua"}));
         // Looks is rewritten on each row, so it holds Stapler's values.
         EXPECT_EQ(textsOf(r, "TotalMemo"), (std::vector<std::string>{"10 255"})) << "the last row: a clear band, a solid item";
       }},
      {"inside with, a memo's Lines and the memo answer before the script's routines",
       "procedure Summary(Sender: TfrxComponent);\n"
       "begin\n"
       "  with TotalMemo.Lines do begin Clear; Add('b'); Insert(0, 'a'); end;\n"
       "  with TotalMemo do begin\n"
       "    Lines[1] := Lines[1] + '!';\n"
       "    Text := Text + Trim('  c ');\n"
       "    Font.Size := 14;\n"
       "  end;\n"
       "end;\n",
       [](Template& t) {
         // Summary's with blocks run in ReportSummary1 before it prints.
         bandNamed(t, "ReportSummary1").events.beforePrint = "Summary";
         // Made 100 px tall so three lines fit.
         bandNamed(t, "ReportSummary1").height = 100;
         objectNamed(t, "TotalMemo").height = 100;
       },
       [](const PreparedReport& r) {
         // Lines go a, b, then b! after the edit. Appending to Text puts "c" on a new line,
         // because Text ends with a line break after b!.
         EXPECT_EQ(textsOf(r, "TotalMemo"), (std::vector<std::string>{"a|b!|c"}));
         // Inside with TotalMemo, Font resolves to the memo's font.
         EXPECT_EQ(find(r.pages[0], "TotalMemo").style().font.sizePt, 14);
       }},
      {"a band's Frame: Typ, Color and Width, read and written, inside with too",
       "var Seen: String;\n"
       "procedure Row(Sender: TfrxComponent);\n"
       "begin\n"
       "  Seen := Seen + FloatToStr(MasterData1.Frame.Width) + ' ';\n"
       "  if <fDataSet.\"QTY\"> > 1 then begin\n"
       "    MasterData1.Frame.Typ := [ftLeft, ftBottom];\n"
       "    with MasterData1.Frame do begin Color := clRed; Width := 2; end;\n"
       "  end else MasterData1.Frame.Typ := 0;\n"
       "end;\n"
       "procedure Summary(Sender: TfrxComponent);\n"
       "begin\n"
       "  TotalMemo.Text := Seen + IntToStr(MasterData1.Frame.Color);\n"
       "end;\n",
       [](Template& t) {
         // Row records the frame width before changing it, then frames only rows with QTY > 1.
         bandNamed(t, "MasterData1").events.beforePrint = "Row";
         // Summary reads the band's frame colour after all the rows.
         bandNamed(t, "ReportSummary1").events.beforePrint = "Summary";
       },
       [](const PreparedReport& r) {
         // Only framed band boxes are listed: rows with QTY > 1.
         std::vector<std::string> frames;
         for (const PreparedItem& item : r.pages[0].items)
           if (const auto* b = std::get_if<PreparedBox>(&item); b && b->style().frame.sides) {
             const Border& f = b->style().frame;
             frames.push_back(std::to_string(f.sides) + (f.left.color == Color::rgb(255, 0, 0) ? " red " : " other ") +
                              std::to_string(std::lround(f.bottom.width)));
           }
         // Paper and Pens are framed with red sides of width 2. Ink and Stapler set Typ to 0 and
         // draw no frame.
         EXPECT_EQ(frames, (std::vector<std::string>{"9 red 2", "9 red 2"})) << "the rows of more than one piece";
         // The width reads 1 before Paper sets it, then 2 for every later row. Setting Typ to 0
         // leaves width and colour as they were.
         EXPECT_EQ(textsOf(r, "TotalMemo"), (std::vector<std::string>{"1 2 2 2 255"}));
       }},
      {"a band's Visible stays as the script left it",
       "procedure Row(Sender: TfrxComponent);\n"
       "begin\n"
       "  if <fDataSet.\"ITEM\"> = 'Ink' then ReportSummary1.Visible := False;\n"
       "end;\n",
       [](Template& t) { bandNamed(t, "MasterData1").events.beforePrint = "Row"; },
       [](const PreparedReport& r) { EXPECT_TRUE(textsOf(r, "TotalMemo").empty()); }},
  };
  // Each case runs against this test's shared fixture, so the log and the data are renewed per
  // case.
  for (const Scripted& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    // A new table per case, so no case starts from a data source an earlier build left at its end.
    auto rows = invoiceRows();
    const PreparedReport r = build("script-invoice.fr3", {{"fDataSet", rows.get()}}, [&](Template& t) {
      // Every case script gets the invoice's Money and globals, followed by an empty main block.
      t.scriptText = kInvoiceNames + c.script + "begin end.";
      // Drops the template's own band handlers so they cannot mix with the case's. Object events
      // are left as loaded.
      for (Band& b : t.pages[0].bands) b.events = {};
      c.attach(t);
    });
    c.check(r);
    // Each case must run without any script error or skipped-handler note.
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find("Script"), std::string::npos) << line;
  }
}

// Orders 1 to 4 have items only for 1 (a, b) and 3 (c, d). The handler toggles Skip between 'b'
// and 'c' for each master it is called for.
TEST_F(LayoutScripts, OnMasterDetailRunsForEachMasterBeforeItsDetails) {
  auto master = table({{"ID", FieldType::Number}}, {{1.0}, {2.0}, {3.0}, {4.0}});
  auto detail = table({{"ORDER_ID", FieldType::Number}, {"NAME", FieldType::Text}},
                      {{1.0, "a"}, {1.0, "b"}, {3.0, "c"}, {3.0, "d"}});
  // Sources are registered under the names the details fixture uses, and hasScript is set so the
  // script runs.
  const PreparedReport r = build("details.fr3", {{"fDataSet", master.get()}, {"DSet_Items", detail.get()}}, [](Template& t) {
    t.hasScript = true;
    t.scriptText =
        "var Masters: Integer; Seen, Skip: String;\n"
        "procedure OrdersMasterDetail(Sender: TfrxComponent);\n"
        "begin\n"
        "  Inc(Masters);\n"
        "  Seen := Seen + IntToStr(Masters) + ':' + IntToStr(<fDataSet.\"ID\">) + ' ';\n"
        "  if Masters mod 2 = 1 then Skip := 'b' else Skip := 'c';\n"
        "end;\n"
        "begin end.";
    // OnMasterDetail of the master band, which runs before its detail rows are read.
    bandNamed(t, "Orders").events.masterDetail = "OrdersMasterDetail";
    // The detail's filter reads what the handler set for this master.
    Band& items = bandNamed(t, "Items");
    // The added condition reads Skip at filter time, so each master's items use the value its
    // handler just set.
    items.filter = "(" + items.filter + ") and (<DSet_Items.\"NAME\"> <> Skip)";
    std::get<MemoView>(objectNamed(t, "End").view).lines = {"[Trim(Seen)]"};
  });
  ASSERT_EQ(r.pages.size(), 2u);
  // Order 2 has no items and order 4 is filtered out: neither prints, nor calls the handler.
  EXPECT_EQ(summary(r.pages[0]), (std::vector<std::string>{"Order: Order 1", "Note: note 1", "Item: - a", "Order: Order 3",
                                                           "Note: note 3", "Item: - d", "ChildText: shown child", "Star: * 1",
                                                           "Star: * 2", "Star: * 3"}));
  // The handler ran twice, for IDs 1 and 3. The first call skips b and shows a, and the second
  // skips c and shows d.
  EXPECT_EQ(summary(r.pages[1]), (std::vector<std::string>{"End: 1:1 2:3"}));
  EXPECT_FALSE(logHas(log, "Script"));
}

// Each row's band is set to 100 px, so four rows need two pages.
TEST_F(LayoutScripts, ABandHeightFromTheScriptCountsInThePageCount) {
  auto rows = table({{"NAME", FieldType::Text}, {"AMOUNT", FieldType::Number}}, {{"a", 1.0}, {"b", 2.0}, {"c", 3.0}, {"d", 4.0}});
  // The replacement script never changes Balance, so footers show 0.
  const PreparedReport r = build("script-balance.fr3", {{"fDataSet", rows.get()}}, [](Template& t) {
    t.scriptText =
        "var Balance: Extended;\n"
        "procedure MasterData1OnBeforePrint(Sender: TfrxComponent);\n"
        "begin\n"
        "  MasterData1.Height := 100;\n"
        "end;\n"
        "begin end.";
  });
  // Two rows of 100 pixels fit above the footer of this short page: the counting pass, which
  // does not lay out bands of a fixed height, finds the same two pages.
  std::vector<std::string> footers;
  for (const PreparedPage& page : r.pages)
    for (const PlacedText& t : texts(page))
      if (t.name == "PageNo") footers.push_back(t.text);
  // Both passes agree on two pages, so the "of 2" in the first footer matches the pages actually
  // built.
  EXPECT_EQ(footers, (std::vector<std::string>{"Page 1 of 2, balance 0", "Page 2 of 2, balance 0"}));
}

// The main block adds '|' on each pass, and the handler adds one letter per row: 'c' in the
// counting pass and 'F' in the final one.
TEST_F(LayoutScripts, FinalPassTellsThePassesApart) {
  auto rows = table({{"NAME", FieldType::Text}, {"AMOUNT", FieldType::Number}}, {{"a", 1.0}, {"b", 2.0}});
  const PreparedReport r = build("script-balance.fr3", {{"fDataSet", rows.get()}}, [](Template& t) {
    // Balance takes Engine.TotalPages, which the footer prints.
    t.scriptText =
        "var Balance: Extended; Passes: String;\n"
        "procedure MasterData1OnBeforePrint(Sender: TfrxComponent);\n"
        "begin\n"
        "  if Engine.FinalPass then Passes := Passes + 'F' else Passes := Passes + 'c';\n"
        "  Balance := Engine.TotalPages;\n"
        "end;\n"
        "begin Passes := Passes + '|'; end.";
    // PageNo is replaced to show both globals.
    for (Band& b : t.pages[0].bands)
      for (Object& o : b.objects)
        if (o.name == "PageNo") std::get<MemoView>(o.view).lines = {"[Passes] [Balance]"};
  });
  // The counting pass sees no page count yet; globals the main block does not reset carry over.
  EXPECT_EQ(textsOf(r, "PageNo"), (std::vector<std::string>{"|cc|FF 1"}));
}

}  // namespace
}  // namespace ostrel::engine::layout_test
