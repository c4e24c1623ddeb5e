// Check boxes, barcodes and rich texts on prepared pages.
#include "LayoutFixture.h"

#include <cmath>
#include <map>

namespace ostrel::engine {
namespace {

using namespace layout_test;

constexpr double kLeft = 10 * kMm;

bool inside(double x, double y, const Rect& r) {
  return x >= r.x - 1e-6 && x <= r.x + r.w + 1e-6 && y >= r.y - 1e-6 && y <= r.y + r.h + 1e-6;
}

// The mark drawn in a box, told apart by where its first stroke starts in the centred square.
std::string mark(const PreparedPage& page, const Rect& box) {
  const double side = std::min(box.w, box.h);
  const double sx = box.x + (box.w - side) / 2, sy = box.y + (box.h - side) / 2;
  std::vector<const PreparedLine*> lines;
  for (const auto& item : page.items)
    if (const auto* l = std::get_if<PreparedLine>(&item); l && inside(l->x1, l->y1, box)) lines.push_back(l);
  if (lines.empty()) return "-";
  const double fx = (lines[0]->x1 - sx) / side, fy = (lines[0]->y1 - sy) / side;
  std::string kind = "?";
  if (std::abs(fx - 0.2) < 1e-6 && std::abs(fy - 0.2) < 1e-6) kind = "cross";
  if (std::abs(fx - 0.2) < 1e-6 && std::abs(fy - 0.5) < 1e-6) kind = "check";
  if (std::abs(fx - 0.5) < 1e-6 && std::abs(fy - 0.2) < 1e-6) kind = "plus";
  if (std::abs(fx) < 1e-6 && std::abs(fy) < 1e-6) kind = "linecross";
  const Color c = lines[0]->stroke.color;
  return kind + (c == Color::rgb(255, 0, 0) ? " red" : c == kBlack ? "" : " other") + " x" +
         std::to_string(lines.size());
}

// The data field, the expression or the Checked property picks the state; the state's style and
// CheckColor pick the mark.
TEST(LayoutDrawnObjects, CheckBoxesShowTheirStateWithTheTemplatesMark) {
  auto data = table({{"PAID", FieldType::Text}, {"AMOUNT", FieldType::Number}},
                    {{std::string("Yes"), 5.0}, {std::string("0"), 20.0}, {std::string("maybe"), 0.0}});
  LayoutBuild t;
  const PreparedReport r = t.build("checkboxes.fr3", {{"fDataSet", data.get()}});
  ASSERT_EQ(r.pages.size(), 1u);
  const std::vector<std::pair<std::string, double>> boxes = {
      {"ByField", 0}, {"ByExpression", 40}, {"Fixed", 80}, {"Off", 140}};
  const std::vector<std::vector<std::string>> expected = {
      {"check red x2", "-", "cross x2", "-"},
      {"cross red x2", "plus x2", "cross x2", "-"},  // unchecked by "0": the usCross style
      {"cross red x2", "-", "cross x2", "-"},        // "maybe" leaves it unchecked
  };
  for (std::size_t row = 0; row < expected.size(); ++row)
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      const double w = boxes[i].first == "Fixed" ? 40 : 20;
      const Rect box{kLeft + boxes[i].second, kTop + 30.0 * row, w, 20};
      EXPECT_EQ(mark(r.pages[0], box), expected[row][i]) << boxes[i].first << " row " << row;
    }
  std::size_t framed = 0;
  for (const auto& item : r.pages[0].items)
    if (const auto* b = std::get_if<PreparedBox>(&item); b && b->style().frame.sides == FrameSide::All) ++framed;
  EXPECT_EQ(framed, 12u);  // every box keeps its frame, whatever its state
  EXPECT_TRUE(logHas(t.log, "ByField: the value is neither true nor false"));
  EXPECT_FALSE(logHas(t.log, "drawn as its frame only"));
}

std::vector<const PreparedBox*> filledIn(const PreparedPage& page, const Rect& area) {
  std::vector<const PreparedBox*> out;
  for (const auto& item : page.items)
    if (const auto* b = std::get_if<PreparedBox>(&item); b && b->style().fill && inside(b->rect.x, b->rect.y, area) &&
                                                        inside(b->rect.x + b->rect.w, b->rect.y + b->rect.h, area))
      out.push_back(b);
  return out;
}

TEST(LayoutDrawnObjects, BarcodesDrawBarsAndTheirReadableText) {
  auto data = table({{"CODE", FieldType::Text}}, {{std::string("12345678")}, {std::string("AB-7")}});
  LayoutBuild t;
  const PreparedReport r = t.build("barcodes.fr3", {{"fDataSet", data.get()}});
  ASSERT_EQ(r.pages.size(), 1u);
  const PreparedPage& page = r.pages[0];
  // The computed check digit is shown; the code turned by 90 degrees shows its text turned too;
  // "Plain" has ShowText off and the 2D code never shows one.
  EXPECT_EQ(summary(page), (std::vector<std::string>{"Ean: 4|006381|333931", "Item: 12345678", "Item: AB-7"}));
  EXPECT_EQ(find(page, "Item").style().rotation, 90);

  EXPECT_EQ(filledIn(page, {kLeft, kTop, 190, 64}).size(), 30u);  // EAN-13 has 30 bars
  EXPECT_TRUE(filledIn(page, {kLeft + 300, kTop, 190, 64}).empty());
  EXPECT_TRUE(logHas(t.log, "Barcode Bad: cannot encode \"12AB\" as bcCodeEAN13"));

  for (int row = 0; row < 2; ++row) {
    const double y = kTop + 70 + 100 * row;
    const auto item = filledIn(page, {kLeft, y, 64, 90});
    ASSERT_FALSE(item.empty()) << row;
    EXPECT_GT(item[0]->rect.w, item[0]->rect.h) << "bars of a turned code lie across";
    EXPECT_FALSE(filledIn(page, {kLeft + 100, y, 150, 40}).empty()) << "text with expressions, row " << row;
    const auto qr = filledIn(page, {kLeft + 300, y, 120, 84});
    ASSERT_FALSE(qr.empty()) << row;
    EXPECT_NEAR(qr[0]->rect.h, 4, 1e-9) << "84 px over 21 modules";
  }
}

const PreparedBox& boxNamed(const PreparedPage& page, const std::string& name) {
  for (const auto& item : page.items)
    if (const auto* b = std::get_if<PreparedBox>(&item); b && b->style().name == name) return *b;
  throw std::runtime_error("no box " + name);
}

std::vector<std::string> shown(const PreparedPage& page, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& text : texts(page))
    if (text.name == name) out.push_back(text.text);
  return out;
}

