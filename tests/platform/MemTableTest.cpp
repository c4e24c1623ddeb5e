#include "platform/MemTable.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// A table of (N number, D date, S text 5 wide), open and empty.
std::unique_ptr<MemTable> sampleTable() {
  auto t = std::make_unique<MemTable>();
  t->addField("N", FieldType::Number);
  t->addField("D", FieldType::DateTime);
  t->addField("S", FieldType::Text, 5);
  t->open();
  return t;
}

void appendRow(MemTable& t, CellValue n, CellValue d, CellValue s) {
  t.append();
  t.setValue(0, n);
  t.setValue(1, d);
  t.setValue(2, s);
  t.post();
}

TEST(MemTable, StructureRules) {
  MemTable t;
  EXPECT_THROW(t.open(), MemTableError);  // no fields
  t.addField("Name", FieldType::Text, 10);
  EXPECT_THROW(t.addField("NAME", FieldType::Number), MemTableError);  // names ignore case
  EXPECT_THROW(t.addField("", FieldType::Number), MemTableError);
  t.addField("Сумма", FieldType::Number);
  EXPECT_EQ(t.fieldIndex("сумма"), 1);
  EXPECT_EQ(t.fieldIndex("missing"), -1);
  EXPECT_THROW(t.fieldByName("missing"), MemTableError);
  t.open();
  EXPECT_THROW(t.addField("Late", FieldType::Number), MemTableError);

  MemTable copy;
  copy.copyStructureFrom(t);
  EXPECT_EQ(copy.fieldCount(), 2);
  EXPECT_EQ(copy.fieldDef(0).width, 10);
  EXPECT_FALSE(copy.active());
}

TEST(MemTable, CellsKeepTypesAndNulls) {
  auto t = sampleTable();
  const DateTime day = encodeDateTime({2023, 1, 2, 10, 20, 30}).value();
  appendRow(*t, 1.5, day, std::string("abcdefgh"));
  appendRow(*t, {}, {}, std::string(""));
  t->append();  // a row nobody writes stays all null
  t->post();

  ASSERT_EQ(t->recordCount(), 3);
  EXPECT_EQ(t->number(0, 0), 1.5);
  EXPECT_EQ(t->dateTime(0, 1), day);
  EXPECT_EQ(t->text(0, 2), "abcde");  // cut to the width
  EXPECT_TRUE(t->isNull(1, 0));
  EXPECT_TRUE(t->isNull(1, 1));
  EXPECT_FALSE(t->isNull(1, 2));  // an empty text is not null
  for (int c = 0; c < 3; ++c) EXPECT_TRUE(t->isNull(2, c));

  t->first();
  EXPECT_EQ(t->fieldByName("n").asString(), "1.5");
  EXPECT_EQ(t->fieldByName("d").asString(), "02.01.2023 10:20:30");
  EXPECT_THROW(t->fieldByName("S").asInteger(), MemTableError) << "an unreadable text is refused, not guessed";
}

TEST(MemTable, WritesNeedAnOpenRow) {
  auto t = sampleTable();
  appendRow(*t, 1.0, {}, std::string("x"));
  EXPECT_THROW(t->setNumber(0, 2), MemTableError);
  EXPECT_THROW(t->setText(0, "x"), MemTableError);  // wrong column type
  t->edit();
  EXPECT_THROW(t->setText(0, "x"), MemTableError);
  EXPECT_THROW(t->setValue(0, std::string("12,5")), MemTableError);
  t->setValue(0, std::string("12.5"));
  t->post();
  EXPECT_EQ(t->number(0, 0), 12.5);
}

TEST(MemTable, CancelUndoesAppendAndEdit) {
  auto t = sampleTable();
  appendRow(*t, 1.0, {}, std::string("one"));
  t->append();
  t->setNumber(0, 2);
  t->cancel();
  EXPECT_EQ(t->recordCount(), 1);

  t->first();
  t->edit();
  t->setText(2, "other");
  t->setNull(0);
  t->cancel();
  EXPECT_EQ(t->text(0, 2), "one");
  EXPECT_EQ(t->number(0, 0), 1.0);
}

TEST(MemTable, NavigationAndLocate) {
  auto t = sampleTable();
  EXPECT_TRUE(t->eof());
  EXPECT_EQ(t->recNo(), -1);
  for (int i = 1; i <= 3; ++i) appendRow(*t, double(i), {}, std::string("r") + std::to_string(i));

  std::vector<double> seen;
  for (t->first(); !t->eof(); t->next()) seen.push_back(t->fieldByName("N").asFloat());
  EXPECT_EQ(seen, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(t->recNo(), 2);  // next past the end stays on the last row

  EXPECT_TRUE(t->locate("s", std::string("r2")));
  EXPECT_EQ(t->recNo(), 1);
  EXPECT_TRUE(t->locate("N", 3.0));
  EXPECT_TRUE(t->locate("N", std::string("1")));  // the key takes the column's type
  EXPECT_EQ(t->recNo(), 0);
  EXPECT_FALSE(t->locate("N", 9.0));
  EXPECT_EQ(t->recNo(), 0) << "a failed locate does not move";
  EXPECT_THROW(t->locate("nope", 1.0), MemTableError);

  t->close();
  EXPECT_EQ(t->recordCount(), 0);
  EXPECT_FALSE(t->active());
}

TEST(MemTable, EditsInTheMiddleKeepTextsIntact) {
  // Rewriting texts of earlier rows many times must neither corrupt neighbours nor let the
  // text buffer grow without bound.
  MemTable t;
  t.addField("S", FieldType::Text);
  t.open();
  for (int i = 0; i < 100; ++i) {
    t.append();
    t.setText(0, "row" + std::to_string(i));
  }
  t.post();
  const std::size_t before = t.memoryUsage();
  for (int round = 0; round < 200; ++round) {
    for (int i = 0; i < 100; i += 7) {
      t.moveTo(i);
      t.edit();
      t.setText(0, std::string(static_cast<std::size_t>(round % 40), 'x') + std::to_string(i));
      t.post();
    }
  }
  for (int i = 0; i < 100; ++i) {
    const std::string expected = i % 7 == 0 ? std::string(199 % 40, 'x') + std::to_string(i) : "row" + std::to_string(i);
    EXPECT_EQ(t.text(i, 0), expected);
  }
  EXPECT_LT(t.memoryUsage(), before + 200000);
}

}  // namespace
}  // namespace ostrel
