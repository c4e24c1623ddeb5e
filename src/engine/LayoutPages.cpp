// Pages and columns of a build: what starts and ends them.
#include "engine/LayoutBuilder.h"

namespace ostrel::engine::layout {

// Subreport-only pages print only through their subreports. After all pages, every kind of
// deferred text is filled in enum order, and the last handover passes every page.
PreparedReport Builder::run() {
  out_.title = in_.report->name;
  if (script_) script_->startPass(scriptPass(), *in_.report);
  for (const Page& page : in_.report->pages) {
    if (page.subreportOnly) continue;
    runPage(page);
  }
  for (std::size_t when = 0; when < DeferredTexts::kWhenCount; ++when) fillDeferred(DeferredTexts::When(when));
  if (script_) script_->endPass(*in_.report);
  noteFontSubstitutes(styles(), log_);
  handOverPages(out_.pages.size());
  return std::move(out_);
}

void Builder::scriptAfterPrint(const Band& band) {
  for (const Object& object : objectsOf(band))
    if (!object.events.afterPrint.empty() && state_.visible(object))
      script_->fire(object.events.afterPrint, script_->senderOf(*page_, band, object));
  script_->fire(band.events.afterPrint, &band);
}

ScriptPass Builder::scriptPass() {
  return {&ctx_, &state_, &flow_, !counting_,
          [this](const Page& page, const Band& band) -> const std::vector<Object>& { return aligned_.objectsOf(page, band); },
          [this](const Band& band) { printBand(band); }, [this] { stopped_ = true; }};
}

// With duplicate names, emplace keeps the first source.
std::map<std::string, MemTable*, std::less<>> Builder::makeSources(const BuildInput& in) {
  std::map<std::string, MemTable*, std::less<>> m;
  for (const auto& s : in.sources) m.emplace(s.name, s.table);
  return m;
}

// Aggregates are collected before any band prints, and reprint_ is cleared so headers from the
// previous page's run do not repeat.
void Builder::runPage(const Page& page) {
  page_ = &page;
  tree_ = readBandTree(page, log_);
  flow_.start(geometry());
  collectAggregates();
  reprint_.clear();
  flow_.beginPage(true);
  if (titleRest_) printTitleRest();
  if (tree_.reportTitle && !page.titleBeforeHeader) printBand(*tree_.reportTitle);
  for (const DataNode& master : tree_.masters) printData(master);
  if (tree_.reportSummary) {
    // After the data, the summary prints across the whole page below the longest column, as
    // drawn; later pages of the summary have no columns.
    flow_.closeColumns();
    printBand(*tree_.reportSummary);
  }
  flow_.endPage(true);
  fillDeferred(DeferredTexts::AtReportPageEnd);
}

// Fewer than one column counts as one. Listed column positions are used only when there are at
// least as many positions as columns. Otherwise columns are evenly spaced; for example, a
// printable width of 190 with 2 columns gives x = 0 and mm(190)/2.
PageGeometry Builder::geometry() const {
  PageGeometry g;
  g.left = mm(page_->leftMargin);
  g.top = mm(page_->topMargin);
  g.bottom = mm(page_->paperHeight - page_->bottomMargin);
  g.pageFooter = tree_.pageFooter ? tree_.pageFooter->height : 0;
  g.columnFooter = tree_.columnFooter ? tree_.columnFooter->height : 0;
  const int columns = std::max(1, page_->columns);
  g.columnX.assign(static_cast<std::size_t>(columns), 0);
  const double width = page_->columnWidth > 0
                           ? mm(page_->columnWidth)
                           : mm(page_->paperWidth - page_->leftMargin - page_->rightMargin) / columns;
  for (std::size_t c = 0; c < g.columnX.size(); ++c)
    g.columnX[c] = c < page_->columnPositions.size() && page_->columnPositions.size() >= g.columnX.size()
                       ? mm(page_->columnPositions[c])
                       : static_cast<double>(c) * width;
  return g;
}

bool Builder::pageStarted(int page, bool first) {
  if (page > in_.limits.maxPages)
    throw BuildError("The report has more than " + std::to_string(in_.limits.maxPages) + " pages");
  handOverPages(out_.pages.size());  // the flow has left the page before this one
  PreparedPage p;
  p.width = mm(page_->paperWidth);
  p.height = mm(page_->paperHeight);
  // Pages of one report hold about as many items as the fullest so far: growing the list
  // from empty would move every item several times. Room not filled is never touched.
  if (!counting_) {
    // For example, a fullest page of 80 items reserves 90 places on the next page.
    if (!out_.pages.empty()) mostItems_ = std::max(mostItems_, out_.pages.back().items.size());
    p.items.reserve(mostItems_ + mostItems_ / 8);
  }
  out_.pages.push_back(std::move(p));
  counted_ = 0;
  ctx_.page = page;
  if (script_) script_->fire(page_->events.beforePrint, page_);
  for (const Band* overlay : tree_.overlays)
    if (!overlay->printOnTop) placeAt(render(*overlay), mm(page_->topMargin) + overlay->top);
  // Returns true only when the title printed above the page header on the first page.
  const bool title = first && tree_.reportTitle && page_->titleBeforeHeader;
  if (title) printBand(*tree_.reportTitle, false);
  // A title that continues on the next page comes before the page header there.
  if (tree_.pageHeader && (!first || tree_.pageHeader->printOnFirstPage) && !lastPageWithoutHeader() && !titleFillsPage())
    printBand(*tree_.pageHeader, false);
  return title;
}

bool Builder::lastPageWithoutHeader() const {
  // Only applies once totalPages is known and not while counting. Callers must ensure pageHeader
  // is not null.
  return !tree_.pageHeader->printOnLastPage && !counting_ && ctx_.page == ctx_.totalPages;
}

void Builder::columnStarted(std::size_t reprints, bool columnsClosed) {
  lastShown_.clear();  // a suppressed value shows again at the top of a column
  if (titleFillsPage()) return;  // its columns start below the title's rest
  if (tree_.columnHeader && !columnsClosed) printBand(*tree_.columnHeader, false);
  // `reprints` may exceed the current list; min keeps the loop within reprint_.
  const std::size_t n = std::min(reprints, reprint_.size());
  for (std::size_t i = 0; i < n; ++i) printBand(*reprint_[i], false);
}

void Builder::columnEnding() {
  if (tree_.columnFooter && !titleFillsPage()) printBand(*tree_.columnFooter, false);
  fillDeferred(DeferredTexts::AtColumnEnd);
}

void Builder::pageEnding(bool last) {
  if (tree_.pageFooter && (!last || tree_.pageFooter->printOnLastPage) &&
      (ctx_.page != 1 || tree_.pageFooter->printOnFirstPage)) {
    // The footer is pinned to the bottom: its top is the bottom margin line minus the footer's
    // height.
    flow_.setY(mm(page_->paperHeight - page_->bottomMargin) - tree_.pageFooter->height);
    placeAt(render(*tree_.pageFooter), flow_.y());
    resetOwnedBy(*tree_.pageFooter);
  }
  for (const Band* overlay : tree_.overlays)
    if (overlay->printOnTop) placeAt(render(*overlay), mm(page_->topMargin) + overlay->top);
  fillDeferred(DeferredTexts::AtPageEnd);
  if (script_) script_->fire(page_->events.afterPrint, page_);
}

// A kept block moving to the next page takes its items from firstItem on. In the counting pass
// only counts move; for example, counted_ 50 and firstItem 42 give 8 moving and leave counted_ at
// 42.
void Builder::blockLeaving(std::size_t firstItem) {
  ctx_.totals.keptBlockLeaving();
  if (counting_) {
    countedMoving_ = counted_ - std::min(counted_, firstItem);
    counted_ -= countedMoving_;
    return;
  }
  std::vector<PreparedItem>& items = out_.pages.back().items;
  moving_.assign(std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(firstItem)),
                 std::make_move_iterator(items.end()));
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(firstItem), items.end());
}

// The held items are shifted by dx and dy and appended to the new last page, and the counts taken
// in blockLeaving are added back.
void Builder::blockArrived(double dx, double dy) {
  ctx_.totals.keptBlockArrived();
  counted_ += countedMoving_;
  std::vector<PreparedItem>& items = out_.pages.back().items;
  for (PreparedItem& item : moving_) {
    offsetItem(item, dx, dy);
    items.push_back(std::move(item));
  }
  moving_.clear();
}

}  // namespace ostrel::engine::layout
