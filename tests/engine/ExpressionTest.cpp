#include "engine/Evaluator.h"
#include "engine/Expression.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ostrel::engine {

static void PrintTo(const Value& v, std::ostream* os) {
  switch (v.kind()) {
    case Value::Kind::Null: *os << "Null"; break;
    case Value::Kind::Boolean: *os << (v.boolean() ? "True" : "False"); break;
    case Value::Kind::Number: *os << v.number(); break;
    case Value::Kind::DateTime: *os << "DateTime(" << v.dateTime().days << ")"; break;
    case Value::Kind::Text: *os << "'" << v.text() << "'"; break;
    case Value::Kind::Object: *os << "(" << v.object()->typeName() << ")"; break;
  }
}

namespace {

DateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return encodeDateTime({y, mo, d, h, mi, s, 0}).value(); }

const DateTime kNow = at(2024, 3, 15, 10, 30);  // a Friday

class FakeContext : public EvalContext {
 public:
  std::map<std::pair<std::string, std::string>, Value> fields = {
      {{"fDataSet", "AMOUNT"}, 1234.5},
      {{"fDataSet", "NAME"}, "Иванов"},
      {{"fDataSet", "EMPTY"}, Value()},
      {{"fDataSet", "Field with blanks"}, 7},
      {{"fDataSet", "a>b"}, "angle"},
      {{"DSet_my query", "X"}, 1},
  };
  std::map<std::string, Value> variables = {
      {"MYVAR", "text"}, {"N", 5}, {"FLAG", true}, {"PAGE#", 3}, {"PAGE", 3}, {"D", kNow}, {"ПЕРЕМЕННАЯ", 9},
      {"REQUEST", "'); Foo('"},
  };
  std::optional<Value> memo;
  char decimalSeparator = '.';
  std::vector<const Expr*> aggregates;

  std::optional<Value> field(std::string_view dataSet, std::string_view name) override {
    auto it = fields.find({std::string(dataSet), std::string(name)});
    if (it == fields.end()) return std::nullopt;
    return it->second;
  }
  std::optional<Value> variable(std::string_view name) override {
    auto it = variables.find(toUpper(name));
    if (it == variables.end()) return std::nullopt;
    return it->second;
  }
  Value aggregate(const Expr& node) override {
    aggregates.push_back(&node);
    return 100;
  }
  std::optional<Value> memoValue() override { return memo; }
  FormatSettings formatSettings() override {
    FormatSettings s;
    s.decimalSeparator = decimalSeparator;
    return s;
  }
  DateTime now() override { return kNow; }
};

// The value, or the error text as rendered in place: "<message> (column N)".
std::variant<Value, std::string> run(std::string_view text, FakeContext& ctx, const EvalLimits& limits = {}) {
  ParseResult parsed = parseExpression(text);
  if (!parsed.ok()) return parsed.error.describe();
  try {
    return evaluate(*parsed.expr, ctx, limits);
  } catch (const EvalError& e) {
    return std::string(e.what()) + " (column " + std::to_string(e.column()) + ")";
  }
}

struct Case {
  const char* expression;
  Value expected;
};

struct ErrorCase {
  const char* expression;
  const char* error;
};

void expectValues(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    FakeContext ctx;
    auto result = run(c.expression, ctx);
    if (auto* error = std::get_if<std::string>(&result)) {
      ADD_FAILURE() << c.expression << " failed: " << *error;
      continue;
    }
    EXPECT_EQ(std::get<Value>(result), c.expected) << c.expression;
  }
}

void expectErrors(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    FakeContext ctx;
    auto result = run(c.expression, ctx);
    if (auto* value = std::get_if<Value>(&result)) {
      ADD_FAILURE() << c.expression << " gave " << testing::PrintToString(*value) << " instead of: " << c.error;
      continue;
    }
    EXPECT_EQ(std::get<std::string>(result), c.error) << c.expression;
  }
}

