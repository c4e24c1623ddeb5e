#include "reports/Usysdatautils.h"

#include "platform/DateTime.h"
#include "platform/MemTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel {
namespace {

using Row = std::vector<CellValue>;
using Rows = std::vector<Row>;

const CellValue kNull{};

CellValue text(std::string s) { return CellValue{std::move(s)}; }

std::string repeat(std::string_view piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

// An open table with the given columns and rows.
void fill(MemTable& t, const std::vector<FieldDef>& defs, const Rows& rows) {
  for (const auto& d : defs) t.addField(d);
  t.open();
  for (const auto& row : rows) {
    t.append();
    for (std::size_t c = 0; c < row.size(); ++c) t.setValue(static_cast<int>(c), row[c]);
    t.post();
  }
}

Rows rowsOf(const MemTable& t) {
  Rows rows;
  for (std::int64_t r = 0; r < t.recordCount(); ++r) {
    rows.emplace_back();
    for (int c = 0; c < t.fieldCount(); ++c) rows.back().push_back(t.value(r, c));
  }
  return rows;
}

std::vector<double> numbersOf(const MemTable& t, int col) {
  std::vector<double> v;
  for (std::int64_t r = 0; r < t.recordCount(); ++r) v.push_back(t.isNull(r, col) ? -999 : t.number(r, col));
  return v;
}

const DateTime kDay{45000.5};  // a date with a time of day

// ID number, NAME text (no width limit), D date; nulls in every column.
void fillSource(MemTable& src) {
  // One character beyond the BMP (two UTF-16 units) and 600 two-byte Cyrillic letters.
  fill(src, {{"ID", FieldType::Number, 0, {}}, {"NAME", FieldType::Text, 0, {}}, {"D", FieldType::DateTime, 0, {}}},
       {{1.0, text("a"), kDay}, {2.0, kNull, kNull}, {kNull, text("😀" + repeat("я", 600)), DateTime{1.0}}});
}

// ---- copying every row ----------------------------------------------------------------------

TEST(SysDataUtilsTest, CopyIntoAnEmptyTableThenAppendAgain) {
  MemTable src, trgt;
  fillSource(src);
  src.last();

  TsysDataUtils::SetMDbyDS(src, trgt, false, 500);
  ASSERT_EQ(trgt.fieldCount(), 3);
  EXPECT_EQ(trgt.fieldDef(0).name, "ID");
  EXPECT_EQ(trgt.fieldDef(0).type, FieldType::Number);
  EXPECT_EQ(trgt.fieldDef(1).name, "NAME");
  EXPECT_EQ(trgt.fieldDef(1).type, FieldType::Text);
  EXPECT_EQ(trgt.fieldDef(1).width, 500);
  EXPECT_EQ(trgt.fieldDef(2).name, "D");
  EXPECT_EQ(trgt.fieldDef(2).type, FieldType::DateTime);
  // 500 UTF-16 units: the emoji takes two, so 498 letters remain.
  const Rows once = {{1.0, text("a"), kDay}, {2.0, kNull, kNull}, {kNull, text("😀" + repeat("я", 498)), DateTime{1.0}}};
  EXPECT_EQ(rowsOf(trgt), once);
  EXPECT_EQ(trgt.recNo(), 0);
  EXPECT_FALSE(src.controlsDisabled());
  EXPECT_FALSE(trgt.controlsDisabled());

  trgt.last();
  TsysDataUtils::SetMDbyDS(src, trgt, true, 500);
  Rows twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(rowsOf(trgt), twice);
  EXPECT_EQ(trgt.recNo(), 0);
  EXPECT_FALSE(trgt.controlsDisabled());
}

TEST(SysDataUtilsTest, AppendingSkipsFieldsTheTargetLacks) {
  MemTable src, trgt;
  fillSource(src);
  fill(trgt, {{"EXTRA", FieldType::Text, 10, {}}, {"id", FieldType::Number, 0, {}}}, {{text("old"), 9.0}});

  TsysDataUtils::SetMDbyDS(src, trgt, true, 500);
  ASSERT_EQ(trgt.fieldCount(), 2);  // NAME and D were not added
  const Rows expected = {{text("old"), 9.0}, {kNull, 1.0}, {kNull, 2.0}, {kNull, kNull}};
  EXPECT_EQ(rowsOf(trgt), expected);
  EXPECT_EQ(trgt.recNo(), 0);
}

// ---- copying a run of rows ------------------------------------------------------------------

TEST(SysDataUtilsTest, CopyFromTheCurrentRowUpToCount) {
  struct Case {
    int count;
    std::vector<double> ids;
  };
  const Case cases[] = {{2, {3, 4}}, {1, {3}}, {0, {3, 4, 5}}, {-1, {3, 4, 5}}, {10, {3, 4, 5}}};
  for (const auto& c : cases) {
    SCOPED_TRACE("count " + std::to_string(c.count));
    MemTable src, trgt;
    fill(src, {{"ID", FieldType::Number, 0, {}}, {"NAME", FieldType::Text, 3, {}}},
         {{1.0, text("r1")}, {2.0, text("r2")}, {3.0, text("r3")}, {4.0, kNull}, {5.0, text("r5")}});
    src.moveTo(2);

    TsysDataUtils::SetMDbyDS(src, trgt, c.count, false);
    ASSERT_EQ(trgt.fieldCount(), 2);
    EXPECT_EQ(trgt.fieldDef(1).width, TsysDataUtils::kDefaultTextWidth);
    EXPECT_EQ(numbersOf(trgt, 0), c.ids);
    EXPECT_EQ(trgt.value(0, 1), text("r3"));
    EXPECT_EQ(trgt.recNo(), 0);
    EXPECT_FALSE(src.controlsDisabled());
    EXPECT_FALSE(trgt.controlsDisabled());
  }
}

TEST(SysDataUtilsTest, CopyingARunNeedsEverySourceField) {
  MemTable src, trgt;
  fill(src, {{"ID", FieldType::Number, 0, {}}, {"NAME", FieldType::Text, 3, {}}}, {{1.0, text("r1")}});
  fill(trgt, {{"ID", FieldType::Number, 0, {}}}, {});
  src.first();
  EXPECT_THROW(TsysDataUtils::SetMDbyDS(src, trgt, 0, true), MemTableError);
  EXPECT_EQ(trgt.recordCount(), 0);
}

TEST(SysDataUtilsTest, StructureOnly) {
  MemTable src, trgt;
  fillSource(src);
  TsysDataUtils::SetStructureMDbyDS(src, trgt);
  ASSERT_EQ(trgt.fieldCount(), 3);
  EXPECT_EQ(trgt.fieldDef(1).width, TsysDataUtils::kDefaultTextWidth);
  EXPECT_EQ(trgt.fieldDef(2).type, FieldType::DateTime);
  EXPECT_TRUE(trgt.active());
  EXPECT_EQ(trgt.recordCount(), 0);
  EXPECT_EQ(src.recordCount(), 3);
}

// ---- positioning ----------------------------------------------------------------------------

TEST(SysDataUtilsTest, SetPos) {
  struct Case {
    int index;
    bool found;
    std::int64_t recNo;
  };
  // Starting on row 1 shows whether a miss moves the table.
  const Case cases[] = {{30, true, 2}, {10, true, 0}, {20, true, 1}, {99, false, 1}, {0, false, 1}, {-10, false, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE("index " + std::to_string(c.index));
    MemTable t;
    fill(t, {{"ID", FieldType::Number, 0, {}}}, {{10.0}, {20.0}, {30.0}});
    t.moveTo(1);
    EXPECT_EQ(TsysDataUtils::SetPos(&t, "ID", c.index), c.found);
    EXPECT_EQ(t.recNo(), c.recNo);
  }

  MemTable empty;
  fill(empty, {{"ID", FieldType::Number, 0, {}}}, {});
  EXPECT_FALSE(TsysDataUtils::SetPos(&empty, "ID", 10));
  EXPECT_FALSE(TsysDataUtils::SetPos(nullptr, "ID", 10));
}

// ---- statistics fills -----------------------------------------------------------------------

TEST(SysDataUtilsTest, FillBandStatWritesIntoTheFirstColumnOfTheBand) {
  MemTable md, stat;
  fill(md,
       {{"DOC_ID", FieldType::Number, 0, {}},
        {"BAND_NAME1", FieldType::Text, 10, {}},
        {"BAND_NAME2", FieldType::Text, 10, {}},
        {"OUT_VALUE", FieldType::Number, 0, {}}},
       {{100.0, text("1"), kNull, 7.0},
        {100.0, text("1"), text("2"), 8.0},
        {999.0, text("1"), kNull, 5.0},  // no such ID_NOM
        {200.0, text("1"), kNull, 9.0}});
  // The blank-padded origin comes first so that a trimming comparison would pick it.
  fill(stat,
       {{"ID_NOM", FieldType::Number, 0, {}},
        {"PADDED", FieldType::Number, 0, "B1 "},
        {"FIRST", FieldType::Number, 0, "B1"},
        {"SECOND", FieldType::Number, 0, "B1"},
        {"B12", FieldType::Number, 0, "B12"}},
       {{100.0}, {200.0}, {300.0}});

  TsysDataUtils::FillBandStat(md, stat, "B");
  const Rows expected = {{100.0, kNull, 7.0, kNull, 8.0}, {200.0, kNull, 9.0, kNull, kNull}, {300.0, kNull, kNull, kNull, kNull}};
  EXPECT_EQ(rowsOf(stat), expected);
}

TEST(SysDataUtilsTest, UpdateColumnCopiesOnlyPositiveValues) {
  for (const char* targetName : {"", "W"}) {
    SCOPED_TRACE(std::string("target '") + targetName + "'");
    const std::string column = *targetName ? targetName : "V";
    MemTable src, md;
    fill(src, {{"V", FieldType::Number, 0, {}}}, {{5.0}, {0.5}, {0.0}, {-3.0}, {kNull}});
    fill(md, {{"K", FieldType::Text, 5, {}}, {column, FieldType::Number, 0, {}}},
         {{text("a"), 1.0}, {text("b"), 1.0}, {text("c"), 1.0}, {text("d"), 1.0}, {text("e"), 1.0}});

    TsysDataUtils::updateColumn(src, md, "V", targetName);
    EXPECT_EQ(numbersOf(md, 1), (std::vector<double>{5, 0.5, 1, 1, 1}));
  }
}

}  // namespace
}  // namespace ostrel
