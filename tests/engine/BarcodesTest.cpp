// Barcode encodings checked against the published symbol tables, and the boxes that draw them.
#include "engine/Barcodes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::engine {
namespace {

std::string modules(const BarcodeSymbol& s, std::size_t row = 0) {
  std::string out;
  for (bool dark : s.rows.at(row)) out += dark ? '1' : '0';
  return out;
}

// Run lengths of a row, bars and spaces alternating, from the first bar.
std::vector<int> runs(const std::string& row) {
  std::vector<int> out;
  std::size_t i = row.find('1');
  while (i < row.size()) {
    std::size_t j = i;
    while (j < row.size() && row[j] == row[i]) ++j;
    out.push_back(static_cast<int>(j - i));
    i = j;
  }
  return out;
}

std::string widths(const std::vector<int>& r, std::size_t from, std::size_t count) {
  std::string out;
  for (std::size_t i = from; i < from + count && i < r.size(); ++i) out += std::to_string(r[i]);
  return out;
}

TEST(Barcodes, Ean13FollowsTheDigitTables) {
  // 4 selects the parities L G L L G G for the left half; the right half is all R codes.
  const std::string expected = std::string("101") + "0001101" + "0100111" + "0101111" + "0111101" + "0001001" +
                               "0110011" + "01010" + "1000010" + "1000010" + "1000010" + "1110100" + "1000010" +
                               "1100110" + "101";
  const BarcodeResult r = encodeBarcode("bcCodeEAN13", "4006381333931", false);
  ASSERT_TRUE(r.symbol) << r.error;
  EXPECT_EQ(modules(*r.symbol), expected);
  EXPECT_EQ(r.symbol->readableText, "4006381333931");
  EXPECT_FALSE(r.symbol->matrix);
}

// Code 128: 11 modules a symbol (bar, space, … widths), the stop 13; the check symbol is the
// start value plus each data value times its position, mod 103.
TEST(Barcodes, Code128PicksTheSubsetAndAppendsItsCheckSymbol) {
  struct Case {
    std::string value;
    std::string start;  // widths of the start symbol
    std::size_t dataSymbols;
    std::string check;  // widths of the check symbol
  };
  const Case cases[] = {
      // Start C (105) + 12, 34, 56, 78: (105 + 12 + 68 + 168 + 312) mod 103 = 47.
      {"12345678", "211232", 4, "133121"},
      // Start B (104) + A 33, B 34, C 35: (104 + 33 + 68 + 105) mod 103 = 1.
      {"ABC", "211214", 3, "222122"},
  };
  for (const Case& c : cases) {
    const BarcodeResult r = encodeBarcode("bcCode128", c.value, false);
    ASSERT_TRUE(r.symbol) << c.value << ": " << r.error;
    const std::string row = modules(*r.symbol);
    EXPECT_EQ(row.size(), (c.dataSymbols + 2) * 11 + 13) << c.value;
    const std::vector<int> w = runs(row);
    EXPECT_EQ(widths(w, 0, 6), c.start) << c.value;
    EXPECT_EQ(widths(w, (c.dataSymbols + 1) * 6, 6), c.check) << c.value;
    EXPECT_EQ(widths(w, (c.dataSymbols + 2) * 6, 7), "2331112") << c.value;
    EXPECT_EQ(r.symbol->readableText, c.value);
  }
}

TEST(Barcodes, CheckDigitsWhenTheTemplateAsksForThem) {
  struct Case {
    std::string type, value;
    bool calcCheckSum;
    std::string readable;
  };
  const Case cases[] = {
      {"bcCodeEAN13", "400638133393", false, "4006381333931"},  // a check digit is never optional here
      {"bcCodeEAN13", "4006381333930", true, "4006381333931"},  // a wrong one is recomputed
      {"bcCodeEAN8", "9638507", false, "96385074"},
      {"bcCodeUPC_A", "03600029145", false, "036000291452"},
      {"bcCode39", "CODE39", true, "CODE39W"},  // (12+24+13+14+3+9) mod 43 = 32: W
      {"bcCode39", "CODE39", false, "CODE39"},
      {"bcCode_2_5_interleaved", "1234567", true, "12345670"},
      {"bcCode_2_5_interleaved", "12345670", false, "12345670"},
  };
  for (const Case& c : cases) {
    const BarcodeResult r = encodeBarcode(c.type, c.value, c.calcCheckSum);
    ASSERT_TRUE(r.symbol) << c.type << " " << c.value << ": " << r.error;
    EXPECT_EQ(r.symbol->readableText, c.readable) << c.type << " " << c.value;
  }
}

TEST(Barcodes, ValuesTheCodeCannotHoldAreRejected) {
  struct Case {
    std::string type, value;
  };
  const Case cases[] = {
      {"bcCodeEAN13", "12AB"},           {"bcCodeEAN13", "4006381333930"},  // wrong check digit
      {"bcCodeEAN13", "123"},            // would be an add-on symbol
      {"bcCodeEAN8", "123456789"},       {"bcCode_2_5_interleaved", "12a4"},
      {"bcCode128", ""},                 {"bcCodeNoSuchCode", "1"},
  };
  for (const Case& c : cases) {
    const BarcodeResult r = encodeBarcode(c.type, c.value, false);
    EXPECT_FALSE(r.symbol) << c.type << " " << c.value;
    EXPECT_FALSE(r.error.empty()) << c.type << " " << c.value;
  }
}

TEST(Barcodes, QrCodeIsASquareMatrixWithFinderPatterns) {
  const BarcodeResult r = encodeBarcode("bcCodeQR", "hello", false);
  ASSERT_TRUE(r.symbol) << r.error;
  EXPECT_TRUE(r.symbol->matrix);
  ASSERT_EQ(r.symbol->rows.size(), 21u);  // version 1
  EXPECT_EQ(r.symbol->width, 21);
  EXPECT_EQ(modules(*r.symbol, 0).substr(0, 8), "11111110");
  EXPECT_EQ(modules(*r.symbol, 0).substr(13), "01111111");
}

class CountingMeasurer final : public TextMeasurer {
 public:
  double width(std::string_view text, const FontSpec&) override { return 7.0 * text.size(); }
  FontMetrics metrics(const FontSpec&) override { return {10, 4}; }
};

// The bars fill the box across, the text takes one line at the bottom; turned by 90 degrees the
// code runs up the box and the text stands at its right side.
TEST(Barcodes, BoxesFillTheObjectAndTurnWithIt) {
  const BarcodeResult r = encodeBarcode("bcCodeEAN13", "4006381333931", false);
  ASSERT_TRUE(r.symbol);
  CountingMeasurer measurer;
  struct Case {
    double rotation;
    Rect rect;
    Rect firstBar;  // the start guard's first bar
    Rect text;
  };
  // 7 modules for the first digit and 95 for the code: 2 px a module in 204 px. The guard bars
  // reach half-way into the text line.
  const Case cases[] = {
      {0, {10, 20, 204, 64}, {24, 20, 2, 57}, {10, 70, 204, 14}},
      {90, {10, 20, 64, 204}, {10, 208, 57, 2}, {60, 20, 14, 204}},
  };
  for (const Case& c : cases) {
    std::vector<PreparedItem> items;
    BarcodeLook look;
    look.rect = c.rect;
    look.rotation = c.rotation;
    look.name = "Code";
    drawBarcode(*r.symbol, look, measurer, items);
    ASSERT_EQ(items.size(), 31u);  // 30 bars and the text
    const auto& bar = std::get<PreparedBox>(items.front());
    EXPECT_NEAR(bar.rect.x, c.firstBar.x, 1e-9) << c.rotation;
    EXPECT_NEAR(bar.rect.y, c.firstBar.y, 1e-9) << c.rotation;
    EXPECT_NEAR(bar.rect.w, c.firstBar.w, 1e-9) << c.rotation;
    EXPECT_NEAR(bar.rect.h, c.firstBar.h, 1e-9) << c.rotation;
    double darkArea = 0;
    for (const auto& item : items)
      if (const auto* b = std::get_if<PreparedBox>(&item)) darkArea += b->rect.w * b->rect.h;
    EXPECT_NEAR(darkArea, 2 * (45 * 50 + 6 * 7), 1e-6) << c.rotation;  // 45 dark modules, 6 in guards
    const auto& text = std::get<PreparedText>(items.back());
    EXPECT_EQ(text.style().name, "Code");
    EXPECT_EQ(text.style().rotation, c.rotation);
    EXPECT_NEAR(text.rect.x, c.text.x, 1e-9);
    EXPECT_NEAR(text.rect.y, c.text.y, 1e-9);
    EXPECT_NEAR(text.rect.w, c.text.w, 1e-9);
    EXPECT_NEAR(text.rect.h, c.text.h, 1e-9);
    // The first digit left of the start guard, each half centred under its bars.
    ASSERT_EQ(text.lines.size(), 3u);
    const double dx = (text.rect.w - 204) / 2;
    const std::vector<std::pair<std::string, double>> pieces = {{"4", 6}, {"006381", 62}, {"333931", 156}};
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(text.lines[i].text, pieces[i].first);
      EXPECT_NEAR(text.lines[i].x - dx + text.lines[i].width / 2, pieces[i].second, 1e-9) << pieces[i].first;
    }
  }
}

}  // namespace
}  // namespace ostrel::engine
