/*
 * Checks that request values set with setData stay data: the raw text keeps its quotes, lookups
 * ignore letter case, and dataText strips one enclosing pair of single quotes only when the text
 * both starts and ends with one, so a lone quote or a text that only opens with a quote comes back
 * unchanged.
 */
#include "engine/Variables.h"

#include <gtest/gtest.h>

namespace ostrel::engine {
namespace {

TEST(Variables, RequestValuesAreDataBetweenQuotes) {
  Variables v;
  v.setData("reportrun", "'tok'");
  v.setExpression("Title", "'Отчёт ' + <Period>");
  v.setData("NAME", "'O'Brien'); drop'");
  EXPECT_EQ(v.find("REPORTRUN")->value, "'tok'") << "kept as delivered";
  EXPECT_FALSE(v.find("title")->isData);
  EXPECT_EQ(Variables::dataText(v.find("name")->value), "O'Brien'); drop");
  struct Case {
    const char* raw;
    const char* text;
  } cases[] = {{"'12'", "12"}, {"''", ""}, {"'", "'"}, {"plain", "plain"}, {"'a", "'a"}};
  for (const auto& c : cases) EXPECT_EQ(Variables::dataText(c.raw), c.text) << c.raw;

  v.setData("Title", "'x'");  // the same name in other letters replaces, in place
  // Still three entries, since setting Title again replaced the expression entry at index 1.
  EXPECT_EQ(v.count(), 3);
  EXPECT_TRUE(v.items()[1].isData);
  EXPECT_EQ(v.find("missing"), nullptr);
}

}  // namespace
}  // namespace ostrel::engine
