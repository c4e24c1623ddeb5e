// The report's display formats as spreadsheet number formats.
#include "export/CellFormats.h"

#include <gtest/gtest.h>

namespace ostrel::exports {
namespace {

using engine::ValueKind;

TEST(CellFormats, DisplayFormatsBecomeExcelCodes) {
  const struct {
    ValueKind kind;
    double value;
    const char* format;  // 'n' or 'd' and the format text, as the layout keeps it
    CellType type;
    const char* excel;
  } cases[] = {
      {ValueKind::Number, 1.5, "", CellType::Number, "General"},
      {ValueKind::Number, 1.5, "n%2.2n", CellType::Number, "#,##0.00"},
      {ValueKind::Number, 1.5, "n%2.2f", CellType::Number, "0.00"},
      {ValueKind::Number, 1.5, "n%2,2f", CellType::Number, "0.00"},
      {ValueKind::Number, 3, "n%d шт.", CellType::Number, "0\" шт.\""},
      {ValueKind::Number, 1.5, "n#,##0.00 'руб.'", CellType::Number, "#,##0.00\" руб.\""},
      {ValueKind::Number, 1.5, "n0.0##", CellType::Number, "0.0##"},
      {ValueKind::Number, 1.5, "n%s of %d", CellType::Text, ""},  // two values: not one number
      {ValueKind::Number, 1, "bНет,Да", CellType::Text, ""},
      {ValueKind::DateTime, 46082, "ddd.mm.yyyy", CellType::Date, "dd.mm.yyyy"},
      {ValueKind::DateTime, 46082.5, "", CellType::Date, "dd.mm.yyyy hh:mm:ss"},
      {ValueKind::DateTime, 46082.5, "ddd mmmm yyyy hh:nn", CellType::Date, "dd mmmm yyyy hh:mm"},
      {ValueKind::Number, 46082, "ddd/mm/yy", CellType::Date, "dd.mm.yy"},
      {ValueKind::DateTime, 46082, "n%2.2f", CellType::Date, "dd.mm.yyyy"},  // the report shows the date
      {ValueKind::DateTime, 10, "ddd.mm.yyyy", CellType::Text, ""},          // before March 1900
      {ValueKind::Text, 0, "", CellType::Text, ""},
      // Read as the report shows them: "t" is the time, "a/p" the half of the day.
      {ValueKind::DateTime, 46082.5, "ddd.mm.yyyy t", CellType::Date, "dd.mm.yyyy hh:mm"},
      {ValueKind::DateTime, 46082.5, "dh:nn a/p", CellType::Date, "h:mm AM/PM"},
      {ValueKind::Number, 1.5, "n'Итого: '#,##0.0", CellType::Number, "\"Итого: \"#,##0.0"},
      // As many decimals as the text shows (18 at most), however many the format asks for.
      {ValueKind::Number, 1.5, "n%.25f", CellType::Number, "0.000000000000000000"},
      {ValueKind::Number, 1.5, "n%.99999999999999999999f", CellType::Number, "0.000000000000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    engine::PreparedText text;
    text.lines.push_back({"shown", 0, 0, 0, 0, 0});
    text.valueKind = c.kind;
    text.value = c.value;
    text.restyle().valueFormat = engine::parseValueFormat(c.format);
    const CellFormat f = cellFormat(text);
    EXPECT_EQ(f.type, c.type);
    EXPECT_EQ(f.excel, c.excel);
  }
  engine::PreparedText hidden;  // HideZeros or SuppressRepeated left nothing to show
  hidden.valueKind = ValueKind::Number;
  EXPECT_EQ(cellFormat(hidden).type, CellType::Text);
}

}  // namespace
}  // namespace ostrel::exports
