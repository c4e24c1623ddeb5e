/*
 * Works out a memo's MemoPlan. A memo bound to a data field becomes one expression naming its data
 * set and field; with expressions off, its text is one literal part. The lone value takes its
 * expression's own format, else one built from the memo's DisplayFormat with an "n" or "d" prefix.
 * The memo's separators and display settings are laid over the build's locale, and the base style
 * comes from the object's font, fill, frame, alignment, rotation and clipping.
 */
#include "engine/MemoPlan.h"

#include "engine/BandRenderer.h"

namespace ostrel::engine {

namespace {

// The display format of a memo's lone value: its expression's own, else the memo's.
std::shared_ptr<const ValueFormat> typedValueFormat(const std::vector<TextPart>& parts, const MemoView& memo) {
  for (const TextPart& part : parts)
    if (part.isExpression && !part.format.empty()) return parseValueFormat(part.format);
  if (memo.displayFormat.kind == DisplayKind::Numeric) return parseValueFormat("n" + memo.displayFormat.formatStr);
  if (memo.displayFormat.kind == DisplayKind::DateTime) return parseValueFormat("d" + memo.displayFormat.formatStr);
  return nullptr;
}

}  // namespace

MemoPlan planMemo(const Object& object, const MemoView& memo, const FormatSettings& locale, const ParseLimits& limits) {
  MemoPlan plan;
  const Delimiters delimiters{memo.openDelimiter, memo.closeDelimiter};
  if (!memo.dataSetName.empty() && !memo.dataField.empty()) {
    // With [ and ] as delimiters, data set Customers and field Name give [Customers."Name"].
    plan.parts = splitText(delimiters.open + memo.dataSetName + ".\"" + memo.dataField + "\"" + delimiters.close, delimiters, limits);
  } else if (memo.allowExpressions) {
    plan.parts = splitText(memo.text(), delimiters, limits);
  } else {
    TextPart literal;
    literal.text = memo.text();
    plan.parts.push_back(std::move(literal));
  }
  plan.singleExpression = isLoneExpression(plan.parts);
  plan.valueFormat = typedValueFormat(plan.parts, memo);

  RenderFormats& formats = plan.formats;
  formats.settings = locale;
  // Only a separator's first character is used; an empty decimal separator falls back to the
  // locale's, and an empty thousands separator leaves the default.
  formats.number.decimalSeparator =
      memo.displayFormat.decimalSeparator.empty() ? locale.decimalSeparator : memo.displayFormat.decimalSeparator[0];
  if (!memo.displayFormat.thousandSeparator.empty()) formats.number.thousandSeparator = memo.displayFormat.thousandSeparator[0];
  formats.displayKind = memo.displayFormat.kind;
  formats.displayFormat = memo.displayFormat.formatStr;
  formats.hideZeros = memo.hideZeros;  // each zero in the text shows as nothing
  // Only highlights and a script's OnAfterData read the value of a text.
  formats.keepTextValue = !memo.highlights.empty() || !object.events.afterData.empty();

  Style& style = plan.look;
  style.name = object.name;
  style.font = fontSpec(object.font);
  style.fill = fillColor(object.fill);
  style.frame = border(object.frame);
  style.hAlign = memo.hAlign;
  style.vAlign = memo.vAlign;
  style.rotation = memo.rotation;
  style.clipped = memo.clipped;
  return plan;
}

}  // namespace ostrel::engine