TEST(Expression, PascalPrecedence) {
  expectValues({
      {"2 + 3 * 4", 14},
      {"(2 + 3) * 4", 20},
      {"10 - 4 - 3", 3},
      {"2 * 3 mod 4", 2},
      {"7 div 2 * 2", 6},
      {"- 2 + 3", 1},
      {"-2 * -3", 6},
      {"1 shl 4 + 1", 17},
      {"not 1 = 2", false},  // (not 1) = 2: not binds tighter than =
      {"not (1 = 2)", true},
      {"True or False and False", true},  // and binds tighter than or
      {"3 or 4 and 1", 3},
      {"1 < 2 = True", true},
      {"1 + 2 = 3", true},
      {"(2 > 1) and (3 < 4)", true},
  });
}

TEST(Expression, PascalPrecedenceNeedsParentheses) {
  expectErrors({
      // 2 > (1 and 3) < 4 → (2 > 1) < 4 compares a boolean with a number.
      {"2 > 1 and 3 < 4", "Cannot compare boolean with number (column 13)"},
      {"<N> > 1 and <FLAG>", "Operator 'and' cannot be applied to number and boolean (column 9)"},
  });
}

TEST(Expression, Arithmetic) {
  expectValues({
      {"7 / 2", 3.5},
      {"7 div 2", 3},
      {"-7 div 2", -3},
      {"-7 mod 2", -1},
      {"7 mod -2", 1},
      {"5 and 3", 1},
      {"5 or 3", 7},
      {"5 xor 3", 6},
      {"not 0", -1},
      {"-1 shr 60", 15},
      {"7.5 div 2", 4},  // operands of div round half to even: 8 div 2
      {"$FF + $10", 271},
      {"1.5e3", 1500},
      {"2.5E-1", 0.25},
      {"'10' * 2", 20},
      {"'2.5' - 1", 1.5},
      {"+4", 4},
  });
  expectErrors({
      {"1 / 0", "Division by zero (column 3)"},
      {"1 div 0", "Division by zero (column 3)"},
      {"1 mod (1 - 1)", "Division by zero (column 3)"},
      {"1e308 * 10", "Numeric overflow (column 7)"},
      {"'abc' * 2", "'abc' is not a number (column 7)"},
      {"True + 1", "Operator '+' cannot be applied to boolean and number (column 6)"},
      {"1 - False", "Operator '-' cannot be applied to number and boolean (column 3)"},
      {"'a' and True", "Operator 'and' cannot be applied to text and boolean (column 5)"},
      {"not 'a'", "Operator 'not' cannot be applied to text (column 1)"},
      {"-True", "Operator '-' cannot be applied to boolean (column 1)"},
  });
}

TEST(Expression, TextsAndComparisons) {
  expectValues({
      {"'a' + 'b'", "ab"},
      {"'n=' + 5", "n=5"},
      {"5 + 'x'", "5x"},
      {"1 + 2 + 'x'", "3x"},  // left to right
      {"'x' + 1.5", "x1.5"},
      {"'x' + True", "xTrue"},
      {"'a' < 'b'", true},
      {"'B' < 'a'", true},  // ordinal, case-sensitive
      {"'a' = 'A'", false},
      {"'abc' < 'abd'", true},
      {"'ab' < 'abc'", true},
      {"'я' > 'z'", true},
      {"'10' = 10", true},
      {"'9' < 10", true},
      {"False < True", true},
      {"<D> = <D>", true},
      {"<D> > <D> - 1", true},
      {"<D> >= 45366", true},  // dates compare with numbers as days
      {"<D> + 1", at(2024, 3, 16, 10, 30)},
      {"<D> - 0.4375", at(2024, 3, 15)},
      {"<D> - <D>", 0},
  });
  expectErrors({
      {"True = 1", "Cannot compare boolean with number (column 6)"},
      {"'abc' < 5", "Cannot compare the text 'abc' with a number (column 7)"},
  });
}

