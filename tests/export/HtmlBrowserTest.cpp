// The HTML export as a real browser lays it out: page boxes, boxes and lines of text must land
// where the prepared pages put them, and frames, fonts and fills must reach the boxes through
// the shared classes.
#include "ExportFixture.h"
#include "engine/FontNames.h"
#include "engine/TextMeasure.h"
#include "export/HtmlExporter.h"
#include "support/RequireTool.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace ostrel::exports {
namespace {

using namespace engine;

using ostrel::test::runCommand;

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
      page.items.emplace_back(std::in_place_type<PreparedText>, std::move(t));
    }
    r.pages.push_back(std::move(page));
  }
  return r;
}

// Where the browser puts every page, every box (<p>) and every line of text, relative to the
// page, as JSON. A line is a run of a text node between line ends. What the browser shows of it
// is its glyphs' box, which sits in the line box a little off the middle, as the font's rounded
// ascent and descent have it: "mid" is the middle of the line box, found by setting a sample in
// a line box of the same font and height. "ox", "oy": the inner corner of the line's box, inside
// the border the browser drew.
constexpr const char* kProbe = R"(<script>
function glyphsOffMiddle(element) {
  const sample = document.createElement('span');
  sample.style.cssText = 'position:absolute;left:0;top:0;white-space:pre';
  sample.textContent = 'Hg';
  element.appendChild(sample);
  const line = sample.getBoundingClientRect(), range = document.createRange();
  range.selectNodeContents(sample);
  const glyphs = range.getBoundingClientRect();
  element.removeChild(sample);
  return (glyphs.top + glyphs.bottom) / 2 - (line.top + line.bottom) / 2;
}
const out = [];
document.querySelectorAll('.page').forEach((page, p) => {
  const box = page.getBoundingClientRect();
  out.push({page: p, w: box.width, h: box.height});
  page.querySelectorAll('p').forEach((e, i) => {
    const r = e.getBoundingClientRect(), s = getComputedStyle(e);
    out.push({page: p, box: i, x: r.left - box.left, y: r.top - box.top, w: r.width, h: r.height,
              border: [s.borderLeftWidth, s.borderTopStyle, s.borderBottomWidth, s.borderBottomStyle, s.borderBottomColor].join(' '),
              fill: s.backgroundColor, font: [s.fontFamily, s.fontSize, s.fontWeight, s.color].join(' ')});
  });
  const walk = document.createTreeWalker(page, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    const owner = n.parentElement.closest('p');
    if (!owner) continue;  // the blanks between boxes
    const s = getComputedStyle(owner), o = owner.getBoundingClientRect(), off = glyphsOffMiddle(n.parentElement);
    let start = 0;
    for (const line of n.data.split('\n')) {
      const range = document.createRange();
      range.setStart(n, start);
      range.setEnd(n, start + line.length);
      start += line.length + 1;
      const r = range.getBoundingClientRect();
      out.push({page: p, text: line, x: r.left - box.left, right: r.right - box.left, mid: (r.top + r.bottom) / 2 - off - box.top,
                ox: o.left - box.left + parseFloat(s.borderLeftWidth), oy: o.top - box.top + parseFloat(s.borderTopWidth)});
    }
  }
});
const pre = document.createElement('pre');
pre.id = 'probe';
pre.textContent = JSON.stringify(out);
document.body.appendChild(pre);
</script>)";

// The report as headless Chromium lays it out, through the probe above.
boost::json::array inBrowser(const PreparedReport& report) {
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
  if (start == std::string::npos) {
    ADD_FAILURE() << dom.substr(0, 500);
    return {};
  }
  const auto end = dom.find("</pre>", start);
  std::string json = dom.substr(start + 16, end - start - 16);
  // --dump-dom escapes markup characters in text.
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}})
    for (auto at = json.find(from); at != std::string::npos; at = json.find(from, at)) json.replace(at, from.size(), to);
  return boost::json::parse(json).as_array();
}

double num(const boost::json::object& o, const char* key) { return o.at(key).to_number<double>(); }

