// The HTML export as a real browser lays it out: page boxes and lines of text must land where
// the prepared pages put them.
#include "export/HtmlExporter.h"
#include "support/RequireTool.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace ostrel::exports {
namespace {

using namespace engine;

using test::runCommand;

PreparedReport twoPages() {
  PreparedReport r;
  r.title = "Проверка";
  for (int p = 0; p < 2; ++p) {
    PreparedPage page;
    page.width = 793.7;
    page.height = 1122.5;
    for (int i = 0; i < 3; ++i) {
      PreparedText t;
      t.rect = {37.8 + 100 * i, 40.5 + 50 * i + 10 * p, 300, 40};
      t.restyle().font.family = "Arial";
      t.restyle().font.sizePt = 10 + i;
      t.lines.push_back(TextLine{"Строка " + std::to_string(p) + "." + std::to_string(i), 2.0 + i, 1, 14, 16, 80});
      t.lines.push_back(TextLine{"<вторая & строка " + std::to_string(i) + ">", 2, 18, 31, 16, 90});
      page.items.push_back(std::move(t));
    }
    r.pages.push_back(std::move(page));
  }
  return r;
}

// The positions the browser gives every page and line, relative to their page, as JSON.
constexpr const char* kProbe = R"(<script>
const out = [];
document.querySelectorAll('.page').forEach((page, p) => {
  const box = page.getBoundingClientRect();
  out.push({page: p, w: box.width, h: box.height});
  page.querySelectorAll('span.l').forEach(s => {
    const r = s.getBoundingClientRect();
    out.push({page: p, text: s.textContent, x: r.left - box.left, y: r.top - box.top});
  });
});
const pre = document.createElement('pre');
pre.id = 'probe';
pre.textContent = JSON.stringify(out);
document.body.appendChild(pre);
</script>)";

TEST(HtmlInBrowser, PagesAndLinesLandWherePrepared) {
  OSTREL_REQUIRE_TOOL("chromium");
  const PreparedReport report = twoPages();
  std::ostringstream html;
  exportHtml(report, html);
  std::string doc = html.str();
  doc.insert(doc.rfind("</body>"), kProbe);

  const auto dir = std::filesystem::temp_directory_path() / ("ostrel-browser-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "report.html";
  std::ofstream(file, std::ios::binary) << doc;
  // "timeout": a browser that hangs fails the test instead of holding it up.
  const std::string dom =
      runCommand("timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-background-networking "
          "--disable-component-update --disable-sync --no-first-run --user-data-dir='" + (dir / "profile").string() +
          "' --virtual-time-budget=2000 --dump-dom 'file://" + file.string() + "' 2>/dev/null");
  std::filesystem::remove_all(dir);

  const auto start = dom.find("<pre id=\"probe\">");
  ASSERT_NE(start, std::string::npos) << dom.substr(0, 500);
  const auto end = dom.find("</pre>", start);
  std::string json = dom.substr(start + 16, end - start - 16);
  // --dump-dom escapes markup characters in text.
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}})
    for (auto at = json.find(from); at != std::string::npos; at = json.find(from, at)) json.replace(at, from.size(), to);
  const auto probe = boost::json::parse(json).as_array();

  std::size_t lines = 0;
  for (const auto& v : probe) {
    const auto& o = v.as_object();
    const auto& page = report.pages[static_cast<std::size_t>(o.at("page").as_int64())];
    if (!o.contains("text")) {
      EXPECT_NEAR(o.at("w").to_number<double>(), page.width, 0.6);
      EXPECT_NEAR(o.at("h").to_number<double>(), page.height, 0.6);
      continue;
    }
    bool found = false;
    for (const auto& item : page.items) {
      const auto& t = std::get<PreparedText>(item);
      for (const auto& l : t.lines) {
        if (l.text != o.at("text").as_string()) continue;
        found = true;
        ++lines;
        EXPECT_NEAR(o.at("x").to_number<double>(), t.rect.x + l.x, 0.6) << l.text;
        EXPECT_NEAR(o.at("y").to_number<double>(), t.rect.y + l.top, 0.6) << l.text;
      }
    }
    EXPECT_TRUE(found) << o.at("text").as_string();
  }
  EXPECT_EQ(lines, 12u);
}

}  // namespace
}  // namespace ostrel::exports