TEST(Expression, NullReadsAsEmpty) {
  expectValues({
      {"Null", Value()},
      {"Null + 1", 1},
      {"Null + 'a'", "a"},
      {"Null + Null", Value()},
      {"<fDataSet.\"EMPTY\"> * 2", 0},
      {"<fDataSet.\"EMPTY\"> + 'x'", "x"},
      {"Null = Null", true},
      {"Null = 0", true},
      {"Null = ''", true},
      {"Null < 1", true},
      {"Null and True", false},
      {"not Null", Value()},
      {"-Null", Value()},
      {"VarIsNull(<fDataSet.\"EMPTY\">)", true},
      {"VarIsNull(0)", false},
  });
}

TEST(Expression, TextLiterals) {
  expectValues({
      {"'It''s'", "It's"},
      {"''''", "'"},
      {"''", ""},
      {"#65", "A"},
      {"#13#10", "\r\n"},
      {"'a'#13'b'", "a\rb"},
      {"'a' #9 'b'", "a\tb"},
      {"#$41#$42", "AB"},
      {"#1103", "я"},
      {"#$D83D#$DE00", "\xF0\x9F\x98\x80"},  // a surrogate pair written as two codes
      {"'Привет, [мир]'", "Привет, [мир]"},
      {"'a' + #39", "a'"},
  });
  expectErrors({
      {"'abc", "Text is not closed: missing \"'\" (column 1)"},
      {"'a' + 'b", "Text is not closed: missing \"'\" (column 7)"},
      {"#", "Expected a character code after '#' (column 1)"},
      {"#$D83D", "Invalid character code '#$D83D' (column 1)"},
      {"#1114112", "Invalid character code '#1114112' (column 1)"},
  });
}

TEST(Expression, SetMembership) {
  expectValues({
      {"3 in [1, 2, 3]", true},
      {"4 in [1, 2, 3]", false},
      {"'b' in ['a', 'b']", true},
      {"'B' in ['a', 'b']", false},
      {"5 in [1..3, 5]", true},
      {"2.5 in [1..3]", true},
      {"<N> in []", false},
      {"<N> in [<N> - 1 .. <N> + 1]", true},
      {"3 in [1, 2] = False", true},
      {"not (3 in [1])", true},
  });
  expectErrors({
      {"[1, 2]", "A list in brackets may only follow 'in' or hold the arguments of Format (column 1)"},
      {"1 + [1]", "A list in brackets may only follow 'in' or hold the arguments of Format (column 5)"},
      {"1 in 2", "'in' expects a list in brackets, as in x in [1, 2] (column 6)"},
      {"1 in [1", "Expected ',' or ']' but found end of expression (column 8)"},
      {"True in [1]", "Cannot compare boolean with number (column 6)"},
  });
}

TEST(Expression, References) {
  expectValues({
      {"<fDataSet.\"AMOUNT\">", 1234.5},
      {"fDataSet.\"AMOUNT\"", 1234.5},
      {"<fDataSet.\"Field with blanks\">", 7},
      {"<fDataSet.\"a>b\">", "angle"},
      {"<DSet_my query.\"X\">", 1},
      {"<fDataSet.\"AMOUNT\">+<N>", 1239.5},
      {"<N><<fDataSet.\"AMOUNT\">", true},
      {"<MyVar>", "text"},
      {"MyVar", "text"},
      {"myvar + '!'", "text!"},
      {"<Page#>", 3},
      {"Page# + 1", 4},
      {"<Переменная> + 1", 10},
      {"Переменная", 9},
      {"<Request>", "'); Foo('"},  // data stays data
      {"Now", kNow},
      {"Date", at(2024, 3, 15)},  // not a variable here, so the function
  });
  expectErrors({
      {"<Nope>", "Unknown variable 'Nope' (column 1)"},
      {"1 + Nope", "Unknown variable 'Nope' (column 5)"},
      {"<fDataSet.\"NOPE\">", "Unknown field fDataSet.\"NOPE\" (column 1)"},
      {"<MyVar", "Missing '>' after '<' (column 1)"},
      {"<fDataSet.\"x>", "Missing '>' after '<' (column 1)"},
      {"<>", "Empty reference '<>' (column 1)"},
      {"<.\"F\">", "Missing data set name before '.' (column 1)"},
      {"<a\"b\"c>", "Invalid reference <a\"b\"c>: write <DataSet.\"Field\"> (column 1)"},
      {"fDataSet.AMOUNT", "Expected a field name in double quotes after '.' (column 10)"},
  });
}

