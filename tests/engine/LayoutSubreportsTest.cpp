// Nested data levels and subreports on prepared pages: what prints where, with the fixed-width
// measurer of LayoutFixture.h (every band 20 px high).
#include "LayoutFixture.h"

namespace ostrel::engine {
namespace {

using namespace layout_test;

constexpr double kLeft = 10 * kMm;

double top(const PreparedPage& page, const std::string& name, const std::string& text) {
  for (const auto& t : texts(page))
    if (t.name == name && t.text == text) return t.item->rect.y - kTop;
  ADD_FAILURE() << "no text " << name << ": " << text;
  return -1;
}

double left(const PreparedPage& page, const std::string& name, const std::string& text) {
  for (const auto& t : texts(page))
    if (t.name == name && t.text == text) return t.item->rect.x - kLeft;
  ADD_FAILURE() << "no text " << name << ": " << text;
  return -1;
}

// The detail's footer closes each master row; the master's footer, below it in the design,
// prints once after all masters, with totals over every detail row; a total that names no
// band there counts the master's rows (1 + 2), not the detail's.
TEST(LayoutSubreports, MasterFooterBelowTheDetailFooterPrintsOnce) {
  auto orders = table({{"ID", FieldType::Number}}, {{1.0}, {2.0}});
  auto items = table({{"ORDER_ID", FieldType::Number}, {"NAME", FieldType::Text}, {"AMOUNT", FieldType::Number}},
                     {{1.0, "a", 10.0}, {1.0, "b", 5.0}, {2.0, "c", 7.0}});
  LayoutBuild t;
  const PreparedReport r = t.build("nested-footers.fr3", {{"fDataSet", orders.get()}, {"DSet_Items", items.get()}});
  ASSERT_EQ(r.pages.size(), 1u);
  EXPECT_EQ(summary(r.pages[0]),
            (std::vector<std::string>{"OrdersTitle: Orders", "Order: Order 1", "ItemsTitle: Items", "Item: 1. a",
                                      "Item: 2. b", "ItemsTotal: 2 items, 15", "Order: Order 2", "ItemsTitle: Items",
                                      "Item: 1. c", "ItemsTotal: 1 items, 7", "OrdersTotal: 2 orders, 22",
                                      "OrderIds: ids 3"}));
  EXPECT_NEAR(top(r.pages[0], "OrdersTotal", "2 orders, 22"), 200, 0.01);
  EXPECT_FALSE(logHas(t.log, "has no data band above it")) << t.log.lines().front();
}

struct Customers {
  std::unique_ptr<MemTable> customers = table({{"ID", FieldType::Number}, {"NAME", FieldType::Text}},
                                              {{1.0, "Ann"}, {2.0, "Bob"}, {3.0, "Cy"}});
  std::unique_ptr<MemTable> orders =
      table({{"CUSTOMER_ID", FieldType::Number}, {"NUM", FieldType::Number}, {"AMOUNT", FieldType::Number}},
            {{1.0, 101.0, 10.0}, {1.0, 102.0, 5.0}, {2.0, 201.0, 7.0}});
  std::unique_ptr<MemTable> notes = table({{"CUSTOMER_ID", FieldType::Number}, {"TEXT", FieldType::Text}},
                                          {{2.0, "b1"}, {1.0, "first"}, {2.0, "b2"}, {2.0, "b3"}});
  std::vector<DataSource> sources() {
    return {{"fDataSet", customers.get()}, {"DSet_Orders", orders.get()}, {"DSet_Notes", notes.get()}};
  }
};

// Two subreports side by side print for every customer, each filtered to the customer's rows,
// with their own line numbers and footer totals; the band grows to the taller one. Printed on
// the parent or flowing on, the result is the same while everything fits.
TEST(LayoutSubreports, SideBySideSubreportsPrintForEveryRowOfTheirBand) {
  for (const bool onParent : {false, true}) {
    SCOPED_TRACE(onParent ? "PrintOnParent" : "flowing");
    Customers data;
    LayoutBuild t;
    const PreparedReport r = t.build("subreports.fr3", data.sources(), [&](Template& report) {
      for (Object& o : t.band("Customers").objects)
        if (auto* view = std::get_if<SubreportView>(&o.view)) view->printOnParent = onParent;
      EXPECT_TRUE(report.pages[1].subreportOnly);
    });
    ASSERT_EQ(r.pages.size(), 1u);
    const PreparedPage& page = r.pages[0];
    EXPECT_EQ(summary(page),
              (std::vector<std::string>{"PageHead: Customers, page 1", "Customer: 1: Ann", "OrdersTitle: Orders of Ann",
                                        "Order: 1. 101", "Order: 2. 102", "OrdersTotal: 2 orders, 15",
                                        "Note: 1) first", "Customer: 2: Bob", "OrdersTitle: Orders of Bob",
                                        "Order: 1. 201", "OrdersTotal: 1 orders, 7", "Note: 1) b1", "Note: 2) b2",
                                        "Note: 3) b3", "Customer: 3: Cy", "CustomersTotal: 3 customers"}));
    // Ann: her orders (80 px) below her name; Bob: his three notes (60 px) are the taller.
    EXPECT_NEAR(top(page, "OrdersTitle", "Orders of Ann"), 40, 0.01);
    EXPECT_NEAR(left(page, "OrdersTitle", "Orders of Ann"), 20, 0.01);
    EXPECT_NEAR(top(page, "Order", "2. 102"), 80, 0.01);
    EXPECT_NEAR(left(page, "Order", "2. 102"), 30, 0.01);
    EXPECT_NEAR(top(page, "Note", "1) first"), 40, 0.01);
    EXPECT_NEAR(left(page, "Note", "1) first"), 400, 0.01);
    EXPECT_NEAR(top(page, "Customer", "2: Bob"), 120, 0.01);
    EXPECT_NEAR(top(page, "Note", "3) b3"), 180, 0.01);
    EXPECT_NEAR(top(page, "Customer", "3: Cy"), 200, 0.01);
    EXPECT_NEAR(top(page, "CustomersTotal", "3 customers"), 240, 0.01);
  }
}

std::vector<std::string> lines(const std::string& list, int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) out.push_back("Line: " + std::to_string(i) + " " + list + std::to_string(i));
  return out;
}

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A 100 mm page holds 13 rows of 20 px between its header and footer. A flowing subreport
// splits its band between the subreport's rows, with the page footer and header around the
// break (and its own header again, when that reprints on a new page); printed on its parent,
// the band moves to the next page whole.
TEST(LayoutSubreports, LongSubreportContinuesOnTheNextPage) {
  struct Case {
    const char* what;
    bool onParent, reprint;
    int a, b;  // rows of lists A and B
    std::vector<std::vector<std::string>> pages;
  };
  const std::vector<std::string> listA7 = join({{"PageHead: Head p1", "List: List A", "LinesTitle: Lines of A"},
                                                lines("a", 1, 7), {"LinesTotal: 7 lines"}});
  const Case cases[] = {
      {"a list longer than a page", false, false, 20, 0,
       {join({{"PageHead: Head p1", "List: List A", "LinesTitle: Lines of A"}, lines("a", 1, 11),
              {"PageFoot: Foot p1/2"}}),
        join({{"PageHead: Head p2"}, lines("a", 12, 20),
              {"LinesTotal: 20 lines", "List: List B", "ListsTotal: 2 lists", "PageFoot: Foot p2/2"}})}},
      {"the second list starts below the first and flows on", false, false, 7, 8,
       {join({listA7, {"List: List B", "LinesTitle: Lines of B"}, lines("b", 1, 1), {"PageFoot: Foot p1/2"}}),
        join({{"PageHead: Head p2"}, lines("b", 2, 8),
              {"LinesTotal: 8 lines", "ListsTotal: 2 lists", "PageFoot: Foot p2/2"}})}},
      {"its header reprints above the rows that continue", false, true, 7, 8,
       {join({listA7, {"List: List B", "LinesTitle: Lines of B"}, lines("b", 1, 1), {"PageFoot: Foot p1/2"}}),
        join({{"PageHead: Head p2", "LinesTitle: Lines of B"}, lines("b", 2, 8),
              {"LinesTotal: 8 lines", "ListsTotal: 2 lists", "PageFoot: Foot p2/2"}})}},
      {"printed on its parent, the second list moves whole", true, false, 7, 8,
       {join({listA7, {"PageFoot: Foot p1/2"}}),
        join({{"PageHead: Head p2", "List: List B", "LinesTitle: Lines of B"}, lines("b", 1, 8),
              {"LinesTotal: 8 lines", "ListsTotal: 2 lists", "PageFoot: Foot p2/2"}})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto lists = table({{"NAME", FieldType::Text}}, {{"A"}, {"B"}});
    std::vector<std::vector<CellValue>> rows;
    for (int i = 1; i <= std::max(c.a, c.b); ++i) {
      if (i <= c.a) rows.push_back({"A", "a" + std::to_string(i)});
      if (i <= c.b) rows.push_back({"B", "b" + std::to_string(i)});
    }
    auto lineRows = table({{"LIST", FieldType::Text}, {"TEXT", FieldType::Text}}, rows);
    LayoutBuild t;
    const PreparedReport r = t.build(
        "subreport-pages.fr3", {{"fDataSet", lists.get()}, {"DSet_Lines", lineRows.get()}}, [&](Template& report) {
          std::get<SubreportView>(t.band("Lists").objects[1].view).printOnParent = c.onParent;
          report.pages[1].bands[0].reprintOnNewPage = c.reprint;
        });
    ASSERT_EQ(r.pages.size(), c.pages.size());
    for (std::size_t p = 0; p < r.pages.size(); ++p) EXPECT_EQ(summary(r.pages[p]), c.pages[p]) << "page " << p + 1;
    // What continues starts right below the next page's header, in the subreport's place.
    const std::string& second = c.pages[1][1];
    const std::string name = second.substr(0, second.find(':')), text = second.substr(second.find(": ") + 2);
    EXPECT_NEAR(top(r.pages[1], name, text), 20, 0.01);
    EXPECT_NEAR(left(r.pages[1], name, text), name == "List" ? 0 : 20, 0.01);
    if (c.reprint) {
      EXPECT_NEAR(top(r.pages[1], "Line", "2 b2"), 40, 0.01);
    }
  }
}

// Subreports inside subreports: each level filtered by the row printing above it, each placed
// at its object's place inside the band that holds it.
TEST(LayoutSubreports, SubreportsNest) {
  auto customers = table({{"ID", FieldType::Number}, {"NAME", FieldType::Text}}, {{1.0, "Ann"}, {2.0, "Bob"}});
  auto orders = table({{"CUSTOMER_ID", FieldType::Number}, {"NUM", FieldType::Number}},
                      {{1.0, 101.0}, {1.0, 102.0}, {2.0, 201.0}});
  auto items = table({{"ORDER_NUM", FieldType::Number}, {"ITEM", FieldType::Text}},
                     {{101.0, "pen"}, {102.0, "pad"}, {101.0, "ink"}, {201.0, "cap"}});
  const std::vector<DataSource> sources = {
      {"fDataSet", customers.get()}, {"DSet_Orders", orders.get()}, {"DSet_Lines", items.get()}};
  LayoutBuild t;
  const PreparedReport r = t.build("subreport-nested.fr3", sources);
  ASSERT_EQ(r.pages.size(), 1u);
  const PreparedPage& page = r.pages[0];
  EXPECT_EQ(summary(page), (std::vector<std::string>{"Customer: Ann", "Order: Order 101", "Line: 1: pen", "Line: 2: ink",
                                                     "Order: Order 102", "Line: 1: pad", "Customer: Bob",
                                                     "Order: Order 201", "Line: 1: cap"}));
  EXPECT_NEAR(top(page, "Line", "2: ink"), 40, 0.01);
  EXPECT_NEAR(left(page, "Line", "2: ink"), 220, 0.01);
  EXPECT_NEAR(top(page, "Order", "Order 102"), 60, 0.01);
  EXPECT_NEAR(left(page, "Order", "Order 102"), 20, 0.01);
  EXPECT_NEAR(top(page, "Customer", "Bob"), 80, 0.01);
  EXPECT_TRUE(t.log.lines().empty()) << t.log.lines().front();

  // A subreport that prints its own page would never end: it prints nothing, and says so.
  LayoutBuild looped;
  const PreparedReport l = looped.build("subreport-nested.fr3", sources, [&](Template& report) {
    std::get<SubreportView>(report.pages[1].bands[0].objects[1].view).page = "OrdersPage";
  });
  EXPECT_EQ(summary(l.pages[0]), (std::vector<std::string>{"Customer: Ann", "Order: Order 101", "Order: Order 102",
                                                           "Customer: Bob", "Order: Order 201"}));
  EXPECT_TRUE(logHas(looped.log, "Subreport LinesSub prints page OrdersPage inside itself; it prints nothing"));
}

// Flowing subreports inside a flowing subreport: an order whose lines run over the page is cut
// between its lines, and what follows it continues below the rest on the next page.
TEST(LayoutSubreports, NestedSubreportsFlowOnTogether) {
  auto customers = table({{"ID", FieldType::Number}, {"NAME", FieldType::Text}}, {{1.0, "Ann"}, {2.0, "Bob"}});
  auto orders = table({{"CUSTOMER_ID", FieldType::Number}, {"NUM", FieldType::Number}},
                      {{1.0, 101.0}, {1.0, 102.0}, {2.0, 201.0}});
  std::vector<std::vector<CellValue>> rows;
  for (int i = 1; i <= 20; ++i) rows.push_back({101.0, "l" + std::to_string(i)});
  rows.push_back({102.0, "pad"});
  rows.push_back({201.0, "cap"});
  auto items = table({{"ORDER_NUM", FieldType::Number}, {"ITEM", FieldType::Text}}, rows);
  LayoutBuild t;
  const PreparedReport r = t.build(
      "subreport-nested.fr3", {{"fDataSet", customers.get()}, {"DSet_Orders", orders.get()}, {"DSet_Lines", items.get()}},
      [&](Template& report) {
        report.pages[0].paperHeight = 100;  // 15 rows of 20 px
        for (Page& page : report.pages)
          for (Band& band : page.bands)
            for (Object& object : band.objects)
              if (auto* view = std::get_if<SubreportView>(&object.view)) view->printOnParent = false;
      });
  ASSERT_EQ(r.pages.size(), 2u);
  std::vector<std::string> first = {"Customer: Ann", "Order: Order 101"};
  for (int i = 1; i <= 14; ++i) first.push_back("Line: " + std::to_string(i) + ": l" + std::to_string(i));
  EXPECT_EQ(summary(r.pages[0]), first);
  std::vector<std::string> second;
  for (int i = 15; i <= 20; ++i) second.push_back("Line: " + std::to_string(i) + ": l" + std::to_string(i));
  for (const char* text : {"Order: Order 102", "Line: 1: pad", "Customer: Bob", "Order: Order 201", "Line: 1: cap"})
    second.push_back(text);
  EXPECT_EQ(summary(r.pages[1]), second);
  EXPECT_NEAR(top(r.pages[1], "Line", "15: l15"), 0, 0.01);
  EXPECT_NEAR(left(r.pages[1], "Line", "15: l15"), 220, 0.01);
  EXPECT_NEAR(top(r.pages[1], "Order", "Order 102"), 120, 0.01);
  EXPECT_NEAR(left(r.pages[1], "Order", "Order 102"), 20, 0.01);
  EXPECT_NEAR(top(r.pages[1], "Customer", "Bob"), 140, 0.01);
}

}  // namespace
}  // namespace ostrel::engine