// Rich text prints its document's lines in its width, expressions filled in, stretching its
// band and moving what lies below when the template says so; a box that does not stretch shows
// the lines that fit in it.
TEST(LayoutDrawnObjects, RichTextIsLaidOutInItsWidth) {
  auto data = table({{"NAME", FieldType::Text}, {"DOC", FieldType::Text}},
                    {{std::string("Ann"), std::string("{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 Paid [x]\\par}")},
                     {std::string("Bob"), std::string("plain text")}});
  LayoutBuild t;
  const PreparedReport r = t.build("rich.fr3", {{"fDataSet", data.get()}});
  ASSERT_EQ(r.pages.size(), 1u);
  const PreparedPage& page = r.pages[0];
  EXPECT_EQ(shown(page, "Rich"), (std::vector<std::string>{"Rich text wraps", "like a memo", "Second Ann", "Rich text wraps",
                                                            "like a memo", "Second Bob"}));
  const PreparedBox& rich = boxNamed(page, "Rich");
  EXPECT_EQ(rich.style().frame.sides, FrameSide::All);
  EXPECT_NEAR(rich.rect.h, 3 * 14 + 2, 1e-9);  // three lines and the gaps above and below
  const PreparedText& second = *texts(page)[1].item;
  EXPECT_NEAR(second.rect.x, kLeft + 2, 1e-9);
  EXPECT_NEAR(second.rect.y, kTop + 1 + 14, 1e-9);
  EXPECT_NEAR(find(page, "Below").rect.y - kTop, 20 + rich.rect.h - 20, 1e-6);
  EXPECT_NEAR(boxNamed(page, "Fixed").rect.h, 20, 1e-9);
  EXPECT_EQ(shown(page, "Fixed"), (std::vector<std::string>{"Rich text wraps", "Rich text wraps"}));
  // A document from a field is the row's own, its text taken as it is.
  EXPECT_EQ(shown(page, "FromField"), (std::vector<std::string>{"Paid [x]", "plain text"}));
}

