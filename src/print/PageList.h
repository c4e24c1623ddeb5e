// The pages a print request asks for: "1-3,5".
//
//   list  := item ("," item)*
//   item  := N | N "-" | "-" M | N "-" M      (N, M: page numbers from 1, M >= N)
//
// Each item reads like a page range of an export; an open end runs to the last page.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace ostrel::print {

struct PageSpan {
  int first = 1;
  int last = 0;  // 0: to the last page
};

class PageList {
 public:
  // Every page.
  PageList() = default;
  // None when `text` is not a page list; an empty text is every page.
  static std::optional<PageList> parse(std::string_view text);

  // 0-based indices of the pages to print out of `pageCount`: ascending, each once, pages past
  // the end left out; last page first when `reverse`.
  std::vector<int> select(int pageCount, bool reverse) const;

  const std::vector<PageSpan>& spans() const { return spans_; }  // empty: every page

 private:
  std::vector<PageSpan> spans_;
};

}  // namespace ostrel::print
