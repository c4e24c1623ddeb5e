// Printing a band at the cursor: breaking, splitting and placing it.
#include "engine/LayoutBuilder.h"

namespace ostrel::engine::layout {

void Builder::printBand(const Band& band, bool mayBreak, const std::function<void()>& beforePlace) {
  if (in_.limits.stop && in_.limits.stop->stopped()) throw BuildError("The build was stopped before its end");
  if (script_) script_->fire(band.events.beforePrint, &band);
  if (!state_.visible(band)) {
    if (beforePlace) beforePlace();
    return printChild(band, true);
  }
  if (state_.startsNewPage(band) && mayBreak && !flow_.atPageTop()) flow_.newPage();
  const bool keepChild = mayBreak && band.keepChild && childOf(band);
  if (keepChild) startKeep();
  const BuildState::CrossMark fed = state_.crossMark();  // a band laid out again adds its values again
  RenderedBand r = render(band);
  bool again = false;
  while (mayBreak && !splits(band, r) && !flow_.fits(r.height) && !flow_.atPageTop()) {
    flow_.breakFlow();
    again = true;
  }
  if (beforePlace) {
    beforePlace();
    again = again || aggregateBands_.contains(&band);
  }
  if (again) {
    state_.rollBack(fed);
    r = render(band);  // page numbers and totals as they stand now
  }
  if (script_) script_->fire(band.events.afterCalcHeight, &band);
  if (mayBreak && splits(band, r) && !flow_.fits(r.height)) {
    placeSplit(std::move(r), fed);
  } else if (!mayBreak && &band == tree_.reportTitle && splits(band, r) && !flow_.fits(r.height)) {
    if (holdTitleRest(std::move(r), fed)) return;  // it ends on the next page, after the page header
  } else {
    placeAt(std::move(r), flow_.y());
  }
  bandPlaced(band, keepChild);
}

void Builder::bandPlaced(const Band& band, bool keepChild) {
  subreports_.printed(band);
  if (script_) scriptAfterPrint(band);
  resetOwnedBy(band);
  printChild(band, false);
  if (keepChild) endKeep();
}

bool Builder::holdTitleRest(RenderedBand r, const BuildState::CrossMark& fed) {
  const double cut = std::max(0.0, flow_.bottom() - flow_.y());
  SplitBand s = splitBand(r, cut);
  if (!s.headHasContent || s.rest.height >= r.height - PageFlow::kEps) {  // nothing would get shorter: let it run over
    placeAt(std::move(r), flow_.y());
    return false;
  }
  placeAt(std::move(s.head), flow_.y());
  titleRest_ = HeldBand{std::move(s.rest), fed, cut, ctx_.page};
  return true;
}

void Builder::printTitleRest() {
  flow_.newPage();
  HeldBand held = std::move(*titleRest_);
  titleRest_.reset();
  const Band& band = *held.rest.band;
  placeSplit(std::move(held.rest), held.fed, {held.cut});
  bandPlaced(band, false);
}

bool Builder::splits(const Band& band, const RenderedBand& r) {
  return band.allowSplit || !r.subreports.empty() || !r.cutObjects.empty();
}

void Builder::placeSplit(RenderedBand r, const BuildState::CrossMark& fed, std::vector<double> cuts) {
  const Band& band = *r.band;
  while (!flow_.fits(r.height)) {
    const bool top = flow_.atPageTop();
    const double cut = std::max(0.0, flow_.bottom() - flow_.y());
    SplitBand s = splitBand(r, cut);
    if (!s.headHasContent && !top) {
      flow_.breakFlow();
    } else {
      if (top && s.rest.height >= r.height - PageFlow::kEps) break;  // nothing would get shorter: let it run over
      placeAt(std::move(s.head), flow_.y());
      flow_.breakFlow();
      cuts.push_back(cut);
      r = std::move(s.rest);
    }
    // The part on the new page shows that page's number and the totals as they stand now:
    // lay the band out again and cut off what the earlier pages took.
    if (showsPageOrTotals(band)) {
      state_.rollBack(fed);
      r = render(band);
      for (double c : cuts) r = splitBand(r, c).rest;
    }
  }
  placeAt(std::move(r), flow_.y());
}

bool Builder::showsPageOrTotals(const Band& band) {
  auto it = pageDependent_.find(&band);
  if (it != pageDependent_.end()) return it->second;
  bool depends = aggregateBands_.contains(&band);
  for (const Object& object : band.objects)
    if (const MemoView* memo = object.memo()) depends = depends || toUpper(memo->text()).find("PAGE") != std::string::npos;
  return pageDependent_.emplace(&band, depends).first->second;
}

void Builder::printChild(const Band& band, bool parentInvisible) {
  const Band* child = childOf(band);
  if (!child || (parentInvisible && !band.printChildIfInvisible)) return;
  printBand(*child);
}

void Builder::placeAt(RenderedBand r, double top) {
  const double x = flow_.x() + (r.band ? r.band->left : 0);
  if (subreports_.printing()) return placeInSubreport(std::move(r), x, top);
  PreparedPage& page = out_.pages.back();
  counted_ += r.itemCount();  // all a counting build keeps of the items
  if (!counting_) {
    // Checked before the items join the pages: a build that would outgrow its budget stops here.
    for (const auto& item : r.items) bytes_ += approximateBytes(item);
    if (bytes_ > in_.limits.maxMemory)
      throw BuildError("The report's pages need more than " + bytesText(in_.limits.maxMemory) + " of memory");
  }
  if (!counting_)
    for (auto& item : r.items) {
      offsetItem(item, x, top);
      if (deferred_.any())
        if (auto* text = std::get_if<PreparedText>(&item); text && text->pending)
          deferred_.placed(*text, out_.pages.size() - 1, page.items.size());
      page.items.push_back(std::move(item));
    }
  items_ += r.itemCount();
  if (items_ > in_.limits.maxItems)
    throw BuildError("The report has more than " + std::to_string(in_.limits.maxItems) + " printed objects");
  flow_.placed(top, r.height);
  for (auto& [object, text] : r.shown) lastShown_[object] = std::move(text);
  if (!counting_) recycleItems(std::move(r.items));  // moved from, every one
}

}  // namespace ostrel::engine::layout
