/*
 * Checks QueryParam and QueryParamList: lookup by name or type that ignores case, turning a CURSOR
 * parameter's JSON result set into a MemTable, the JSON forms of a parameter list, and the two
 * ownership modes. A list built with true owns heap parameters added as unique_ptr and deletes
 * them; one built with false holds references to parameters that live elsewhere. GetDataTable
 * either builds a table the returned TableRef owns or refills a table the caller passes, and the
 * error tests check that table's state after a throw.
 */
#include "backend/ResultSet.h"
#include "backend/UQueryParamList.h"
#include "platform/MemTable.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ostrel {
namespace {

using resultset::ResultSetError;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// A two-column, two-row result set: columns are name and type pairs, and each list entry is one
// row in column order.
constexpr const char* kResultSet = R"({"columns":[["ID","NUMBER"],["NAME","VARCHAR2"]],"list":[[1,"a"],[2,"bb"]]})";

// Builds an owning list with empty values, so only names and types matter for lookup.
QueryParamList listOf(const std::vector<std::pair<std::string, std::string>>& namesAndTypes) {
  QueryParamList list(true);
  for (const auto& [name, type] : namesAndTypes) list.Add(std::make_unique<QueryParam>(name, type, ""));
  return list;
}

// Position of `p` in `list`, -1 for nullptr.
int indexOf(const QueryParamList& list, const QueryParam* p) {
  // Compares addresses, so a match means the very object in the list; a non-null pointer not in it
  // gives -2, which no case expects.
  for (int i = 0; i < list.count(); ++i)
    if (&list[i] == p) return i;
  return p ? -2 : -1;
}

// Every row of a table, cell by cell.
std::vector<std::vector<CellValue>> rowsOf(const MemTable& t) {
  std::vector<std::vector<CellValue>> rows;
  for (std::int64_t r = 0; r < t.recordCount(); ++r) {
    rows.emplace_back();
    for (int c = 0; c < t.fieldCount(); ++c) rows.back().push_back(t.value(r, c));
  }
  return rows;
}

// ---- lookup ---------------------------------------------------------------------------------

TEST(QueryParamListTest, LookupUpperCasesBothSidesAndTakesTheLastMatch) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> params;  // name, type
    bool byType;
    std::string wanted;
    int expected;  // index in params, -1 for none
  };
  // Worked cases: in the first, b and c both upper-case to CURSOR and index 2 wins as the last;
  // among the name duplicates, a at 1 beats A at 0. The sharp-s cases show that upper-casing maps
  // ß to SS on either side.
  const Case cases[] = {
      {"type, last of three", {{"a", "number"}, {"b", "cursor"}, {"c", "CURSOR"}}, true, "CURSOR", 2},
      {"type, lower-case query", {{"a", "number"}, {"b", "cursor"}, {"c", "CURSOR"}}, true, "cursor", 2},
      {"type, only a lower-case one", {{"a", "cursor"}, {"b", "NUMBER"}}, true, "CURSOR", 0},
      {"type, absent", {{"a", "NUMBER"}}, true, "CURSOR", -1},
      {"name, last duplicate", {{"A", ""}, {"a", ""}, {"B", ""}}, false, "A", 1},
      {"name, Cyrillic", {{"Дата", ""}, {"КОЛ", ""}}, false, "ДАТА", 0},
      {"name, Cyrillic lower-case query", {{"ДАТА", ""}}, false, "дата", 0},
      {"name, sharp s", {{"straße", ""}}, false, "STRASSE", 0},
      {"name, sharp s in the query", {{"Strasse", ""}}, false, "STRAßE", 0},
      {"name, absent", {{"A", ""}}, false, "B", -1},
      {"name, empty list", {}, false, "A", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QueryParamList list = listOf(c.params);
    // Both lookups return a pointer into the list, or nullptr when nothing matches, including on
    // an empty list.
    const QueryParam* found = c.byType ? list.GetParamByType(c.wanted) : list.GetParamByName(c.wanted);
    EXPECT_EQ(indexOf(list, found), c.expected);
  }
}

// ---- GetDataTable ---------------------------------------------------------------------------