TEST(Expression, MemoValueInHighlightConditions) {
  FakeContext ctx;
  ctx.memo = Value(-5);
  auto result = run("Value < 0", ctx);
  EXPECT_EQ(std::get<Value>(result), Value(true));
}

TEST(Expression, ParseErrorsCarryTheirColumn) {
  expectErrors({
      {"", "Expression is empty (column 1)"},
      {"   ", "Expression is empty (column 1)"},
      {"1 +", "Expected a value but found end of expression (column 4)"},
      {"(1 + 2", "Expected ')' but found end of expression (column 7)"},
      {"1 2", "Unexpected '2' (column 3)"},
      {"1 ; 2", "Unexpected character ';' (column 3)"},
      {"12abc", "Invalid number '12abc' (column 1)"},
      {"1.5e", "Invalid number '1.5e' (column 1)"},
      {"1e999", "Number is out of range: '1e999' (column 1)"},
      {"1 + and", "Expected a value but found 'and' (column 5)"},
      {"'Привет' + )", "Expected a value but found ')' (column 12)"},  // columns count characters
      {"Foo(1)", "Unknown function 'Foo' (column 1)"},
      {"Copy('a')", "Copy takes 2 or 3 arguments (column 1)"},
      {"Sqrt(1, 2)", "Sqrt takes 1 argument (column 1)"},
      {"Now(1)", "Now takes no arguments (column 1)"},
      {"IIF(True, 1)", "IIF takes 3 arguments (column 1)"},
      {"Trim(1", "Expected ',' or ')' but found end of expression (column 7)"},
      {"Format('%d', 1)", "Format takes its arguments as a list in brackets, as in Format('%d', [1]) (column 14)"},
      {"Format('%d', [1..2])", "A list in brackets may only follow 'in' or hold the arguments of Format (column 15)"},
  });
}

TEST(Expression, IifEvaluatesOnlyTheChosenBranch) {
  expectValues({
      {"IIF(True, 1, 1 div 0)", 1},
      {"IIF(False, <Nope>, 'no')", "no"},
      {"IIF(<N> > 3, 'big', 'small')", "big"},
      {"iif(Null, 1, 2)", 2},
      {"IIF(<N>, 'nonzero', 'zero')", "nonzero"},
      {"IIF(<fDataSet.\"AMOUNT\"> > 1000, '[a]', '')", "[a]"},
      {"False and (1 div 0 = 1)", false},  // and, or stop early as in Pascal
      {"True or (1 div 0 = 1)", true},
  });
  expectErrors({{"IIF('x', 1, 2)", "Expected a boolean but found the text 'x' (column 1)"}});
}

