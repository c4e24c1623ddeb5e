#include "reports/ReportDataConverter.h"

#include <gtest/gtest.h>

#include <vector>

namespace ostrel {
namespace {

// Keeps what the converter reports, as the report data's listener would see it.
class Converter : public TReportDataConverter {
 public:
  std::vector<std::string> debug;

 protected:
  void debugLog(const std::string& text) override { debug.push_back(text); }
};

std::string answer(const std::string& resultSet) { return R"({"result":[{"value":)" + resultSet + "}]}"; }

DateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return encodeDateTime({y, mo, d, h, mi, s, 0}).value();
}

TEST(ReportDataConverter, ConvertsTypedColumns) {
  Converter c;
  auto t = c.ParseQuery(answer(
      R"({"columns":[["N","NUMBER"],["S","VARCHAR2"],["D","DATE"],["C","CLOB"]],
          "list":[[1.5,"a","2023-01-02",12],[null,"","2023-01-02 10:20:30"]],"extra":1})"));
  ASSERT_TRUE(t->active());
  ASSERT_EQ(t->recordCount(), 2);
  EXPECT_EQ(t->fieldDef(0).type, FieldType::Number);
  EXPECT_EQ(t->fieldDef(1).type, FieldType::Text);
  EXPECT_EQ(t->fieldDef(1).width, 2000);
  EXPECT_EQ(t->fieldDef(2).type, FieldType::DateTime);
  EXPECT_EQ(t->fieldDef(3).type, FieldType::Text);  // unknown type names are texts

  EXPECT_EQ(t->number(0, 0), 1.5);
  EXPECT_EQ(t->text(0, 1), "a");
  EXPECT_EQ(t->dateTime(0, 2), at(2023, 1, 2));
  EXPECT_EQ(t->text(0, 3), "12");  // the column's type decides, not the cell's
  EXPECT_TRUE(t->isNull(1, 0));
  EXPECT_TRUE(t->isNull(1, 1));  // an empty string becomes null
  EXPECT_EQ(t->dateTime(1, 2), at(2023, 1, 2, 10, 20, 30));
  EXPECT_TRUE(t->isNull(1, 3));  // missing cells stay null
  EXPECT_TRUE(c.debug.empty());
}

TEST(ReportDataConverter, ReadsNumberCells) {
  struct Case {
    const char* cell;
    std::optional<double> value;  // nullopt: null
  } cases[] = {
      {"12.5", 12.5}, {R"("12.5")", 12.5}, {R"("12,5")", 0.0}, {R"("1e3")", 1000.0}, {R"(" -7")", -7.0},
      {R"("abc")", 0.0}, {"true", 1.0}, {"false", 0.0}, {"[1]", 0.0}, {R"({"a":1})", 0.0},
      {"null", std::nullopt}, {R"("null")", std::nullopt}, {R"("")", std::nullopt},
      {"18446744073709551615", 18446744073709551615.0},
  };
  for (const auto& k : cases) {
    Converter c;
    auto t = c.ParseQuery(answer(std::string(R"({"columns":[["N","NUMBER"]],"list":[[)") + k.cell + "]]}"));
    ASSERT_EQ(t->recordCount(), 1) << k.cell;
    if (k.value) EXPECT_EQ(t->number(0, 0), *k.value) << k.cell;
    else EXPECT_TRUE(t->isNull(0, 0)) << k.cell;
  }
}

TEST(ReportDataConverter, CutsTextsToTheColumnWidth) {
  std::string longText;
  for (int i = 0; i < 2500; ++i) longText += "ж";
  Converter c;
  auto t = c.ParseQuery(answer(R"({"columns":[["S","VARCHAR2"]],"list":[[")" + longText + R"("]]})"));
  EXPECT_EQ(t->text(0, 0), longText.substr(0, 4000));  // 2000 characters of 2 bytes
}

TEST(ReportDataConverter, StopsAtACellItCannotConvert) {
  const std::string prefix = "Ошибка запроса при обработка набора данных ";
  struct Case {
    const char* list;
    int rows;            // rows kept
    int cellsOfLastRow;  // non-null cells in the last kept row
  } cases[] = {
      // A fourth cell under three columns: the row keeps its first three cells.
      {R"([[1,"a","2023-01-02"],[2,"b","2023-01-03",9],[3,"c","2023-01-04"]])", 2, 3},
      // A bad date after a set cell keeps the row; with nothing set yet the row goes.
      {R"([[1,"a","2023-01-02"],[2,"b","02.01.2023"]])", 2, 2},
      {R"([[1,"a","2023-01-02"],[null,null,"2023-01-02T10:00"]])", 1, 3},
      {R"([[1,"a","2023-01-02"],["","b","x"]])", 2, 1},
  };
  for (const auto& k : cases) {
    Converter c;
    auto t = c.ParseQuery(
        answer(std::string(R"({"columns":[["N","NUMBER"],["S","VARCHAR2"],["D","DATE"]],"list":)") + k.list + "}"));
    ASSERT_EQ(t->recordCount(), k.rows) << k.list;
    int cells = 0;
    for (int col = 0; col < 3; ++col) cells += !t->isNull(k.rows - 1, col);
    EXPECT_EQ(cells, k.cellsOfLastRow) << k.list;
    ASSERT_EQ(c.debug.size(), 1u) << k.list;
    EXPECT_EQ(c.debug[0].rfind(prefix, 0), 0u) << c.debug[0];
    EXPECT_GT(c.debug[0].size(), prefix.size()) << "the cause follows the fixed text";
  }
}

TEST(ReportDataConverter, RowThatIsNotAnArrayEndsQuietly) {
  Converter c;
  auto t = c.ParseQuery(answer(R"({"columns":[["N","NUMBER"]],"list":[[1],null,[3]]})"));
  EXPECT_EQ(t->recordCount(), 1);
  EXPECT_TRUE(c.debug.empty());
}

TEST(ReportDataConverter, RejectsMalformedAnswers) {
  struct Case {
    std::string text;
    std::string message;  // the exact text, or a part of it
  } cases[] = {
      {"", "Ошибка парсинга. JSON - пуст "},
      {answer(R"({"list":[]})"), "Ошибка парсинга JSON струтуры (3)"},
      {answer(R"({"columns":[]})"), "Ошибка парсинга JSON данных (3)"},
      {"{}", "no member \"result\""},
      {R"({"result":[]})", "no element 0"},
      {R"({"result":{}})", "not an array"},
      {R"({"result":[{}]})", "no member \"value\""},
      {"[1]", "not an object"},
      {answer("[]"), "not an object"},
      {answer(R"({"columns":{},"list":[]})"), "\"columns\" of the result set is an object"},
      {answer(R"({"columns":[["A","NUMBER"],["a","DATE"]],"list":[]})"), "Duplicate field name 'a'"},
      {answer(R"({"columns":["A"],"list":[]})"), "Column description 1"},
      {answer(R"({"columns":[[]],"list":[]})"), "Column description 1"},
      {R"({"result":[{"value":{"columns":[["A)", "Malformed JSON at byte"},
      {"{\"result\":\"\xFF\"}", "Malformed JSON"},
  };
  for (const auto& k : cases) {
    Converter c;
    try {
      c.ParseQuery(k.text);
      ADD_FAILURE() << "accepted: " << k.text;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(k.message), std::string::npos) << e.what() << " for " << k.text;
    }
  }
}

TEST(ReportDataConverter, NoColumnsLeavesTheTableClosed) {
  Converter c;
  auto t = c.ParseQuery(answer(R"({"columns":[],"list":[[1]]})"));
  EXPECT_FALSE(t->active());
  EXPECT_EQ(t->recordCount(), 0);
}

TEST(ReportDataConverter, SurvivesEveryCorruptedByte) {
  // Whatever one damaged byte does to a valid answer, the result is a table or a clean error.
  const std::string valid =
      answer(R"({"columns":[["N","NUMBER"],["S","VARCHAR2"],["D","DATE"]],"list":[[1.5,"ая","2023-01-02 10:20"],[null,"","2023-01-02"]]})");
  for (std::size_t i = 0; i < valid.size(); ++i) {
    for (char replacement : {'\0', '"', '[', '}', ',', '\xD0', 'x'}) {
      std::string broken = valid;
      broken[i] = replacement;
      Converter c;
      try {
        auto t = c.ParseQuery(broken);
        EXPECT_LE(t->recordCount(), 2);
      } catch (const std::exception&) {
      }
    }
  }
}

}  // namespace
}  // namespace ostrel