TEST(QueryParamTest, GetDataTableMakesAnOwnedTableWithLongestTextWidths) {
  const QueryParam p("RES", "CURSOR", kResultSet);
  TableRef t = p.GetDataTable();
  ASSERT_TRUE(t);
  EXPECT_TRUE(t.owns());
  ASSERT_EQ(t->fieldCount(), 2);
  EXPECT_EQ(t->fieldDef(0).name, "ID");
  // NUMBER columns become Number fields and VARCHAR2 becomes Text, and numeric cells read back as
  // doubles.
  EXPECT_EQ(t->fieldDef(0).type, FieldType::Number);
  EXPECT_EQ(t->fieldDef(1).name, "NAME");
  EXPECT_EQ(t->fieldDef(1).type, FieldType::Text);
  EXPECT_EQ(t->fieldDef(1).width, 2);  // "bb"
  const std::vector<std::vector<CellValue>> expected = {{1.0, std::string("a")}, {2.0, std::string("bb")}};
  EXPECT_EQ(rowsOf(*t), expected);
}

// With a target, the target itself loses its fields and rows and is refilled; the returned
// reference points at it without owning it.
TEST(QueryParamTest, GetDataTableFillsAGivenTableInPlace) {
  MemTable target;
  target.addField("OLD", FieldType::Text, 5);
  target.open();
  target.append();
  target.post();

  const QueryParam p("RES", "CURSOR", kResultSet);
  TableRef t = p.GetDataTable(&target);
  EXPECT_EQ(t.get(), &target);
  EXPECT_FALSE(t.owns());
  // The old column and row are gone; the result set replaced them.
  ASSERT_EQ(target.fieldCount(), 2);
  EXPECT_EQ(target.fieldIndex("OLD"), -1);
  EXPECT_EQ(target.recordCount(), 2);
}

// Only the exact type CURSOR with a non-empty value is parsed: lower or mixed case, another type
// or an empty value returns an empty TableRef and leaves the target open with its old field.
TEST(QueryParamTest, GetDataTableIgnoresAnythingButANonEmptyUpperCaseCursor) {
  const QueryParam cases[] = {
      {"RES", "cursor", kResultSet},
      {"RES", "Cursor", kResultSet},
      {"RES", "VARCHAR2", kResultSet},
      {"RES", "CURSOR", ""},
  };
  for (const auto& p : cases) {
    SCOPED_TRACE("type '" + p.ParamType + "', value '" + p.ParamValue + "'");
    MemTable target;
    target.addField("OLD", FieldType::Number);
    target.open();
    EXPECT_FALSE(p.GetDataTable());
    EXPECT_FALSE(p.GetDataTable(&target));
    EXPECT_TRUE(target.active());
    EXPECT_EQ(target.fieldIndex("OLD"), 0);
  }
}