TEST(Expression, Functions) {
  expectValues({
      {"FormatFloat('0.00', 2.5)", "2.50"},
      {"FormatDateTime('dd.mm.yyyy hh:nn', <D>)", "15.03.2024 10:30"},
      {"Format('%d items, %.2f', [3, 2.5])", "3 items, 2.50"},
      {"Format('%5.1f|%s|%d', [<N>, 'x', 2.0])", "  5.0|x|2"},  // whole numbers still fit %f
      {"IntToStr(42)", "42"},
      {"IntToStr(2.5)", "2"},
      {"FloatToStr(2.5)", "2.5"},
      {"FloatToStr(1 / 3)", "0.333333333333333"},
      {"StrToInt(' 42 ')", 42},
      {"StrToInt('$1F')", 31},
      {"StrToFloat('2.5')", 2.5},
      {"DateToStr(<D>)", "15.03.2024"},
      {"TimeToStr(<D>)", "10:30:00"},
      {"DateTimeToStr(<D>)", "15.03.2024 10:30:00"},
      {"StrToDate('01.02.2024')", at(2024, 2, 1)},
      {"VarToStr(Null)", ""},
      {"VarToStr(1.5)", "1.5"},
      {"Copy('Привет', 2, 3)", "рив"},
      {"Copy('abc', 0, 2)", "ab"},
      {"Copy('abc', 5, 1)", ""},
      {"Copy('abcdef', 3)", "cdef"},
      {"Copy('a' + #$D83D#$DE00 + 'b', 2, 1)", ""},  // never half a surrogate pair
      {"Copy('a' + #$D83D#$DE00 + 'b', 2, 2)", "\xF0\x9F\x98\x80"},
      {"Pos('в', 'Привет')", 4},
      {"Pos('z', 'abc')", 0},
      {"Pos('b', #$D83D#$DE00 + 'b')", 3},
      {"Length('Привет')", 6},
      {"Length(#$D83D#$DE00)", 2},
      {"Length(123)", 3},
      {"Trim('  a b  ')", "a b"},
      {"UpperCase('straße')", "STRASSE"},
      {"UpperCase('привет')", "ПРИВЕТ"},
      {"LowerCase('ПРИВЕТ Ё')", "привет ё"},
      {"NameCase('иванов-петров иван')", "Иванов-Петров Иван"},
      {"NameCase('JOHN o''neil')", "John O'Neil"},
      {"CompareText('abc', 'ABC')", 0},
      {"CompareText('a', 'B')", -1},
      {"CompareText('Ё', 'ё')", 0},
      {"Chr(65) + Chr(1103)", "Aя"},
      {"Ord('A')", 65},
      {"Ord('я')", 1103},
      {"Round(2.5)", 2},
      {"Round(3.5)", 4},
      {"Round(-2.5)", -2},
      {"Round(2.6)", 3},
      {"Trunc(-2.7)", -2},
      {"Int(2.7)", 2},
      {"Frac(2.75)", 0.75},
      {"Abs(-3)", 3},
      {"Sqrt(16)", 4},
      {"Min(3, 2)", 2},
      {"Max(3, 2)", 3},
      {"Max(<N>, Page)", 5},  // a system variable, so not an aggregate over a band
      {"Now()", kNow},
      {"Date()", at(2024, 3, 15)},
      {"Time()", DateTime{at(2024, 3, 15, 10, 30).days - at(2024, 3, 15).days}},
      {"DayOf(<D>)", 15},
      {"MonthOf(<D>)", 3},
      {"YearOf(<D>)", 2024},
      {"YearOf('01.02.2023')", 2023},
      {"IncMonth(EncodeDate(2024, 1, 31), 1)", at(2024, 2, 29)},
      {"IncMonth(<D>, -3)", at(2023, 12, 15, 10, 30)},
      {"IncMonth(<D>)", at(2024, 4, 15, 10, 30)},
      {"DayOfWeek(EncodeDate(2024, 3, 17))", 1},  // Sunday
      {"DayOfWeek(<D>)", 6},
      {"EncodeDate(2024, 2, 29)", at(2024, 2, 29)},
      {"ValidInt('12')", true},
      {"ValidInt('1.2')", false},
      {"ValidFloat('1.2')", true},
      {"ValidFloat('1,2')", false},
      {"ValidDate('29.02.2024')", true},
      {"ValidDate('30.02.2024')", false},
      {"SumToStr(1234.56)", "Одна тысяча двести тридцать четыре рубля 56 копеек"},
      {"uppercase('a') + INTTOSTR(1)", "A1"},  // names without regard to case
  });
  expectErrors({
      {"StrToInt('4x')", "'4x' is not a valid integer value (column 1)"},
      {"StrToFloat('x')", "'x' is not a valid floating point value (column 1)"},
      {"StrToDate('31.02.2024')", "'31.02.2024' is not a valid date (column 1)"},
      {"Chr(-1)", "Chr: -1 is not a character code (column 1)"},
      {"Ord('')", "Ord of an empty text (column 1)"},
      {"Sqrt(-1)", "Sqrt of a negative number (column 1)"},
      {"1 + Round(1e300)", "Number is outside the integer range (column 5)"},
      {"EncodeDate(2024, 2, 30)", "EncodeDate: no such date: year 2024, month 2, day 30 (column 1)"},
      {"DayOf(1e9)", "Date is out of range (column 1)"},
      {"IncMonth(EncodeDate(9999, 12, 1))", "IncMonth: the date leaves the years 1 to 9999 (column 1)"},
  });
  FakeContext ctx;
  const auto formatError = std::get<std::string>(run("Format('%d', [2.5])", ctx));  // the rest is DisplayFormat's
  EXPECT_EQ(formatError.substr(0, 12), "Format \"%d\":") << formatError;
}