TEST(HtmlInBrowser, PagesAndLinesLandWherePrepared) {
  OSTREL_REQUIRE_TOOL("chromium");
  const PreparedReport report = twoPages();
  const auto probe = inBrowser(report);
  std::size_t lines = 0;
  for (const auto& v : probe) {
    const auto& o = v.as_object();
    const auto& page = report.pages[static_cast<std::size_t>(o.at("page").as_int64())];
    if (o.contains("box")) continue;
    if (!o.contains("text")) {
      EXPECT_NEAR(num(o, "w"), page.width, 0.6);
      EXPECT_NEAR(num(o, "h"), page.height, 0.6);
      continue;
    }
    // Texts without frames: lines start where prepared, from the text's own corner.
    for (const auto& item : page.items) {
      const auto& t = std::get<PreparedText>(item);
      for (const auto& l : t.lines) {
        if (l.text != o.at("text").as_string()) continue;
        ++lines;
        EXPECT_NEAR(num(o, "x"), t.rect.x + l.x, 0.6) << l.text;
        EXPECT_NEAR(num(o, "mid"), t.rect.y + l.top + l.height / 2, 0.6) << l.text;
      }
    }
  }
  EXPECT_EQ(lines, 12u);
}

// A table as report designers draw one: framed cells, a filled caption row, numbers aligned
// right, a centred title, a wrapped note, a line that starts left of its box, a rotated label. Widths are measured as the layout measures them.
PreparedReport table() {
  const auto measurer = makePangoMeasurer();
  FontSpec plain;
  plain.family = "DejaVu Sans";
  plain.sizePt = 7;
  FontSpec bold = plain;
  bold.bold = true;
  bold.color = Color::rgb(0x20, 0x40, 0x80);
  Border frame;
  frame.sides = 15;
  frame.left = frame.right = frame.top = frame.bottom = Stroke{0.5, Color::rgb(0, 0, 0), LineStyle::Solid};
  Border thick = frame;
  thick.bottom = Stroke{2, Color::rgb(0xc0, 0, 0), LineStyle::Dash};

  const double height = 10.86, pad = 2.67;
  const auto cell = [&](Rect r, const FontSpec& font, HAlign align, std::vector<std::string> texts) {
    PreparedText t;
    t.rect = r;
    t.restyle().font = font;
    t.restyle().hAlign = align;
    t.restyle().frame = frame;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const double width = measurer->width(texts[i], font);
      const double x = align == HAlign::Right ? r.w - pad - width : align == HAlign::Center ? (r.w - width) / 2 : pad;
      const double top = 1.33 + static_cast<double>(i) * height;
      t.lines.push_back(TextLine{texts[i], x, top, top + 8.5, height, width});
    }
    return t;
  };

  PreparedReport r;
  PreparedPage page;
  page.width = 793.7;
  page.height = 1122.5;
  PreparedText title = cell({45.35, 30, 702.67, 20}, bold, HAlign::Center, {"Заказы по клиентам / Orders"});
  title.restyle().frame = {};
  page.items.push_back(title);
  const double left[] = {45.35, 90.68, 225.35, 396.02};
  const double width[] = {45.33, 134.67, 171.34, 88};
  const HAlign align[] = {HAlign::Right, HAlign::Left, HAlign::Left, HAlign::Right};
  const std::vector<std::vector<std::string>> rows[] = {
      {{"№"}, {"Клиент"}, {"Примечание"}, {"Сумма"}},
      {{"100106"}, {"Acme 32 Ltd"}, {"Упаковка"}, {"14,387.40"}},
      {{"100125"}, {"Массив Динамик"}, {"Invoice net to friday", "repeat by phone", "ещё строка"}, {"51.96"}},
      {{"100157"}, {"Acme 33 Ltd"}, {}, {"330,748.60"}},
  };
  double y = 60;
  for (std::size_t row = 0; row < std::size(rows); ++row) {
    const double h = row == 2 ? 36.66 : 14;
    for (std::size_t c = 0; c < 4; ++c) {
      PreparedText t = cell({left[c], y, width[c], h}, row == 0 ? bold : plain, align[c], rows[row][c]);
      if (row == 0) t.restyle().fill = Color::rgb(0xdd, 0xee, 0xff);
      if (row == 3 && c == 3) t.restyle().frame = thick;
      page.items.push_back(t);
    }
    y += h;
  }
  // Wider than its box, aligned right: it starts left of the box and is cut there.
  page.items.push_back(cell({45.35, y + 20, 40, 14}, plain, HAlign::Right, {"a value too wide for it"}));
  PreparedBox band;
  band.rect = {45.35, y + 40, 300, 10};
  band.restyle().fill = Color::rgb(0xee, 0xee, 0xee);
  band.restyle().frame = frame;
  page.items.push_back(band);
  PreparedText turned = cell({500, y + 40, 14, 80}, plain, HAlign::Left, {"Повёрнуто"});
  turned.restyle().rotation = 90;
  turned.lines[0].x = (14 - 80) / 2.0 + 2;
  page.items.push_back(turned);
  r.pages.push_back(std::move(page));
  return r;
}