// The result set is checked before the target is changed, so after each throw the target still has
// OLD and its one row holding 7.
TEST(QueryParamTest, MalformedValueThrowsBeforeTheTargetIsTouched) {
  struct Case {
    std::string value;
    std::string message;  // empty: any message
  };
  // The first value has no columns and the second no list, each with its own message; the last
  // two, truncated JSON and a bare array, may fail with any ResultSetError.
  const Case cases[] = {
      {R"({"list":[[1]]})", "Ошибка парсинга JSON струтуры (3)"},
      {R"({"columns":[["ID","NUMBER"]]})", "Ошибка парсинга JSON данных (3)"},
      {R"({"columns":[["ID","NUMBER"]],"list":)", ""},
      {R"([1,2])", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    MemTable target;
    target.addField("OLD", FieldType::Number);
    target.open();
    target.append();
    target.setNumber(0, 7);
    target.post();

    const QueryParam p("RES", "CURSOR", c.value);
    if (c.message.empty()) EXPECT_THROW(p.GetDataTable(&target), ResultSetError);
    else EXPECT_THAT([&] { p.GetDataTable(&target); }, ThrowsMessage<ResultSetError>(StrEq(c.message)));
    ASSERT_EQ(target.fieldCount(), 1);
    EXPECT_EQ(target.fieldDef(0).name, "OLD");
    ASSERT_EQ(target.recordCount(), 1);
    EXPECT_EQ(target.number(0, 0), 7);
  }
}

// ID and id count as the same column; unlike the malformed cases, the target has already been
// cleared when this error is raised and is left closed with no fields.
TEST(QueryParamTest, DuplicateColumnNamesLeaveTheTargetClosedAndEmpty) {
  MemTable target;
  target.addField("OLD", FieldType::Number);
  target.open();
  const QueryParam p("RES", "CURSOR", R"({"columns":[["ID","NUMBER"],["id","VARCHAR2"]],"list":[[1,"a"]]})");
  EXPECT_THROW(p.GetDataTable(&target), ResultSetError);
  EXPECT_FALSE(target.active());
  EXPECT_EQ(target.fieldCount(), 0);
  // Without a target the error is the same and nothing leaks out.
  EXPECT_THROW(p.GetDataTable(), ResultSetError);
}

// ---- JSON forms -----------------------------------------------------------------------------

TEST(QueryParamListTest, FromJsonReadsCursorAndScalarOutParams) {
  const auto outParams = boost::json::parse(R"([
    {"paramName":"RES","type":"CURSOR","value":{"columns":[["ID","NUMBER"]],"list":[[1],[2]]}},
    {"paramName":"CNT","type":"NUMBER","value":2}])");
  // Each array element becomes one owned parameter; the CURSOR's object value is kept as JSON text
  // that GetDataTable can read later.
  const QueryParamList list = QueryParamList::FromJson(outParams);
  EXPECT_TRUE(list.ownsObjects());
  ASSERT_EQ(list.count(), 2);

  const QueryParam* res = list.GetParamByName("RES");
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(res->ParamType, "CURSOR");
  // The value is the result set's JSON text; compare it as JSON, not byte for byte.
  EXPECT_EQ(boost::json::parse(res->ParamValue), outParams.at(0).at("value"));
  TableRef t = res->GetDataTable();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->recordCount(), 2);
  EXPECT_EQ(t->number(1, 0), 2);

  const QueryParam* cnt = list.GetParamByName("CNT");
  ASSERT_NE(cnt, nullptr);
  EXPECT_EQ(cnt->ParamType, "NUMBER");
  // A scalar value is stored as its JSON text, so the number 2 becomes the text 2.
  EXPECT_EQ(cnt->ParamValue, "2");
}

TEST(QueryParamListTest, FromJsonMemberTexts) {
  struct Case {
    const char* element;
    const char *name, *type, *value;
  };
  // JSON null and the string null both give an empty value, the number 0 gives the text 0, and
  // missing members give an empty name, type and value.
  const Case cases[] = {
      {R"({"paramName":"X","type":"VARCHAR2","value":null})", "X", "VARCHAR2", ""},
      {R"({"paramName":"X","type":"VARCHAR2","value":"null"})", "X", "VARCHAR2", ""},
      {R"({"paramName":"X","type":"NUMBER","value":0})", "X", "NUMBER", "0"},
      {R"({"paramName":"X","type":"VARCHAR2","value":"Привет"})", "X", "VARCHAR2", "Привет"},
      {R"({"value":"v"})", "", "", "v"},
      {R"({})", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element);
    boost::json::array outParams;
    outParams.push_back(boost::json::parse(c.element));
    const QueryParamList list = QueryParamList::FromJson(outParams);
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list[0].ParamName, c.name);
    EXPECT_EQ(list[0].ParamType, c.type);
    EXPECT_EQ(list[0].value(), c.value);
  }
}