TEST(Expression, FunctionsUseTheContextsDecimalSeparator) {
  FakeContext ctx;
  ctx.decimalSeparator = ',';
  EXPECT_EQ(std::get<Value>(run("FormatFloat('0.00', 2.5)", ctx)), Value("2,50"));
  EXPECT_EQ(std::get<Value>(run("StrToFloat('2,5') + 'x'", ctx)), Value("2,5x"));
}

TEST(Expression, AggregatesGoToTheContext) {
  struct Case {
    const char* expression;
    AggregateKind kind;
    const char* band;
    int flags;
    bool hasOperand;
  } cases[] = {
      {"SUM(<fDataSet.\"AMOUNT\">, MasterData1)", AggregateKind::Sum, "MasterData1", 0, true},
      {"Avg(<N>, 'MasterData1', 2)", AggregateKind::Avg, "MasterData1", 2, true},
      {"SUM(<N>)", AggregateKind::Sum, "", 0, true},
      {"MIN(<N>)", AggregateKind::Min, "", 0, true},
      {"Max(<N>, MasterData1, 1)", AggregateKind::Max, "MasterData1", 1, true},
      {"COUNT(MasterData1, 3)", AggregateKind::Count, "MasterData1", 3, false},
      {"COUNT()", AggregateKind::Count, "", 0, false},
  };
  for (const Case& c : cases) {
    ParseResult parsed = parseExpression(c.expression);
    ASSERT_TRUE(parsed.ok()) << c.expression << ": " << parsed.error.describe();
    FakeContext ctx;
    EXPECT_EQ(evaluate(*parsed.expr, ctx), Value(100)) << c.expression;
    ASSERT_EQ(ctx.aggregates.size(), 1u) << c.expression;
    const Expr& node = *ctx.aggregates[0];
    EXPECT_EQ(node.aggregate, c.kind) << c.expression;
    EXPECT_EQ(node.band, c.band) << c.expression;
    EXPECT_EQ(node.flags, c.flags) << c.expression;
    EXPECT_EQ(node.operands.size(), c.hasOperand ? 1u : 0u) << c.expression;
  }

  ParseResult parsed = parseExpression("IIF(SUM(<N>, B) > 0, COUNT(B) + Min(1, 2), 0)");
  ASSERT_TRUE(parsed.ok());
  std::vector<const Expr*> found;
  collectAggregates(*parsed.expr, found);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]->aggregate, AggregateKind::Sum);
  EXPECT_EQ(found[1]->aggregate, AggregateKind::Count);

  expectErrors({
      {"SUM(1, 2)", "Expected the name of a data band (column 8)"},
      {"SUM(<N>, B, 4)", "Aggregate flags must be 0, 1, 2 or 3 (column 13)"},
      {"SUM(<N>, B, <N>)", "Aggregate flags must be 0, 1, 2 or 3 (column 13)"},
      {"SUM(SUM(<N>))", "An aggregate cannot contain another aggregate (column 5)"},
      {"SUM()", "SUM takes an expression, a band and flags: SUM(Expr[, Band[, Flags]]) (column 1)"},
      {"COUNT(B, 1, 2)", "COUNT takes a band and flags: COUNT(Band[, Flags]) (column 1)"},
  });
}

