#include "host/IniFile.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(IniFileTest, ReadsValuesAsWindowsProgramsDo) {
  struct Case {
    const char* what;
    const char* text;
    const char* expected;  // ServAddr in section Tavrin, "-" when absent
  };
  const Case cases[] = {
      {"plain", "[Tavrin]\nServAddr=a:1\n", "a:1"},
      {"quotes removed", "[Tavrin]\nServAddr=\"a:1\"\n", "a:1"},
      {"unmatched quote kept", "[Tavrin]\nServAddr=\"a:1\n", "\"a:1"},
      {"first key wins", "[Tavrin]\nServAddr=a:1\nservaddr=b:2\n", "a:1"},
      {"split at the first =", "[Tavrin]\nServAddr=a=b\n", "a=b"},
      {"empty value kept", "[Tavrin]\nServAddr=\n", ""},
      {"key before any section", "ServAddr=a:1\n[Tavrin]\n", "-"},
      {"other section", "[Tavrin]\n[Other]\nServAddr=a:1\n", "-"},
      {"unclosed section line ignored", "[Tavrin]\n[Other\nServAddr=a:1\n", "a:1"},
      {"comment lines", "[Tavrin]\n;ServAddr=a:1\n#ServAddr=b:2\n", "-"},
      {"no newline at the end", "[Tavrin]\nServAddr=a:1", "a:1"},
      {"Cyrillic section", "[Таврин]\nServAddr=a:1\n", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IniFile::parse(c.text).readString("Tavrin", "ServAddr", "-"), c.expected);
  }
  EXPECT_EQ(IniFile::parse("[Таврин]\nКлюч=да\n").readString("тАВРИН", "ключ", "-"), "да");
}

}  // namespace
}  // namespace ostrel