// A document that cannot be read prints its plain text, and the build notes it once.
TEST(LayoutDrawnObjects, UnreadableRichTextPrintsItsPlainText) {
  auto data = table({{"NAME", FieldType::Text}, {"DOC", FieldType::Text}},
                    {{std::string("Ann"), std::string("{\\rtf1 unclosed {\\b group")},
                     {std::string("Bob"), std::string("{\\rtf1 open {\\b again")}});
  LayoutBuild t;
  const PreparedReport r = t.build("rich.fr3", {{"fDataSet", data.get()}});
  ASSERT_EQ(r.pages.size(), 1u);
  EXPECT_EQ(shown(r.pages[0], "FromField"), (std::vector<std::string>{"unclosed group", "open again"}));
  std::size_t notes = 0;
  for (const std::string& line : t.log.lines())
    notes += line == "Rich text FromField is printed as plain text: a group is not closed";
  EXPECT_EQ(notes, 1u);
}

// A styled clause: each piece keeps its run's style, expressions are filled in, the table's
// cells are framed by lines, and the memo below moves down by what the clause grew.
TEST(LayoutDrawnObjects, StyledClausePrintsWithItsStyles) {
  auto data = table({{"NUMBER", FieldType::Text}, {"PARTY", FieldType::Text}, {"AMOUNT", FieldType::Number}},
                    {{std::string("C-7"), std::string("Acme Ltd"), 1200.0}});
  LayoutBuild t;
  const PreparedReport r = t.build("rich-clause.fr3", {{"fDataSet", data.get()}});
  std::ifstream source(std::string(OSTREL_FIXTURES) + "/rich/clause.rtf", std::ios::binary);
  EXPECT_EQ(t.report.pages[0].bands[0].objects[1].rich()->rtf,
            std::string(std::istreambuf_iterator<char>(source), std::istreambuf_iterator<char>()));
  ASSERT_EQ(r.pages.size(), 1u);
  const PreparedPage& page = r.pages[0];
  std::map<std::string, const PreparedText*> piece;
  std::string text;
  for (const auto& [name, line, item] : texts(page))
    if (name == "Clause") {
      piece.emplace(line, item);
      text += (item->continues ? "|" : "") + line;
    }
  // The justified paragraph is set word by word, a run's end ending a piece too.
  EXPECT_EQ(text.substr(0, 45), "Clause 4. Payment|The|Buyer,|Acme|Ltd|,|shall");
  EXPECT_NE(text.find("|Amount|1200|Due|10 days"), std::string::npos) << text;
  for (const char* word : {"Clause 4. Payment", "Ltd", "Buyer,", "invoice", "late", "penalty", "in the invoice.", "Signed copies: two"})
    ASSERT_TRUE(piece.contains(word)) << word;
  EXPECT_TRUE(piece["Clause 4. Payment"]->style().font.bold);
  EXPECT_EQ(piece["Clause 4. Payment"]->style().font.sizePt, 14);
  EXPECT_TRUE(piece["Ltd"]->style().font.bold);
  EXPECT_FALSE(piece["Buyer,"]->style().font.bold);
  EXPECT_TRUE(piece["invoice"]->style().font.italic);
  EXPECT_EQ(piece["late"]->style().font.color, Color::rgb(192, 0, 0));
  EXPECT_TRUE(piece["penalty"]->style().font.underline);
  EXPECT_EQ(piece["in the invoice."]->style().font.family, "Times New Roman");
  EXPECT_EQ(piece["in the invoice."]->style().font.sizePt, 11);

  const PreparedBox& clause = boxNamed(page, "Clause");
  const double right = clause.rect.x + clause.rect.w - 2;
  // Centred heading; a right-aligned line ends at the right edge over its highlight.
  const PreparedText& heading = *piece["Clause 4. Payment"];
  EXPECT_NEAR(heading.rect.x - (clause.rect.x + 2), right - (heading.rect.x + heading.rect.w), 1e-6);
  const PreparedText& signed_ = *piece["Signed copies: two"];
  EXPECT_NEAR(signed_.rect.x + signed_.rect.w, right, 1e-6);
  EXPECT_EQ(filledIn(page, signed_.rect).size(), 1u);
  // The table's two rows of two framed cells: four sides a cell.
  std::size_t rules = 0;
  for (const auto& item : page.items) rules += std::holds_alternative<PreparedLine>(item);
  EXPECT_EQ(rules, 16u);
  EXPECT_NEAR(find(page, "After").rect.y, clause.rect.y + clause.rect.h + 4, 1e-6);
  EXPECT_GT(clause.rect.h, 30);
}

}  // namespace
}  // namespace ostrel::engine
