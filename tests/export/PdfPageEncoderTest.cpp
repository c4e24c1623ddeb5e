// Pages as the PDF writer encodes them, read at the level of their content streams: numbers as
// written, lines of text the same wherever and however often they are shown, and each page
// naming every glyph it draws with the text the glyph stands for.
#include "export/pdf/PageEncoder.h"
#include "export/pdf/PdfSyntax.h"

#include <gtest/gtest.h>

#include <libdeflate.h>

#include <cmath>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel::exports {
namespace {

using namespace engine;

std::string inflated(const std::string& zlib) {
  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> d(libdeflate_alloc_decompressor(),
                                                                                 libdeflate_free_decompressor);
  std::string out(1 << 22, '\0');
  std::size_t size = 0;
  if (libdeflate_zlib_decompress(d.get(), zlib.data(), zlib.size(), out.data(), out.size(), &size) != LIBDEFLATE_SUCCESS)
    throw std::runtime_error("the content does not inflate");
  out.resize(size);
  return out;
}

TEST(PdfNumbers, ThousandthsRoundedHalfAwayFromZeroWithoutTrailingZeros) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "0"},           {12.5, "12.5"},         {-3, "-3"},        {0.125, "0.125"},
      {1.0625, "1.063"},  {-1.0625, "-1.063"},   {2.0005, "2.001"}, {0.0004, "0"},
      {-0.0004, "0"},     {99.9996, "100"},      {-0.5004, "-0.5"}, {1234567.891, "1234567.891"},
      {1e17, "1000000000000000"}, {-INFINITY, "-1000000000000000"}, {NAN, "0"},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(expected);
    std::string out;
    pdf::appendNumber(out, value);
    EXPECT_EQ(out, expected);
    pdf::NumberText table;
    char buffer[pdf::kNumberChars];
    for (int again = 0; again < 2; ++again) EXPECT_EQ(std::string(buffer, table.write(buffer, value)), expected);
  }
}

// The table of written values holds far fewer values than a page uses: values that share a
// place in it, asked for in turn, must each come out as themselves.
TEST(PdfNumbers, TheTableOfWrittenValuesGivesWhatWritingGives) {
  pdf::NumberText table;
  for (int round = 0; round < 3; ++round)
    for (int i = -5000; i < 5000; ++i) {
      const double value = i * 0.3751 + round * 1e-4;
      char direct[pdf::kNumberChars], cached[pdf::kNumberChars];
      const std::string expected(direct, pdf::writeNumber(direct, value));
      ASSERT_EQ(std::string(cached, table.write(cached, value)), expected) << value;
    }
}

PreparedText line(double x, double y, std::string text) {
  PreparedText t;
  t.rect = {x, y, 300, 20};
  t.restyle().font.family = "DejaVu Sans";
  t.lines.push_back(TextLine{std::move(text), 2, 1, 14, 17, 0});
  return t;
}

// The TJ arrays of a page, in order.
std::vector<std::string> arrays(const std::string& content) {
  std::vector<std::string> out;
  const std::regex tj("Tm(\\[[^\\]]*\\])TJ");
  for (auto it = std::sregex_iterator(content.begin(), content.end(), tj); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

std::map<std::string, int> glyphTexts(const pdf::EncodedPage& page) {
  std::map<std::string, int> texts;
  for (const auto& face : page.fonts)
    for (const auto& glyph : face.glyphs) ++texts[glyph.text];
  return texts;
}

// One encoder, as each encoding thread has, on page after page: a line shown first, again on
// the next page, then again at another place writes the same glyphs and adjustments each time
// (the first written glyph by glyph, the others from what was kept), and every page lists the
// glyphs it draws with their texts, also those an earlier page listed already.
TEST(PdfPageEncoder, ALineShownAgainIsWrittenTheSameAndEveryPageNamesItsGlyphs) {
  pdf::ImageSet images(false, true);
  pdf::PageEncoder encoder(images, pdf::EncoderOptions{});
  const std::string text = "office Wave 1,234.50 Счёт";  // a ligature, kerning, Cyrillic
  const auto page = [&](std::vector<PreparedItem> items) { return PreparedPage{793.7, 1122.5, std::move(items)}; };

  const pdf::EncodedPage first = encoder.encode(page({line(40, 40, text)}));
  const pdf::EncodedPage second = encoder.encode(page({line(40, 40, "Wave"), line(100.25, 80.5, text), line(7.125, 300, text)}));
  const pdf::EncodedPage third = encoder.encode(page({line(60, 90, text)}));

  const std::vector<std::string> one = arrays(inflated(first.content)), two = arrays(inflated(second.content)),
                                 three = arrays(inflated(third.content));
  ASSERT_EQ(one.size(), 1u);
  ASSERT_EQ(two.size(), 3u);
  ASSERT_EQ(three.size(), 1u);
  EXPECT_EQ(two[1], one[0]);
  EXPECT_EQ(two[2], one[0]);
  EXPECT_EQ(three[0], one[0]);

  for (const pdf::EncodedPage* p : {&first, &third}) {
    const std::map<std::string, int> texts = glyphTexts(*p);
    for (const char* piece : {"W", "a", "v", "e", "1", ",", "С", "ч", "ё", "т"}) EXPECT_EQ(texts.count(piece), 1u) << piece;
    std::size_t glyphs = 0;
    for (const auto& face : p->fonts) glyphs += face.glyphs.size();
    std::set<std::uint32_t> distinct;
    for (const auto& face : p->fonts)
      for (const auto& glyph : face.glyphs) distinct.insert(glyph.id);
    EXPECT_EQ(glyphs, distinct.size()) << "each glyph once per page";
  }
  // "Wave" on the second page is not a line seen before, but its glyphs were: listed again.
  EXPECT_EQ(glyphTexts(second), glyphTexts(first));
}

}  // namespace
}  // namespace ostrel::exports
