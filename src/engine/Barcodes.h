// Barcodes: encoding a value in the symbology a template names (through libzint) and drawing
// the symbol as filled boxes, so that every exporter shows the same bars.
#pragma once

#include "engine/PreparedPages.h"
#include "engine/TextMeasure.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::engine {

// An encoded symbol: rows of modules, true for a dark one.
struct BarcodeSymbol {
  std::vector<std::vector<bool>> rows;
  int width = 0;             // modules per row
  bool matrix = false;       // a 2D code: square modules, no text under it
  std::string readableText;  // the text shown under a linear code, check digits included
  // EAN and UPC print their digits in groups under the halves, the first (and for UPC-A the
  // last) beside the bars, and let the guard bars reach down between the groups.
  struct TextGroup {
    std::string text;
    double from = 0, to = 0;  // in modules from the first bar; negative: left of the bars
  };
  std::vector<TextGroup> textGroups;              // empty: the text centred under the code
  std::vector<std::pair<int, int>> longBars;      // module ranges [first, last) reaching down
  int leftSpace = 0, rightSpace = 0;              // modules beside the bars that the text takes
};

struct BarcodeResult {
  std::optional<BarcodeSymbol> symbol;
  std::string error;  // why the value could not be encoded, when it could not
};

// Encodes `value` as the bar type a template writes ("bcCode128", "bcCodeEAN13", "bcCodeQR" …).
// With `calcCheckSum`, codes whose check digit is optional get one, and EAN/UPC values given in
// full have their last digit recomputed.
BarcodeResult encodeBarcode(std::string_view barType, std::string_view value, bool calcCheckSum);

// Bar types encodeBarcode knows.
bool isKnownBarType(std::string_view barType);

struct BarcodeLook {
  Rect rect;             // the object's box on the page
  double rotation = 0;   // degrees, counter-clockwise; 0, 90, 180 or 270
  bool showText = true;  // the readable text under a linear code
  FontSpec font;
  Color barColor = kBlack;
  std::string name;  // of the template object, for the readable text
};

// The symbol's dark modules as boxes filling the object's box (the quiet zone is the object's
// own margin), and the readable text below them.
void drawBarcode(const BarcodeSymbol& symbol, const BarcodeLook& look, TextMeasurer& measurer,
                 std::vector<PreparedItem>& items);

}  // namespace ostrel::engine
