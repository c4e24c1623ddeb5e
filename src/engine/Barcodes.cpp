#include "engine/Barcodes.h"

#include "platform/Text.h"

#include <zint.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace ostrel::engine {
namespace {

enum class CheckDigit { Never, Optional, Ean };

struct BarType {
  std::string_view name;
  int symbology;
  CheckDigit check;
  std::size_t fullLength = 0;  // EAN/UPC: digits including the check digit
};

// The subset forms of Code 128 are encoded with automatic subset changes: the bars differ, the
// value read back is the same.
constexpr BarType kBarTypes[] = {
    {"bcCode128", BARCODE_CODE128, CheckDigit::Never},
    {"bcCode128A", BARCODE_CODE128, CheckDigit::Never},
    {"bcCode128B", BARCODE_CODE128, CheckDigit::Never},
    {"bcCode128C", BARCODE_CODE128, CheckDigit::Never},
    {"bcCodeEAN128", BARCODE_GS1_128, CheckDigit::Never},
    {"bcCodeEAN128A", BARCODE_GS1_128, CheckDigit::Never},
    {"bcCodeEAN128B", BARCODE_GS1_128, CheckDigit::Never},
    {"bcCodeEAN128C", BARCODE_GS1_128, CheckDigit::Never},
    {"bcCode39", BARCODE_CODE39, CheckDigit::Optional},
    {"bcCode39Extended", BARCODE_EXCODE39, CheckDigit::Optional},
    {"bcCode93", BARCODE_CODE93, CheckDigit::Never},
    {"bcCode93Extended", BARCODE_CODE93, CheckDigit::Never},
    {"bcCodeEAN13", BARCODE_EANX, CheckDigit::Ean, 13},
    {"bcCodeEAN8", BARCODE_EANX, CheckDigit::Ean, 8},
    {"bcCodeUPC_A", BARCODE_UPCA, CheckDigit::Ean, 12},
    {"bcCodeUPC_E0", BARCODE_UPCE, CheckDigit::Ean, 8},
    {"bcCode_2_5_interleaved", BARCODE_C25INTER, CheckDigit::Optional},
    {"bcCode_2_5_industrial", BARCODE_C25IND, CheckDigit::Optional},
    {"bcCode_2_5_matrix", BARCODE_C25STANDARD, CheckDigit::Optional},
    {"bcCodeCodabar", BARCODE_CODABAR, CheckDigit::Optional},
    {"bcCodeMSI", BARCODE_MSI_PLESSEY, CheckDigit::Never},
    {"bcCodePostNet", BARCODE_POSTNET, CheckDigit::Never},
    {"bcCodeQR", BARCODE_QRCODE, CheckDigit::Never},
    {"bcCodeDataMatrix", BARCODE_DATAMATRIX, CheckDigit::Never},
    {"bcCodePDF417", BARCODE_PDF417, CheckDigit::Never},
    {"bcCodeAztec", BARCODE_AZTEC, CheckDigit::Never},
};

const BarType* findBarType(std::string_view name) {
  for (const BarType& t : kBarTypes)
    if (equalsIgnoreCase(t.name, name)) return &t;
  return nullptr;
}

bool isMatrix(int symbology) {
  return symbology == BARCODE_QRCODE || symbology == BARCODE_DATAMATRIX || symbology == BARCODE_AZTEC;
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The printed layout of EAN-13, EAN-8 and UPC-A without add-on symbols.
void groupEanDigits(int symbology, BarcodeSymbol& s) {
  const std::string& t = s.readableText;
  if (!allDigits(t)) return;
  if (symbology == BARCODE_EANX && s.width == 95 && t.size() == 13) {
    s.textGroups = {{t.substr(0, 1), -7, -1}, {t.substr(1, 6), 3, 45}, {t.substr(7, 6), 50, 92}};
    s.longBars = {{0, 3}, {45, 50}, {92, 95}};
    s.leftSpace = 7;
  } else if (symbology == BARCODE_EANX && s.width == 67 && t.size() == 8) {
    s.textGroups = {{t.substr(0, 4), 3, 31}, {t.substr(4, 4), 36, 64}};
    s.longBars = {{0, 3}, {31, 36}, {64, 67}};
  } else if (symbology == BARCODE_UPCA && s.width == 95 && t.size() == 12) {
    s.textGroups = {{t.substr(0, 1), -7, -1}, {t.substr(1, 5), 10, 45}, {t.substr(6, 5), 50, 85}, {t.substr(11, 1), 96, 102}};
    s.longBars = {{0, 10}, {45, 50}, {85, 95}};  // the first and last digits' bars as well
    s.leftSpace = s.rightSpace = 7;
  }
}

struct SymbolDeleter {
  void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};

}  // namespace

bool isKnownBarType(std::string_view barType) { return findBarType(barType) != nullptr; }

BarcodeResult encodeBarcode(std::string_view barType, std::string_view value, bool calcCheckSum) {
  BarcodeResult result;
  const BarType* type = findBarType(barType);
  if (!type) {
    result.error = "bar type " + std::string(barType) + " is not drawn";
    return result;
  }
  if (value.empty()) {
    result.error = "nothing to encode";
    return result;
  }
  std::string data(value);
  if (type->check == CheckDigit::Ean) {
    // Shorter values would come out as add-on symbols, a different code.
    if (!allDigits(data) || (data.size() != type->fullLength && data.size() + 1 != type->fullLength)) {
      result.error = "needs " + std::to_string(type->fullLength - 1) + " or " + std::to_string(type->fullLength) +
                     " digits";
      return result;
    }
    if (calcCheckSum && data.size() == type->fullLength) data.pop_back();  // the encoder computes it again
  }
  std::unique_ptr<zint_symbol, SymbolDeleter> symbol(ZBarcode_Create());
  if (!symbol) {
    result.error = "out of memory";
    return result;
  }
  symbol->symbology = type->symbology;
  symbol->input_mode = UNICODE_MODE;
  if (type->symbology == BARCODE_GS1_128)
    symbol->input_mode = GS1_MODE | (data.find('(') != std::string::npos ? GS1PARENS_MODE : 0);
  if (type->check == CheckDigit::Optional && calcCheckSum) symbol->option_2 = 1;
  const int rc = ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char*>(data.data()),
                                 static_cast<int>(data.size()));
  if (rc >= ZINT_ERROR) {
    result.error = symbol->errtxt;
    return result;
  }
  BarcodeSymbol out;
  out.width = symbol->width;
  out.matrix = isMatrix(type->symbology);
  out.readableText = reinterpret_cast<const char*>(symbol->text);
  for (int r = 0; r < symbol->rows; ++r) {
    std::vector<bool> row(static_cast<std::size_t>(symbol->width));
    for (int c = 0; c < symbol->width; ++c) row[static_cast<std::size_t>(c)] = (symbol->encoded_data[r][c >> 3] >> (c & 7)) & 1;
    out.rows.push_back(std::move(row));
  }
  // Some linear codes leave the readable text to the caller: it is the value itself.
  if (out.readableText.empty() && !out.matrix) out.readableText = data;
  // Code 39's start and stop characters are not part of the value people read.
  std::string& readable = out.readableText;
  if (readable.size() >= 2 && readable.front() == '*' && readable.back() == '*') readable = readable.substr(1, readable.size() - 2);
  groupEanDigits(type->symbology, out);
  result.symbol = std::move(out);
  return result;
}

