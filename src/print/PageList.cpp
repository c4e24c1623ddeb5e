#include "print/PageList.h"

#include <algorithm>
#include <charconv>

namespace ostrel::print {
namespace {

constexpr int kHighestPage = 1000000;

// A page number from 1; an empty text is `empty`.
bool readPage(std::string_view text, int empty, int& out) {
  if (text.empty()) {
    out = empty;
    return true;
  }
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end && out >= 1 && out <= kHighestPage;
}

}  // namespace

std::optional<PageList> PageList::parse(std::string_view text) {
  PageList list;
  if (text.empty()) return list;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    PageSpan span;
    const std::size_t dash = item.find('-');
    if (item.empty() || item == "-") return std::nullopt;
    if (dash == std::string_view::npos) {
      if (!readPage(item, 0, span.first)) return std::nullopt;
      span.last = span.first;
    } else if (!readPage(item.substr(0, dash), 1, span.first) || !readPage(item.substr(dash + 1), 0, span.last) ||
               (span.last != 0 && span.last < span.first)) {
      return std::nullopt;
    }
    list.spans_.push_back(span);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return list;
}

std::vector<int> PageList::select(int pageCount, bool reverse) const {
  std::vector<bool> chosen(static_cast<std::size_t>(std::max(pageCount, 0)), spans_.empty());
  for (const PageSpan& span : spans_) {
    const int last = span.last == 0 ? pageCount : std::min(span.last, pageCount);
    for (int page = span.first; page <= last; ++page) chosen[static_cast<std::size_t>(page - 1)] = true;
  }
  std::vector<int> pages;
  for (int i = 0; i < pageCount; ++i)
    if (chosen[static_cast<std::size_t>(i)]) pages.push_back(i);
  if (reverse) std::reverse(pages.begin(), pages.end());
  return pages;
}

}  // namespace ostrel::print
