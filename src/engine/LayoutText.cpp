// Memos: evaluated, styled and broken into lines, then placed.
#include "engine/LayoutBuilder.h"

namespace ostrel::engine::layout {

namespace {

// A memo whose box keeps its designed height whatever its text: the text only sets the height
// of a memo that stretches to it, and nothing else of a memo changes which items it leaves.
bool heightIgnoresText(const MemoView& memo) {
  return memo.stretchMode != StretchMode::ActualHeight && memo.highlights.empty() && !memo.suppressRepeated &&
         !memo.underlines && !memo.autoWidth && memo.processAt == ProcessAt::Default;
}

}  // namespace

MemoLayout Builder::measureMemo(const Object& object, const MemoView& memo) {
  if (rendering_ && heightIgnoresText(memo) && countsOnly(*rendering_)) {
    // The band's height and its number of items are all that is kept, which this memo gives
    // without its text: an empty text in its designed box.
    MemoLayout m;
    m.text.rect = {object.left, 0, object.width, object.height};
    m.naturalHeight = object.height;
    return m;
  }
  MemoPlan& plan = memoPlan(object, memo);
  return measureEvaluated(object, memo, plan, evaluateMemo(object, plan));
}

RenderResult Builder::evaluateMemo(const Object& object, const MemoPlan& plan) {
  return engine::render(plan.parts, ctx_, plan.formats, [&](const TextPart&, const std::string& message) {
    log_.addOnce(object.name + ": " + message);
  });
}

MemoLayout Builder::measureEvaluated(const Object& object, const MemoView& memo, MemoPlan& plan, RenderResult rendered) {
  MemoLayout m;
  PreparedText& text = m.text;
  text.rect = {object.left, 0, object.width, object.height};
  text.url = object.url;
  if ((memo.processAt != ProcessAt::Default || plan.waitsForPageCount) && !counting_)
    text.pending = deferred_.objectNumber(object);

  std::string value = std::move(rendered.text);
  const bool hiddenZero = memo.hideZeros && rendered.lastValue.isNumber() && rendered.lastValue.number() == 0;
  const bool typed =
      (rendered.lastValue.isNumber() || rendered.lastValue.isDateTime()) && !hiddenZero && plan.singleExpression;
  if (typed) {
    // Spreadsheets keep a lone number or date as a typed cell with its display format.
    text.valueKind = rendered.lastValue.isNumber() ? ValueKind::Number : ValueKind::DateTime;
    text.value = rendered.lastValue.isNumber() ? rendered.lastValue.number() : rendered.lastValue.dateTime().days;
  }
  // Most rows keep the memo's own look; HTML tags and highlights change a copy of it.
  std::optional<Style> changed;
  const auto restyled = [&]() -> Style& {
    if (!changed) {
      changed = plan.look;
      changed->valueFormat = typed ? plan.valueFormat : nullptr;
    }
    return *changed;
  };
  if (memo.allowHtmlTags) {
    HtmlText html = stripHtml(value);
    value = std::move(html.text);
    if (html.addStyle & FontStyle::Bold) restyled().font.bold = true;
    if (html.addStyle & FontStyle::Italic) restyled().font.italic = true;
    if (html.addStyle & FontStyle::Underline) restyled().font.underline = true;
    if (html.addStyle & FontStyle::StrikeOut) restyled().font.strikeout = true;
    if (html.color) restyled().font.color = *html.color;
    if (html.partial) log_.addOnce(object.name + ": HTML styles on part of a text are not drawn; the text is shown plain");
  }
  // The first highlight whose condition holds styles the memo.
  if (!memo.highlights.empty()) {
    ctx_.memoValue_ = rendered.lastValue;
    for (const Highlight& h : memo.highlights) {
      if (!truth(h.condition, object.name + ".Highlight")) continue;
      if (h.applyFont) restyled().font = fontSpec(h.font);
      if (h.applyFill) restyled().fill = fillColor(h.fill);
      if (h.applyFrame) restyled().frame = border(h.frame);
      m.hidden = !h.visible;
      break;
    }
    ctx_.memoValue_.reset();
  }
  if (memo.suppressRepeated) {
    auto last = lastShown_.find(&object);
    m.shown = value;
    if (last != lastShown_.end() && last->second == value) value.clear();
  }

  if (changed) {
    // Changed rows of one memo mostly look alike: comparing with the last one's style is
    // cheaper than looking the style up.
    if (!plan.lastStyle || !(*plan.lastStyle == *changed)) plan.lastStyle = styles().intern(*changed);
    text.setStyle(plan.lastStyle);
  } else {
    StyleRef& shared = typed ? plan.typedStyle : plan.plainStyle;
    if (!shared) shared = styles().intern(restyled());
    text.setStyle(shared);
  }
  breakMemo(m, std::move(value), memo, object.height, measurer_);
  return m;
}

void Builder::placeMemo(const Object& object, MemoLayout& m, const Rect& rect, std::vector<PreparedItem>& items) {
  engine::placeMemo(m, *object.memo(), rect, stroke(object.frame.line), measurer_, items);
}

}  // namespace ostrel::engine::layout