std::string css(const Color& c) {
  return "rgb(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

TEST(HtmlInBrowser, TableCellsKeepTheirFramesFontsFillsAndLines) {
  OSTREL_REQUIRE_TOOL("chromium");
  const PreparedReport report = table();
  const auto probe = inBrowser(report);
  ASSERT_FALSE(probe.empty());
  std::size_t boxes = 0, lines = 0;
  std::vector<const PreparedItem*> items;
  for (const auto& item : report.pages[0].items) items.push_back(&item);
  for (const auto& v : probe) {
    const auto& o = v.as_object();
    if (!o.contains("box")) continue;
    ++boxes;
    const PreparedItem& item = *items.at(static_cast<std::size_t>(o.at("box").as_int64()));
    const auto* t = std::get_if<PreparedText>(&item);
    const Rect r = t ? t->rect : std::get<PreparedBox>(item).rect;
    const Border& frame = t ? t->style().frame : std::get<PreparedBox>(item).style().frame;
    const auto& fill = t ? t->style().fill : std::get<PreparedBox>(item).style().fill;
    if (!t || t->style().rotation == 0) {
      EXPECT_NEAR(num(o, "x"), r.x, 0.6);
      EXPECT_NEAR(num(o, "y"), r.y, 0.6);
      EXPECT_NEAR(num(o, "w"), r.w, 0.6);
      EXPECT_NEAR(num(o, "h"), r.h, 0.6);
    } else {  // turned about its middle
      EXPECT_NEAR(num(o, "x") + num(o, "w") / 2, r.x + r.w / 2, 0.6);
      EXPECT_NEAR(num(o, "y") + num(o, "h") / 2, r.y + r.h / 2, 0.6);
      EXPECT_NEAR(num(o, "w"), r.h, 0.6);
    }
    const std::string border(o.at("border").as_string());
    if (!frame.sides) EXPECT_EQ(border.substr(0, 4), "0px ") << border;
    else if (frame.bottom.width == 2) EXPECT_EQ(border, "1px solid 2px dashed " + css(frame.bottom.color));
    else EXPECT_EQ(border, "1px solid 1px solid rgb(0, 0, 0)");  // a thin frame takes a whole pixel
    EXPECT_EQ(o.at("fill").as_string(), fill ? css(*fill) : "rgba(0, 0, 0, 0)");
    if (t && !t->lines.empty()) {
      EXPECT_EQ(o.at("font").as_string(), "\"DejaVu Sans\", sans-serif 9.33px " + std::string(t->style().font.bold ? "700 " : "400 ") +
                                              css(t->style().font.color));
    }
  }
  EXPECT_EQ(boxes, items.size());

  for (const auto& v : probe) {
    const auto& o = v.as_object();
    if (!o.contains("text") || o.at("text").as_string() == "Повёрнуто") continue;
    for (const auto* item : items) {
      const auto* t = std::get_if<PreparedText>(item);
      if (!t) continue;
      for (const auto& l : t->lines) {
        if (l.text != o.at("text").as_string()) continue;
        ++lines;
        EXPECT_NEAR(num(o, "x"), num(o, "ox") + l.x, 0.6) << l.text;
        EXPECT_NEAR(num(o, "mid"), num(o, "oy") + l.top + l.height / 2, 0.6) << l.text;
        // ... which is where the text's corner is, inside the border the browser drew.
        const double border = t->style().frame.sides ? 1 : 0;
        EXPECT_NEAR(num(o, "ox"), t->rect.x + border, 0.6) << l.text;
        EXPECT_NEAR(num(o, "oy"), t->rect.y + border, 0.6) << l.text;
      }
    }
  }
  EXPECT_EQ(lines, 19u);
}

// Fonts drawn by a stand-in: the browser, told the stand-in after the font's own name, draws
// each line about as wide as the layout measured it. About: the layout's glyph positions are
// whole pixels, the browser's are not, which here comes to 2% at most; DejaVu Sans, which the
// browser would otherwise take for Tahoma, Segoe UI or Calibri, is 10% to 25% wider.
TEST(HtmlInBrowser, StandInFontsKeepTheLayoutsWidths) {
  OSTREL_REQUIRE_TOOL("chromium");
  setFontSubstitutes({});
  const auto measurer = makePangoMeasurer();
  PreparedReport r;
  PreparedPage page;
  page.width = 793.7;
  page.height = 1122.5;
  const char* families[] = {"Calibri", "Cambria", "Tahoma", "Verdana", "Segoe UI", "MS Sans Serif"};
  double y = 40;
  for (const char* family : families) {
    PreparedText t;
    t.rect = {40, y, 700, 24};
    t.restyle().font.family = family;
    t.restyle().font.sizePt = 12;
    const std::string text = std::string("Quarterly figures, drawn in ") + family + " as measured";
    t.lines.push_back(TextLine{text, 2, 1, 17, 21, measurer->width(text, t.style().font)});
    page.items.push_back(std::move(t));
    y += 30;
  }
  r.pages.push_back(std::move(page));

  std::size_t lines = 0;
  for (const auto& v : inBrowser(r)) {
    const auto& o = v.as_object();
    if (!o.contains("text")) continue;
    for (const auto& item : r.pages[0].items) {
      const auto& t = std::get<PreparedText>(item);
      if (t.lines[0].text != o.at("text").as_string()) continue;
      ++lines;
      EXPECT_NEAR(num(o, "right") - num(o, "x"), t.lines[0].width, t.lines[0].width * 0.04) << t.lines[0].text;
    }
  }
  EXPECT_EQ(lines, std::size(families));
}

// A rich text's pieces land where the layout put them, pieces of several fonts on one line
// included, and the browser's glyphs of a piece end before the next piece begins: the faces it
// draws measure as the layout measured them.
TEST(HtmlInBrowser, RichTextPiecesLandWherePrepared) {
  OSTREL_REQUIRE_TOOL("chromium");
  test::ClauseReport clause;
  const PreparedReport& report = clause.report.prepared();
  std::vector<const PreparedText*> pieces;
  for (const auto& item : report.pages.at(0).items)
    if (const auto* t = std::get_if<PreparedText>(&item); t && t->style().name == "Clause") pieces.push_back(t);
  ASSERT_GT(pieces.size(), 20u);
  const auto probe = inBrowser(report);
  ASSERT_FALSE(probe.empty());
  std::map<const PreparedText*, std::pair<double, double>> drawn;  // left and right in the browser
  for (const auto& v : probe) {
    const auto& o = v.as_object();
    if (!o.contains("text")) continue;
    for (const PreparedText* t : pieces) {
      const TextLine& l = t->lines.at(0);
      if (l.text != o.at("text").as_string() || std::abs(num(o, "x") - (t->rect.x + l.x)) > 0.6 ||
          std::abs(num(o, "mid") - (t->rect.y + l.top + l.height / 2)) > 1.0)
        continue;
      drawn[t] = {num(o, "x"), num(o, "right")};
    }
  }
  EXPECT_EQ(drawn.size(), pieces.size());
  std::size_t neighbours = 0;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    const PreparedText *a = pieces[i], *b = pieces[i + 1];
    if (a->rect.y != b->rect.y || !drawn.contains(a) || !drawn.contains(b)) continue;
    ++neighbours;
    // Within what whole-pixel glyph positions and an italic's overhang come to (see below).
    EXPECT_LE(drawn[a].second, drawn[b].first + 0.5 + 0.03 * a->rect.w) << a->lines[0].text << " | " << b->lines[0].text;
  }
  EXPECT_GT(neighbours, 10u);
}

}  // namespace
}  // namespace ostrel::exports
