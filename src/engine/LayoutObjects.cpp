// A band's objects: resolved with the script's changes, measured, drawn; texts filled in later; subreports.
#include "engine/LayoutBuilder.h"

namespace ostrel::engine::layout {

// A plan is made once per object address and cached until applied() or asMemo erases it.
// waitsForPageCount can be true only when page counts are filled at the end.
MemoPlan& Builder::memoPlan(const Object& object, const MemoView& memo) {
  auto it = memoTemplates_.find(&object);
  if (it == memoTemplates_.end()) {
    it = memoTemplates_.emplace(&object, planMemo(object, memo, locale_, parseLimits_)).first;
    it->second.waitsForPageCount = pageCountAtEnd_ && namesPageCount(memo);
  }
  return it->second;
}

// `from` limits filling to texts registered from that index on. ctx_.page is switched to each
// text's own page while its text is measured, then restored. Only a PreparedText at the front of
// the result replaces the waiting text.
void Builder::fillDeferred(DeferredTexts::When when, std::size_t from) {
  const int page = ctx_.page;
  // Texts waiting for the page count are filled in last, once every page is laid out.
  if (when == DeferredTexts::AtPageCount && deferred_.waiting(when) > from)
    ctx_.totalPages = static_cast<int>(out_.pages.size());
  deferred_.fill(when, from, out_.pages, [&](const Object& object, int onPage, const Rect& box) -> std::optional<PreparedText> {
    ctx_.page = onPage;
    MemoLayout m = measureMemo(object, *object.memo());
    std::vector<PreparedItem> filled;
    placeMemo(object, m, box, filled);
    if (filled.empty() || !std::holds_alternative<PreparedText>(filled.front())) return std::nullopt;
    return std::get<PreparedText>(std::move(filled.front()));
  });
  ctx_.page = page;
  // Filling may have made more pages final, so they are offered to the caller.
  if (!out_.pages.empty()) handOverPages(out_.pages.size() - 1);
}

// Pages before firstWaitingPage have no texts still waiting. The callback runs only when that
// number grows, and never in the counting pass.
void Builder::handOverPages(std::size_t laidOut) {
  if (counting_ || !in_.pagesFinished) return;
  const std::size_t final = deferred_.firstWaitingPage(laidOut, in_.pagesFinished.lateTexts);
  if (final <= handedOver_) return;
  handedOver_ = final;
  in_.pagesFinished(out_, final);
}

RenderedBand Builder::render(const Band& band) {
  RenderedBand r;
  r.band = &band;
  // In the counting pass, a band that cannot change size and is not inside band columns or a
  // subreport reuses its stored height without laying out objects.
  if (counting_ && !band.stretched && !band.allowSplit && !subreports_.holds(band) && bandColumnsOpen_ == 0) {
    r.height = state_.height(band);
    return r;
  }
  // rendering_ is what the script's senderOf uses to find this band's objects.
  rendering_ = &band;
  return layOutBand(band, objectsOf(band), *this, measurer_, countsOnly(band) ? BandUse::CountItems : BandUse::Items);
}

bool Builder::countsOnly(const Band& band) const {
  // Counting items alone is not enough when objects can split or produce their own content, so
  // those bands are fully laid out.
  if (!counting_ || band.allowSplit || subreports_.printing() || subreports_.holds(band)) return false;
  for (const Object& object : band.objects)
    if (object.kind == ObjectKind::Subreport || object.kind == ObjectKind::CrossTab || object.kind == ObjectKind::Rich)
      return false;
  return true;
}

const Object* Builder::resolve(const Object& designed) {
  // beforePrint fires before the visibility check, so the handler can hide the object for this
  // print.
  if (script_ && !designed.events.beforePrint.empty())
    script_->fire(designed.events.beforePrint, script_->senderOf(*page_, *rendering_, designed));
  if (!state_.visible(designed) || !designed.printable) return nullptr;
  resolved_ = &designed;  // measure() comes next for a memo (BandRenderer)
  return &asMemo(applied(designed));
}

const Object& Builder::applied(const Object& designed) {
  const Object& o = state_.apply(designed);
  // When the script has refreshed the object, every cache keyed on its address is dropped so the
  // change shows.
  if (state_.takeRefreshed(o)) {
    memoTemplates_.erase(&o);
    linkTemplates_.erase(&o);
    richMemos_.erase(&o);
  }
  return o;
}

MemoLayout Builder::measure(const Object& memo) {
  // Without an afterData handler the memo is measured directly. Otherwise the object is resolved
  // again after the handler runs, because the handler may change it. changedObject is null when
  // that leaves it hidden or not printable.
  if (!script_ || memo.events.afterData.empty() || !resolved_) return measureMemo(memo, *memo.memo());
  // After the text is evaluated, before it is measured: the handler reads the text and value
  // and may replace the text; what it changes of the object shows in this print.
  RenderResult rendered = evaluateMemo(memo, memoPlan(memo, *memo.memo()));
  script_->fireAfterData(memo.events.afterData, script_->senderOf(*page_, *rendering_, *resolved_), rendered.text,
                         rendered.lastValue);
  const Object& again = asMemo(applied(*resolved_));
  MemoLayout m = measureEvaluated(again, *again.memo(), memoPlan(again, *again.memo()), std::move(rendered));
  m.changedObject = state_.visible(*resolved_) && again.printable ? &again : nullptr;
  return m;
}

void Builder::draw(const Object& object, const Rect& rect, std::vector<PreparedItem>& items) {
  switch (object.kind) {
    case ObjectKind::Line:
    case ObjectKind::Shape:
      drawPlainObject(object, rect, styles(), items);
      return;
    case ObjectKind::Picture:
      renderPicture(object, rect, items);
      return;
    case ObjectKind::CheckBox:
      addFramedBox(object, rect, items);
      if (object.checkBox()) drawCheckMark(rect, *object.checkBox(), checkBoxState(object), items);
      return;
    case ObjectKind::BarCode:
      addFramedBox(object, rect, items);
      if (object.barCode()) renderBarCode(object, rect, items);
      return;
    case ObjectKind::Rich:
      richPrints_.draw(object, rect, richExpressions(object), items);
      return;
    case ObjectKind::CrossTab:
      drawCutting(object, rect, items);
      return;
    default:
      log_.addOnce("Object " + object.name + " (" + object.className + ") is drawn as its frame only");
      drawPlainObject(object, rect, styles(), items);
      return;
  }
}

const SubreportOutput& Builder::printSubreport(const Band& band, const Object& subreport) {
  // The data tree and the start of this subreport's reprint list are swapped in, then restored
  // afterwards, so outer headers are not reprinted inside the subreport.
  return subreports_.print(band, subreport, flow_, [&](const BandTree& tree) {
    const BandTree* outer = std::exchange(dataTree_, &tree);
    const std::size_t outerReprints = std::exchange(subreportReprints_, reprint_.size());
    if (tree.reportTitle) printBand(*tree.reportTitle);
    for (const DataNode& master : tree.masters) printData(master);
    if (tree.reportSummary) printBand(*tree.reportSummary);
    dataTree_ = outer;
    subreportReprints_ = outerReprints;
  });
}

void Builder::placeInSubreport(RenderedBand r, double x, double top) {
  const double height = r.height;
  // lastShown_ records each shown text, and columnStarted clears it.
  for (auto& [object, text] : r.shown) lastShown_[object] = std::move(text);
  subreports_.place(std::move(r), x, top, std::span(reprint_).subspan(subreportReprints_));
  flow_.placed(top, height);
}

}  // namespace ostrel::engine::layout