TEST(Expression, LimitsOnDepthLengthStepsAndText) {
  auto nested = [](const std::string& open, int n, const std::string& inner, const std::string& close) {
    std::string s;
    for (int i = 0; i < n; ++i) s += open;
    s += inner;
    for (int i = 0; i < n; ++i) s += close;
    return s;
  };
  const std::string tooDeep = "Expression is nested too deeply (more than 100 levels)";
  FakeContext ctx;
  EXPECT_EQ(std::get<Value>(run(nested("(", 90, "1", ")"), ctx)), Value(1));
  EXPECT_EQ(std::get<std::string>(run(nested("(", 150, "1", ")"), ctx)), tooDeep + " (column 101)");
  EXPECT_EQ(std::get<std::string>(run(nested("Abs(", 150, "1", ")"), ctx)).substr(0, tooDeep.size()), tooDeep);
  EXPECT_EQ(std::get<std::string>(run(nested("not ", 200, "True", ""), ctx)).substr(0, tooDeep.size()), tooDeep);
  EXPECT_EQ(std::get<std::string>(run(nested("-", 200, "1", ""), ctx)).substr(0, tooDeep.size()), tooDeep);

  // A long chain of one level stays flat: no depth limit, no deep recursion.
  std::string sum = "1";
  for (int i = 1; i < 5000; ++i) sum += "+1";
  EXPECT_EQ(std::get<Value>(run(sum, ctx)), Value(5000));

  const std::string huge = "'" + std::string(70000, 'x') + "'";
  EXPECT_EQ(std::get<std::string>(run(huge, ctx)), "Expression is longer than 65536 bytes (column 1)");

  EvalLimits limits;
  limits.maxSteps = 50;
  EXPECT_EQ(std::get<std::string>(run(sum, ctx, limits)), "Expression takes more than 50 steps (column 99)");
  limits = {};
  limits.maxTextBytes = 10;
  EXPECT_EQ(std::get<std::string>(run("'abcdef' + 'ghijk'", ctx, limits)), "Text is longer than 10 bytes (column 10)");
  EXPECT_EQ(std::get<std::string>(run("UpperCase('abcdefghijk')", ctx, limits)), "Text is longer than 10 bytes (column 1)");
}

// Every character of valid expressions replaced, dropped or cut after: a clean error or a value.
TEST(Expression, CorruptedExpressionsFailCleanly) {
  const std::vector<std::string> valid = {
      "IIF(<fDataSet.\"AMOUNT\"> > 1000, 'big'#13#10'x', Format('%2.2f', [<N> / 3]))",
      "SUM(<fDataSet.\"AMOUNT\">, MasterData1, 3) + Copy('Привет', 2, 3) + Page#",
      "(<N> in [1..3, $FF]) and not (1.5e3 <= Round(-2.5)) or (5 shl 2 <> 7 mod 3)",
      "FormatDateTime('dd.mm.yyyy', IncMonth(StrToDate('31.01.2024'), 1)) + NameCase('ab cd')",
  };
  const std::string replacements = std::string("()[]<>'\"#$.,9ae -+*/=") + '\0' + "\xFF\xD0\x80";
  std::size_t values = 0, errors = 0;
  auto check = [&](const std::string& text) {
    FakeContext ctx;
    ParseResult parsed = parseExpression(text);
    if (!parsed.ok()) {
      EXPECT_GE(parsed.error.column, 1) << text;
      EXPECT_FALSE(parsed.error.message.empty()) << text;
      ++errors;
      return;
    }
    try {
      evaluate(*parsed.expr, ctx);
      ++values;
    } catch (const EvalError& e) {
      EXPECT_FALSE(std::string(e.what()).empty()) << text;
      ++errors;
    }
  };
  for (const std::string& text : valid) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      for (char r : replacements) {
        std::string corrupted = text;
        corrupted[i] = r;
        check(corrupted);
      }
      check(text.substr(0, i) + text.substr(i + 1));
      check(text.substr(0, i));
    }
  }
  EXPECT_GT(values, 0u);
  EXPECT_GT(errors, 0u);
}

}  // namespace
}  // namespace ostrel::engine
