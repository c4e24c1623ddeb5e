/*
 * Carries one rich-text object through take, measure and draw, each step keyed by the object's
 * address. take parks a document in taken_; measure removes it, lays it out and parks the block in
 * laidOut_; draw removes that block and places it. Each entry is used once, so every print must
 * take again. draw runs measure itself when no block waits.
 */
#include "engine/RichPrints.h"

#include "engine/BandRenderer.h"

#include <algorithm>

namespace ostrel::engine {

RichPrints::RichPrints(ReportLog& log, TextMeasurer& measurer, StyleTable& styles)
    : log_(log), measurer_(measurer), styles_(styles) {}

bool RichPrints::take(const Object& object, const std::optional<std::string>& fieldText, std::string& plain) {
  const RichView& view = *object.rich();
  if (fieldText) {
    plain = *fieldText;
    // Only text opening like an RTF document is parsed; anything else stays in plain as it is.
    if (!fieldText->starts_with("{\\rtf")) return false;  // plain text in the field
    RtfReadResult read = readRtf(*fieldText);
    if (read.error.empty()) {
      taken_[&object] = std::make_shared<const RtfDocument>(std::move(read.document));
      return true;
    }
    log_.addOnce("Rich text " + object.name + " is printed as plain text: " + read.error);
    // A failed read still returns what it read, so its text stands in for the raw RTF.
    plain = plainText(read.document);
    return false;
  }
  if (view.document) {
    taken_[&object] = view.document;
    return true;
  }
  if (!view.readError.empty()) log_.addOnce("Rich text " + object.name + " is printed as plain text: " + view.readError);
  return false;
}

double RichPrints::measure(const Object& object, const Evaluate& evaluate) {
  const RichView& view = *object.rich();
  const auto found = taken_.find(&object);
  // With nothing taken, the object keeps its template height. A second measure without a new take
  // lands here, because the entry is erased below.
  if (found == taken_.end()) return object.height;
  const std::shared_ptr<const RtfDocument> document = std::move(found->second);
  taken_.erase(found);
  // A template's document may show expressions; a field's is taken as it is.
  const RtfDocument filled = view.dataField.empty() ? fillExpressions(*document, evaluate) : RtfDocument();
  RichBlock& block = laidOut_[&object];
  // The text width leaves kRichGapX on each side and is at least 1 px, so a zero-width object
  // still lays out.
  block = layOutRich(view.dataField.empty() ? filled : *document, std::max(1.0, object.width - 2 * kRichGapX),
                     fontSpec(object.font), object.name, measurer_, styles_);
  if (block.cut) log_.addOnce("Rich text " + object.name + " is too long; its end is left out");
  for (const std::string& note : document->notes) log_.addOnce("Rich text " + object.name + ": " + note);
  return richObjectHeight(block, object, view.stretchMode);
}

void RichPrints::draw(const Object& object, const Rect& rect, const Evaluate& evaluate, std::vector<PreparedItem>& items) {
  if (!laidOut_.contains(&object)) measure(object, evaluate);
  const auto it = laidOut_.find(&object);
  // measure found nothing taken and left no block, so the object prints as a plain object.
  if (it == laidOut_.end()) return drawPlainObject(object, rect, styles_, items);
  placeRich(std::move(it->second), object, rect, styles_, items);
  laidOut_.erase(it);
}

}  // namespace ostrel::engine
