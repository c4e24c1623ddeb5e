/*
 * Checks TQueryParser, which turns a JSON result set of columns and rows into a MemTable. That
 * table is either a new one the returned TableRef owns or a table passed to the constructor and
 * refilled. The fixture resets the user locale before each test because DATE cells are read
 * through it.
 */
#include "backend/UQueryParser.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Every test here reads dates in a dd.mm.yyyy locale, the process default.
class QueryParser : public ::testing::Test {
 protected:
  void SetUp() override { setUserLocale(FormatSettings{}); }
};

TEST_F(QueryParser, ColumnsAreAsWideAsTheirLongestCell) {
  TQueryParser parser;
  TableRef t = parser.ParseQuery(
      R"({"columns":[["S","VARCHAR2"],["Z","VARCHAR2"],["E","VARCHAR2"],["D","DATE"]],
          "list":[["ab",null,"","17.05.2023 13:45:00"],["ячейка",null,"","01.02.2023"],null]})");
  ASSERT_TRUE(t.owns());
  // dataCount counts all three list entries, the null row too, while only two records are made.
  EXPECT_EQ(parser.dataCount, 3);
  EXPECT_EQ(t->fieldDef(0).width, 6);  // counted in UTF-16 units, not bytes
  EXPECT_EQ(t->fieldDef(1).width, 4);  // the text of null has four letters
  EXPECT_EQ(t->fieldDef(2).width, 0);
  ASSERT_EQ(t->recordCount(), 2);
  EXPECT_EQ(t->text(1, 0), "ячейка");
  EXPECT_TRUE(t->isNull(0, 1));
  EXPECT_EQ(t->dateTime(0, 3), encodeDateTime({2023, 5, 17, 13, 45, 0, 0}).value());
}

TEST_F(QueryParser, StopsSilentlyAtADateOutsideTheLocale) {
  TQueryParser parser;
  TableRef t = parser.ParseQuery(
      R"({"columns":[["N","NUMBER"],["S","VARCHAR2"],["D","DATE"]],"list":[[1.5,"a","2023-01-02"],[null,"","2023-01-02 10:20:30"]]})");
  // The first row's date does not parse: that row is kept with a null date, no later row is read
  // and nothing is thrown.
  EXPECT_EQ(t->fieldDef(1).width, 1);
  ASSERT_EQ(t->recordCount(), 1);
  EXPECT_EQ(t->number(0, 0), 1.5);
  EXPECT_EQ(t->text(0, 1), "a");
  EXPECT_TRUE(t->isNull(0, 2));
}

TEST_F(QueryParser, FillsTheGivenTableInPlace) {
  MemTable target;
  target.addField("OLD", FieldType::Number);
  target.open();
  target.append();
  target.post();

  TQueryParser parser(&target);
  TableRef t = parser.ParseQuery(R"({"columns":[["ID","NUMBER"]],"list":[]})");
  EXPECT_EQ(t.get(), &target);
  EXPECT_FALSE(t.owns());
  EXPECT_EQ(target.fieldCount(), 1);
  EXPECT_EQ(target.fieldDef(0).name, "ID");
  EXPECT_TRUE(target.active());
  // An empty list still leaves the target open, with the new column and no rows.
  EXPECT_EQ(target.recordCount(), 0);
}

TEST_F(QueryParser, ErrorsLeaveTheGivenTableAlone) {
  MemTable target;
  target.addField("KEEP", FieldType::Number);
  target.open();
  TQueryParser parser(&target);
  for (const char* text : {"", R"({"list":[]})", R"({"columns":[]})", "not json", "[]"})
    EXPECT_ANY_THROW(parser.ParseQuery(text)) << text;
  EXPECT_TRUE(target.active());
  EXPECT_EQ(target.fieldDef(0).name, "KEEP");
}

}  // namespace
}  // namespace ostrel
