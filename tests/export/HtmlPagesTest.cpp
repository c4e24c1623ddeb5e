// HTML pages collected and written on several threads give the document one thread gives.
#include "ExportFixture.h"
#include "export/HtmlExporter.h"
#include "export/HtmlStyles.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::exports {
namespace {

using namespace engine;

// Classes of a page's boxes, collected on their own and merged in page order, are numbered as
// collecting every page in one styles numbers them: boxes, fonts, frames, fills and pictures.
TEST(HtmlStyles, MergedPagesNumberClassesAsOnePass) {
  const auto png = std::make_shared<ImageData>(ImageData{ImageFormat::Png, test::pngBytes(2, 2)});
  const auto red = std::make_shared<ImageData>(ImageData{ImageFormat::Png, test::pngBytes(2, 2, true)});
  const auto frame = [](unsigned sides, double width, Color color) {
    Border b;
    b.sides = sides;
    b.left = b.right = b.top = b.bottom = Stroke{width, color, LineStyle::Solid};
    return b;
  };
  struct Use {
    double left;
    FontSpec font;
    Border border;
    std::optional<Color> fill;
    const ImageData* image;
  };
  FontSpec bold;
  bold.bold = true;
  FontSpec big;
  big.sizePt = 14;
  FontSpec italic;
  italic.italic = true;
  const Color blue = Color::rgb(0, 0, 255);
  // Pages whose first uses interleave: what one page meets first, another met long before.
  const std::vector<std::vector<Use>> pages = {
      {{10, {}, frame(15, 0.5, {}), std::nullopt, nullptr}, {20, bold, frame(0, 0, {}), blue, nullptr}},
      {{20, bold, frame(0, 0, {}), blue, png.get()}, {30, big, frame(3, 1, blue), Color::rgb(1, 2, 3), red.get()},
       {10, {}, frame(15, 0.5, {}), std::nullopt, nullptr}, {60, italic, frame(15, 2, blue), Color::rgb(9, 9, 9), nullptr}},
      {},
      {{40, {}, frame(3, 1, blue), std::nullopt, png.get()}, {30, big, frame(3, 1, blue), Color::rgb(1, 2, 3), nullptr},
       {50, bold, frame(15, 0.5, {}), blue, red.get()}, {60, italic, frame(15, 2, blue), Color::rgb(9, 9, 9), nullptr}},
  };
  const auto add = [](HtmlStyles& styles, const Use& u) {
    HtmlBoxClass c;
    c.left = toCents(u.left), c.width = 100, c.height = 200;
    c.frame = styles.frame(u.border);
    c.fill = styles.fill(u.fill);
    c.font = styles.font(u.font);
    if (u.image) styles.image(*u.image);
    return styles.box(c);
  };
  HtmlStyles whole, merged;
  for (const auto& page : pages) {
    HtmlStyles part;
    std::vector<std::uint32_t> inWhole, inPart;
    for (const Use& u : page) {
      inWhole.push_back(add(whole, u));
      inPart.push_back(add(part, u));
    }
    const std::vector<std::uint32_t> numbers = merged.merge(part);
    for (std::size_t i = 0; i < page.size(); ++i) EXPECT_EQ(numbers[inPart[i]], inWhole[i]);
  }
  std::string wholeRules, mergedRules;
  whole.appendRules(wholeRules);
  merged.appendRules(mergedRules);
  EXPECT_EQ(mergedRules, wholeRules);
  EXPECT_EQ(merged.imageClass(*red), 1);
  EXPECT_EQ(merged.imageClass(ImageData{}), -1);
}

// A report of many pages whose looks change from page to page (new fonts, frames, fills and
// pictures turning up late, texts placed line by line, lines and shapes): the same document
// with one worker or several, for the whole report and for a range of its pages.
PreparedReport manyPages() {
  PreparedReport r;
  r.title = "Отчёт";
  const auto logo = std::make_shared<ImageData>(ImageData{ImageFormat::Png, test::pngBytes(3, 2)});
  const auto stamp = std::make_shared<ImageData>(ImageData{ImageFormat::Png, test::pngBytes(2, 3, true)});
  for (int p = 0; p < 40; ++p) {
    PreparedPage page;
    page.width = 793.7, page.height = 1122.5;
    for (int row = 0; row < 12; ++row)
      for (int col = 0; col < 4; ++col) {
        PreparedText t;
        t.rect = {40.0 + 120 * col, 60.0 + 15 * row, 120, row % 5 == 4 ? 28.0 : 15.0};
        t.lines.push_back(TextLine{"ячейка " + std::to_string(p) + "." + std::to_string(row) + "<" + std::to_string(col) + ">",
                                   2, 1.2, 11, 11.5, 60});
        if (row % 5 == 4) t.lines.push_back(TextLine{"вторая", 2.0 + p % 3, 12.7, 22, 11.5, 40});
        Style& s = t.restyle();
        s.font.sizePt = 7 + (p / 7 + col) % 4;
        s.font.bold = (p + row) % 11 == 0;
        s.frame.sides = 15;
        s.frame.left = s.frame.right = s.frame.top = s.frame.bottom =
            Stroke{0.5 + (p % 9 == 8 ? 1 : 0), Color::rgb(0, 0, static_cast<std::uint8_t>(p / 10 * 60)), LineStyle::Solid};
        if (row == 0) s.fill = Color::rgb(static_cast<std::uint8_t>(200 + p % 13), 230, 250);
        page.items.push_back(t);
      }
    PreparedBox band;
    band.rect = {40, 40, 480, 18};
    band.restyle().fill = Color::rgb(static_cast<std::uint8_t>(p % 4 * 50), 0, 0);
    page.items.push_back(band);
    PreparedLine rule;
    rule.x1 = 40, rule.y1 = 300, rule.x2 = 520, rule.y2 = 300.0 + p % 2;
    rule.stroke = {1, {}, LineStyle::Dash};
    page.items.push_back(rule);
    if (p % 6 == 5) {
      PreparedImage image;
      image.rect = image.image = {600, 40, 60, 40};
      image.data = p % 12 == 11 ? stamp : logo;
      page.items.push_back(image);
    }
    r.pages.push_back(std::move(page));
  }
  return r;
}

TEST(HtmlExport, SameDocumentWithOneWorkerOrSeveral) {
  const PreparedReport report = manyPages();
  for (const auto& [firstPage, lastPage] : {std::pair{1, 0}, std::pair{9, 33}}) {
    SCOPED_TRACE("pages " + std::to_string(firstPage) + "-" + std::to_string(lastPage));
    HtmlOptions options;
    options.pageNavigation = true;
    options.firstPage = firstPage, options.lastPage = lastPage;
    options.workers = 1;
    std::ostringstream one;
    exportHtml(report, one, options);
    ASSERT_NE(one.str().find("id=\"page33\""), std::string::npos);
    ASSERT_NE(one.str().find("base64,"), std::string::npos);
    for (const std::size_t workers : {2u, 3u, 8u}) {
      options.workers = workers;
      std::ostringstream several;
      exportHtml(report, several, options);
      EXPECT_EQ(several.str(), one.str()) << workers << " workers";
    }
  }
}

}  // namespace
}  // namespace ostrel::exports
