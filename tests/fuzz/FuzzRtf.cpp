// Rich text stored in templates and data fields: read, its expressions filled in, laid out in a
// narrow box.
#include "engine/RichLayout.h"
#include "engine/RtfText.h"

#include <cstdint>
#include <string_view>

namespace {

// Widths that follow the text's length and size, so that lines break as they would.
class LengthMeasurer final : public ostrel::engine::TextMeasurer {
 public:
  double width(std::string_view text, const ostrel::engine::FontSpec& font) override {
    return static_cast<double>(text.size()) * font.sizePt * 0.6;
  }
  ostrel::engine::FontMetrics metrics(const ostrel::engine::FontSpec& font) override {
    return {font.sizePt, font.sizePt * 0.3};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::engine;
  const std::string_view rtf(reinterpret_cast<const char*>(data), size);
  (void)rtfToPlainText(rtf);
  const RtfReadResult read = readRtf(rtf);
  const RtfDocument filled = fillExpressions(read.document, [](const std::string& e) { return e + e; });
  LengthMeasurer measurer;
  StyleTable styles;
  (void)layOutRich(filled, 120, FontSpec(), "Rich", measurer, styles);
  return 0;
}