namespace {

// Places boxes given along the code (u across the bars, v down them) on the page.
class Placement {
 public:
  Placement(const Rect& rect, double rotation) : rect_(rect) {
    const long turns = std::lround(rotation / 90.0);
    quarter_ = static_cast<int>(((turns % 4) + 4) % 4);
  }
  bool sideways() const { return quarter_ % 2 == 1; }
  double length() const { return sideways() ? rect_.h : rect_.w; }
  double depth() const { return sideways() ? rect_.w : rect_.h; }
  double degrees() const { return quarter_ * 90.0; }

  Rect place(double u, double v, double du, double dv) const {
    switch (quarter_) {
      case 1: return {rect_.x + v, rect_.y + rect_.h - u - du, dv, du};
      case 2: return {rect_.x + rect_.w - u - du, rect_.y + rect_.h - v - dv, du, dv};
      case 3: return {rect_.x + rect_.w - v - dv, rect_.y + u, dv, du};
      default: return {rect_.x + u, rect_.y + v, du, dv};
    }
  }

 private:
  Rect rect_;
  int quarter_ = 0;
};

}  // namespace

void drawBarcode(const BarcodeSymbol& symbol, const BarcodeLook& look, TextMeasurer& measurer,
                 std::vector<PreparedItem>& items) {
  if (symbol.width <= 0 || symbol.rows.empty()) return;
  const Placement at(look.rect, look.rotation);
  const double length = at.length(), depth = at.depth();
  double textHeight = 0;
  FontMetrics metrics;
  const bool withText = look.showText && !symbol.matrix && !symbol.readableText.empty();
  if (withText) {
    metrics = measurer.metrics(look.font);
    textHeight = std::min(metrics.height(), depth / 2);
  }
  const auto rows = static_cast<double>(symbol.rows.size());
  const int span = symbol.leftSpace + symbol.width + symbol.rightSpace;
  double moduleW = length / span, moduleH = (depth - textHeight) / rows;
  double u0 = symbol.leftSpace * moduleW, v0 = 0;
  if (symbol.matrix) {
    moduleW = moduleH = std::min(moduleW, moduleH);
    u0 = (length - moduleW * symbol.width) / 2;
    v0 = (depth - moduleH * rows) / 2;
  }
  Style barStyle;
  barStyle.fill = look.barColor;
  const StyleRef bars = std::make_shared<Style>(std::move(barStyle));  // one for all the bars
  for (std::size_t r = 0; r < symbol.rows.size(); ++r) {
    const std::vector<bool>& row = symbol.rows[r];
    for (std::size_t c = 0; c < row.size();) {
      if (!row[c]) {
        ++c;
        continue;
      }
      const auto isLong = [&](std::size_t m) {
        return withText && std::any_of(symbol.longBars.begin(), symbol.longBars.end(), [&](const auto& range) {
                 return static_cast<int>(m) >= range.first && static_cast<int>(m) < range.second;
               });
      };
      const bool reaching = isLong(c);
      std::size_t end = c;
      while (end < row.size() && row[end] && isLong(end) == reaching) ++end;  // one box per run of dark modules
      const double h = moduleH + (reaching ? textHeight / 2 : 0);
      const Rect box = at.place(u0 + c * moduleW, v0 + r * moduleH, (end - c) * moduleW, h);
      PreparedBox bar;
      bar.rect = box;
      bar.setStyle(bars);
      items.emplace_back(std::in_place_type<PreparedBox>, std::move(bar));
      c = end;
    }
  }
  if (!withText) return;
  PreparedText text;
  text.rect = at.place(0, depth - textHeight, length, textHeight);
  Style& style = text.restyle();
  style.name = look.name;
  style.font = look.font;
  style.hAlign = HAlign::Center;
  style.rotation = at.degrees();
  style.clipped = false;
  // Sideways text is laid out in a box of swapped sides about the same centre.
  const double dx = (text.rect.w - length) / 2, dy = (text.rect.h - textHeight) / 2;
  const auto addLine = [&](const std::string& piece, double centre) {
    TextLine line;
    line.text = piece;
    line.width = measurer.width(line.text, look.font);
    line.x = dx + centre - line.width / 2;
    line.top = dy;
    line.baseline = dy + metrics.ascent;
    line.height = metrics.height();
    text.lines.push_back(std::move(line));
  };
  if (symbol.textGroups.empty()) addLine(symbol.readableText, length / 2);
  for (const BarcodeSymbol::TextGroup& g : symbol.textGroups) addLine(g.text, u0 + (g.from + g.to) / 2 * moduleW);
  items.emplace_back(std::in_place_type<PreparedText>, std::move(text));
}

}  // namespace ostrel::engine