TEST(QueryParamListTest, FromJsonRejectsAnythingButAnArrayOfObjects) {
  // An object, null, a string holding brackets, an array with a non-object element and an array of
  // arrays each throw invalid_argument; an empty array gives an empty list.
  for (const char* text : {R"({"paramName":"X"})", "null", R"("[]")", R"([{"paramName":"X"},1])", "[[]]"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(QueryParamList::FromJson(boost::json::parse(text)), std::invalid_argument);
  }
  EXPECT_EQ(QueryParamList::FromJson(boost::json::array{}).count(), 0);
}

TEST(QueryParamListTest, ToJsonKeepsTheLastValueOfARepeatedName) {
  QueryParamList list(true);
  EXPECT_EQ(list.ToJson(), boost::json::object{});

  // Two-argument parameters take a name and a value; the second A overwrites the first, so A maps
  // to 2.
  list.Add(std::make_unique<QueryParam>("A", "1"));
  list.Add(std::make_unique<QueryParam>("B", ""));
  list.Add(std::make_unique<QueryParam>("A", "2"));
  const boost::json::object expected = {{"A", "2"}, {"B", ""}};
  EXPECT_EQ(list.ToJson(), expected);
}

// ---- ownership ------------------------------------------------------------------------------

TEST(QueryParamListTest, GetCopyOwnsNewParameters) {
  QueryParam a("A", "NUMBER", "1");
  QueryParam b("B", "", "x");
  QueryParamList borrowed(false);
  borrowed.Add(a);
  borrowed.Add(b);
  {
    // GetCopy copies each parameter into a new owning list, even from a borrowing one; changing or
    // destroying the copy leaves the originals as they were.
    QueryParamList copy = borrowed.GetCopy();
    EXPECT_TRUE(copy.ownsObjects());
    ASSERT_EQ(copy.count(), 2);
    EXPECT_NE(&copy[0], &a);
    EXPECT_NE(&copy[1], &b);
    EXPECT_EQ(copy[0].ParamName, "A");
    EXPECT_EQ(copy[0].ParamType, "NUMBER");
    EXPECT_EQ(copy[0].ParamValue, "1");
    EXPECT_EQ(copy[1].ParamName, "B");
    copy[0].ParamValue = "changed";
  }  // the copy deletes its own parameters, and only those
  EXPECT_EQ(a.ParamValue, "1");
  ASSERT_EQ(borrowed.count(), 2);
  EXPECT_EQ(&borrowed[0], &a);
}

TEST(QueryParamListTest, ClearEmptiesAndDestroysOnlyOwnedParameters) {
  // A non-owning list must not delete what it was given: `kept` lives on the stack, so a
  // delete would crash here.
  QueryParam kept("K", "v");
  QueryParamList borrowed(false);
  borrowed.Add(kept);
  // Clear on a borrowing list only drops the reference, and the same object can be added again.
  borrowed.Clear();
  EXPECT_EQ(borrowed.count(), 0);
  EXPECT_EQ(kept.ParamName, "K");
  borrowed.Add(kept);
  EXPECT_EQ(borrowed.count(), 1);

  // An owning list deletes its parameters (a sanitizer build reports them otherwise).
  std::vector<std::unique_ptr<QueryParam>> params;
  params.push_back(std::make_unique<QueryParam>("A", "1"));
  params.push_back(std::make_unique<QueryParam>("B", "2"));
  // Constructing from a vector of unique_ptrs makes an owning list that takes the parameters over.
  QueryParamList owning(std::move(params));
  EXPECT_TRUE(owning.ownsObjects());
  EXPECT_EQ(owning.count(), 2);
  owning.Clear();
  EXPECT_EQ(owning.count(), 0);
  EXPECT_EQ(owning.GetParamByName("A"), nullptr);
}

// Each mode takes one Add overload: references for borrowing lists, non-null unique_ptrs for
// owning ones. A mismatch or a null throws logic_error and adds nothing.
TEST(QueryParamListTest, AddRejectsTheWrongKindOfParameter) {
  QueryParam p("P", "v");
  QueryParamList borrowed(false);
  EXPECT_THROW(borrowed.Add(std::make_unique<QueryParam>("A", "1")), std::logic_error);
  EXPECT_EQ(borrowed.count(), 0);

  QueryParamList owning(true);
  EXPECT_THROW(owning.Add(p), std::logic_error);
  EXPECT_THROW(owning.Add(std::unique_ptr<QueryParam>()), std::logic_error);
  EXPECT_EQ(owning.count(), 0);

  // A null among the parameters given to the constructor fails the same way.
  std::vector<std::unique_ptr<QueryParam>> params;
  params.push_back(std::make_unique<QueryParam>("A", "1"));
  params.push_back(nullptr);
  EXPECT_THROW(QueryParamList{std::move(params)}, std::logic_error);
}

}  // namespace
}  // namespace ostrel
