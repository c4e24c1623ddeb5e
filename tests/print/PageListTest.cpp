#include "print/PageList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::print {
namespace {

struct Case {
  std::string text;
  int pageCount;
  bool reverse;
  std::vector<int> pages;  // 0-based, as selected
};

TEST(PageList, SelectsPagesInOrderOnce) {
  const std::vector<Case> cases = {
      {"", 3, false, {0, 1, 2}},
      {"", 3, true, {2, 1, 0}},
      {"2", 3, false, {1}},
      {"1-3,5", 6, false, {0, 1, 2, 4}},
      {"1-3,5", 6, true, {4, 2, 1, 0}},
      {"5,1-2", 6, false, {0, 1, 4}},       // printed in page order
      {"1-3,2-4", 6, false, {0, 1, 2, 3}},  // each page once
      {"4-", 6, false, {3, 4, 5}},
      {"-2", 6, false, {0, 1}},
      {"2-9", 3, false, {1, 2}},  // past the end: left out
      {"7", 3, false, {}},
      {"", 0, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\" of " + std::to_string(c.pageCount));
    const std::optional<PageList> list = PageList::parse(c.text);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->select(c.pageCount, c.reverse), c.pages);
  }
}

TEST(PageList, RefusesWhatIsNotAPageList) {
  for (const char* text : {"0", "3-2", ",", "1,", ",1", "1,,2", "-", "a", "1-2-3", "1 ,2", " 1", "1.5", "+1",
                           "-0", "99999999999"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(PageList::parse(text));
  }
}

}  // namespace
}  // namespace ostrel::print
