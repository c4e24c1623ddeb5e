#include "engine/Layout.h"

#include "engine/BandRenderer.h"
#include "engine/BandTree.h"
#include "engine/Barcodes.h"
#include "engine/BuildScript.h"
#include "engine/BuildContext.h"
#include "engine/BuildState.h"
#include "engine/CheckBoxes.h"
#include "engine/CrossTab.h"
#include "engine/CrossTabLayout.h"
#include "engine/DeferredTexts.h"
#include "engine/DisplayFormat.h"
#include "engine/Evaluator.h"
#include "engine/Expression.h"
#include "engine/FontNames.h"
#include "engine/ImageSize.h"
#include "engine/MemoLayout.h"
#include "engine/MemoPlan.h"
#include "engine/PageFlow.h"
#include "engine/PictureLoader.h"
#include "engine/RichPrints.h"
#include "engine/Subreports.h"
#include "engine/TemplateValues.h"
#include "engine/TextTemplate.h"
#include "engine/Totals.h"
#include "platform/Text.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace ostrel::engine {

namespace {

constexpr double kPxPerMm = 96.0 / 25.4;

// "512 MB" for whole megabytes, else bytes.
std::string bytesText(std::size_t bytes) {
  constexpr std::size_t kMb = std::size_t{1} << 20;
  return bytes >= kMb && bytes % kMb == 0 ? std::to_string(bytes / kMb) + " MB" : std::to_string(bytes) + " bytes";
}

std::string_view trimBlanks(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

class Builder final : private BandObjects, private FlowHooks {
 public:
  // A counting build only finds how many pages there are: it skips drawing bands whose
  // height cannot change.
  Builder(const BuildInput& in, int totalPages, bool counting, BuildScript* script)
      : counting_(counting), in_(in), log_(*in.log), measurer_(*in.measurer), sourceMap_(makeSources(in)),
        ctx_(in, sourceMap_), script_(script), parseLimits_(script ? script->parseLimits() : ParseLimits{}) {
    ctx_.totalPages = totalPages;
  }

  PreparedReport run() {
    out_.title = in_.report->name;
    if (script_) script_->startPass(scriptPass(), *in_.report);
    for (const Page& page : in_.report->pages) {
      if (page.subreportOnly) continue;
      runPage(page);
    }
    for (std::size_t when = 0; when < DeferredTexts::kWhenCount; ++when) fillDeferred(DeferredTexts::When(when));
    if (script_) script_->endPass(*in_.report);
    noteFontSubstitutes(styles(), log_);
    return std::move(out_);
  }

 private:
  // OnAfterPrint of the band's printed objects, then of the band.
  void scriptAfterPrint(const Band& band) {
    for (const Object& object : objectsOf(band))
      if (!object.events.afterPrint.empty() && state_.visible(object))
        script_->fire(object.events.afterPrint, script_->senderOf(*page_, band, object));
    script_->fire(band.events.afterPrint, &band);
  }

  ScriptPass scriptPass() {
    return {&ctx_, &state_, &flow_, !counting_,
            [this](const Page& page, const Band& band) -> const std::vector<Object>& { return aligned_.objectsOf(page, band); },
            [this](const Band& band) { printBand(band); }, [this] { stopped_ = true; }};
  }

  static std::map<std::string, MemTable*, std::less<>> makeSources(const BuildInput& in) {
    std::map<std::string, MemTable*, std::less<>> m;
    for (const auto& s : in.sources) m.emplace(s.name, s.table);
    return m;
  }

  // ---- pages and columns ----

  void runPage(const Page& page) {
    page_ = &page;
    tree_ = readBandTree(page, log_);
    flow_.start(geometry());
    collectAggregates();
    reprint_.clear();
    flow_.beginPage(true);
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

  double mm(double v) const { return v * kPxPerMm; }

  PageGeometry geometry() const {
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

  // FlowHooks: what heads and ends pages and columns, and the items of a moving kept block.

  bool pageStarted(int page, bool first) override {
    if (page > in_.limits.maxPages)
      throw BuildError("The report has more than " + std::to_string(in_.limits.maxPages) + " pages");
    PreparedPage p;
    p.width = mm(page_->paperWidth);
    p.height = mm(page_->paperHeight);
    // Pages of one report hold about as many items as the fullest so far: growing the list
    // from empty would move every item several times. Room not filled is never touched.
    if (!counting_) {
      if (!out_.pages.empty()) mostItems_ = std::max(mostItems_, out_.pages.back().items.size());
      p.items.reserve(mostItems_ + mostItems_ / 8);
    }
    out_.pages.push_back(std::move(p));
    counted_ = 0;
    ctx_.page = page;
    if (script_) script_->fire(page_->events.beforePrint, page_);
    for (const Band* overlay : tree_.overlays)
      if (!overlay->printOnTop) placeAt(render(*overlay), mm(page_->topMargin) + overlay->top);
    const bool title = first && tree_.reportTitle && page_->titleBeforeHeader;
    if (title) printBand(*tree_.reportTitle, false);
    if (tree_.pageHeader && (!first || tree_.pageHeader->printOnFirstPage) && !lastPageWithoutHeader())
      printBand(*tree_.pageHeader, false);
    return title;
  }

  // A page header that skips the last page: the counting pass tells which page that is. The
  // counting pass itself prints it everywhere, which can only leave the last page roomier.
  bool lastPageWithoutHeader() const {
    return !tree_.pageHeader->printOnLastPage && !counting_ && ctx_.page == ctx_.totalPages;
  }

  // Column header and reprinted headers at the top of the current column.
  void columnStarted(std::size_t reprints, bool columnsClosed) override {
    lastShown_.clear();  // a suppressed value shows again at the top of a column
    if (tree_.columnHeader && !columnsClosed) printBand(*tree_.columnHeader, false);
    const std::size_t n = std::min(reprints, reprint_.size());
    for (std::size_t i = 0; i < n; ++i) printBand(*reprint_[i], false);
  }

  void columnEnding() override {
    if (tree_.columnFooter) printBand(*tree_.columnFooter, false);
    fillDeferred(DeferredTexts::AtColumnEnd);
  }

  void pageEnding(bool last) override {
    if (tree_.pageFooter && (!last || tree_.pageFooter->printOnLastPage) &&
        (ctx_.page != 1 || tree_.pageFooter->printOnFirstPage)) {
      flow_.setY(mm(page_->paperHeight - page_->bottomMargin) - tree_.pageFooter->height);
      placeAt(render(*tree_.pageFooter), flow_.y());
      resetOwnedBy(*tree_.pageFooter);
    }
    for (const Band* overlay : tree_.overlays)
      if (overlay->printOnTop) placeAt(render(*overlay), mm(page_->topMargin) + overlay->top);
    fillDeferred(DeferredTexts::AtPageEnd);
    if (script_) script_->fire(page_->events.afterPrint, page_);
  }

  std::size_t itemCount() override { return counting_ ? counted_ : out_.pages.back().items.size(); }

  // The footers that close this column or page show their totals without the moving rows;
  // the totals they reset start again from those rows.
  void blockLeaving(std::size_t firstItem) override {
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

  void blockArrived(double dx, double dy) override {
    ctx_.totals.keptBlockArrived();
    counted_ += countedMoving_;
    std::vector<PreparedItem>& items = out_.pages.back().items;
    for (PreparedItem& item : moving_) {
      offsetItem(item, dx, dy);
      items.push_back(std::move(item));
    }
    moving_.clear();
  }

  void keepOpened() override { ctx_.totals.openKeep(); }
  void keepClosed() override { ctx_.totals.closeKeep(); }

  void startKeep() { flow_.startKeep(reprint_.size()); }
  void endKeep() { flow_.endKeep(); }

  // ---- bands ----

  // Prints a band (and its child) at the cursor, moving to the next column or page first when
  // it does not fit, or splitting it there when it may split. `beforePlace` runs once the
  // band's place is settled (a data row counts into totals on the page it prints on).
  void printBand(const Band& band, bool mayBreak = true, const std::function<void()>& beforePlace = {}) {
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
    if (mayBreak && splits(band, r) && !flow_.fits(r.height)) placeSplit(std::move(r), fed);
    else placeAt(std::move(r), flow_.y());
    subreports_.printed(band);
    if (script_) scriptAfterPrint(band);
    resetOwnedBy(band);
    printChild(band, false);
    if (keepChild) endKeep();
  }

  // A band holding subreports that flow on splits between their bands, whatever its AllowSplit,
  // and one holding a cross-tab between the cross-tab's rows.
  static bool splits(const Band& band, const RenderedBand& r) {
    return band.allowSplit || !r.subreports.empty() || !r.cutObjects.empty();
  }

  void placeSplit(RenderedBand r, const BuildState::CrossMark& fed) {
    const Band& band = *r.band;
    std::vector<double> cuts;  // where the parts placed so far were cut off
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

  bool showsPageOrTotals(const Band& band) {
    auto it = pageDependent_.find(&band);
    if (it != pageDependent_.end()) return it->second;
    bool depends = aggregateBands_.contains(&band);
    for (const Object& object : band.objects)
      if (const MemoView* memo = object.memo()) depends = depends || toUpper(memo->text()).find("PAGE") != std::string::npos;
    return pageDependent_.emplace(&band, depends).first->second;
  }

  // The child band of a band of the page printing now, or of the subreport printing now.
  const Band* childOf(const Band& band) const { return band.child.empty() ? nullptr : dataTree_->childOf(band); }

  void printChild(const Band& band, bool parentInvisible) {
    const Band* child = childOf(band);
    if (!child || (parentInvisible && !band.printChildIfInvisible)) return;
    printBand(*child);
  }

  void placeAt(RenderedBand r, double top) {
    const double x = flow_.x() + (r.band ? r.band->left : 0);
    if (subreports_.printing()) return placeInSubreport(std::move(r), x, top);
    PreparedPage& page = out_.pages.back();
    counted_ += r.items.size();  // all a counting build keeps of the items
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
    items_ += r.items.size();
    if (items_ > in_.limits.maxItems)
      throw BuildError("The report has more than " + std::to_string(in_.limits.maxItems) + " printed objects");
    flow_.placed(top, r.height);
    for (auto& [object, text] : r.shown) lastShown_[object] = std::move(text);
  }

  // ---- data ----

  MemTable* tableOf(const Band& band) {
    MemTable* table = band.dataSetName.empty() ? nullptr : ctx_.source(band.dataSetName);
    if (!band.dataSetName.empty() && !table)
      log_.addOnce("Data band " + band.name + ": no data source named " + band.dataSetName);
    return table;
  }

  long long rowCount(const Band& band, MemTable* table) const {
    if (table) return table->active() ? table->recordCount() : 0;
    return band.dataSetName.empty() ? band.rowCount : 0;
  }

  bool rowPasses(const Band& band, MemTable* table, long long row) {
    if (table) table->moveTo(row);
    return band.filter.empty() || truth(band.filter, band.name + ".Filter");
  }

  // Whether `row` prints: it passes the filter and, unless the band prints without details,
  // some detail band has a row for it. Leaves the table on `row`.
  bool printable(const DataNode& node, MemTable* table, long long row) {
    const Band& band = *node.data;
    if (!rowPasses(band, table, row)) return false;
    return node.details.empty() || band.printIfDetailEmpty || anyDetailRow(node);
  }

  // Whether no row after `row` prints; the table is back on `row` afterwards.
  bool isLastRow(const DataNode& node, MemTable* table, long long row) {
    const long long rows = rowCount(*node.data, table);
    bool last = true;
    for (long long next = row + 1; next < rows && last; ++next) last = !printable(node, table, next);
    if (table) table->moveTo(row);
    return last;
  }

  // Whether a detail band of `node` has a row to print for the current master row.
  bool anyDetailRow(const DataNode& node) {
    for (const DataNode& detail : node.details) {
      MemTable* table = tableOf(*detail.data);
      const long long rows = rowCount(*detail.data, table);
      const std::int64_t saved = table ? table->recNo() : -1;
      bool found = false;
      for (long long row = 0; row < rows && !found; ++row) found = rowPasses(*detail.data, table, row);
      if (table && saved >= 0) table->moveTo(saved);
      if (found) return true;
    }
    return false;
  }

  // What a printed header holds together: 1 until the first row (KeepWithData), 2 until its
  // footer (KeepTogether).
  enum Hold : int { None = 0, UntilFirstRow = 1, UntilFooter = 2 };

  void printData(const DataNode& node) {
    const Band& band = *node.data;
    MemTable* table = tableOf(band);
    const long long rows = rowCount(band, table);
    const int previousLine = ctx_.line;
    ctx_.line = 0;

    const std::size_t levels = node.groupHeaders.size();
    std::vector<Value> keys(levels);
    std::vector<Hold> holds(levels, Hold::None);
    // Where the texts waiting for the end of this data band and of each open group begin.
    const std::size_t dataDeferred = deferred_.waiting(DeferredTexts::AtDataEnd);
    std::vector<std::size_t> groupDeferred(levels, 0);
    Hold headerHold = Hold::None;
    bool started = false;
    long long lastRow = -1;
    // KeepFooter holds the last row together with the footers that follow it.
    const bool keepFooter = band.keepFooter && node.footer;
    bool footerKept = false;
    std::optional<BandColumns> across;
    if (band.columns > 1)
      across.emplace(band.columns, (band.columnWidth > 0 ? band.columnWidth : band.width / band.columns) + band.columnGap);
    for (long long row = 0; row < rows && !stopped_; ++row) {
      if (!printable(node, table, row)) continue;
      if (++rowsPrinted_ > in_.limits.maxRows)
        throw BuildError("The report has more than " + std::to_string(in_.limits.maxRows) + " data rows");
      // Which group levels change with this row.
      std::size_t changed = levels;
      std::vector<Value> now(levels);
      for (std::size_t g = 0; g < levels; ++g) {
        now[g] = value(node.groupHeaders[g]->condition, node.groupHeaders[g]->name + ".Condition");
        if (changed == levels && (!started || !(now[g] == keys[g]))) changed = g;
      }
      if (started && changed < levels) {
        if (table) table->moveTo(lastRow);
        closeGroups(node, changed, holds, groupDeferred);
        if (table) table->moveTo(row);
      }
      if (keepFooter && !footerKept && isLastRow(node, table, row)) {
        startKeep();
        footerKept = true;
      }
      if (!started) {
        if (node.header) {
          if (node.header->keepWithData || band.keepHeader) {
            startKeep();
            headerHold = Hold::UntilFirstRow;
          }
          printBand(*node.header);
          if (node.header->reprintOnNewPage) reprint_.push_back(node.header);
        }
        started = true;
      }
      // `changed` is 0 on the first row, so every group opens then.
      for (std::size_t g = changed; g < levels; ++g) {
        const Band& header = *node.groupHeaders[g];
        holds[g] = header.keepTogether ? Hold::UntilFooter : header.keepWithData ? Hold::UntilFirstRow : Hold::None;
        if (holds[g] != Hold::None) startKeep();
        groupDeferred[g] = deferred_.waiting(DeferredTexts::AtGroupEnd);
        printBand(header);
        if (header.reprintOnNewPage) reprint_.push_back(&header);
      }
      keys = std::move(now);
      ++ctx_.line;
      if (across) across->before(flow_, itemCount());
      printBand(band, true, [&] { accumulate(band, state_.visible(band)); });
      if (across) across->after(flow_, itemCount());
      if (script_ && !node.details.empty()) script_->fire(band.events.masterDetail, &band);
      for (const DataNode& detail : node.details) printData(detail);
      if (band.footerAfterEach && node.footer) printBand(*node.footer);
      if (headerHold == Hold::UntilFirstRow) {
        endKeep();
        headerHold = Hold::None;
      }
      for (Hold& h : holds)
        if (h == Hold::UntilFirstRow) {
          endKeep();
          h = Hold::None;
        }
      lastRow = row;
    }
    if (started) {
      if (table) table->moveTo(lastRow);
      closeGroups(node, 0, holds, groupDeferred);
      if (node.footer && !band.footerAfterEach) printBand(*node.footer);
      std::erase(reprint_, node.header);
    }
    if (footerKept) endKeep();
    fillDeferred(DeferredTexts::AtDataEnd, dataDeferred);
    ctx_.line = previousLine;
  }

  // Prints the footers of group levels `from` and deeper, innermost first.
  void closeGroups(const DataNode& node, std::size_t from, std::vector<Hold>& holds,
                   const std::vector<std::size_t>& groupDeferred) {
    for (std::size_t g = node.groupHeaders.size(); g-- > from;) {
      if (node.groupFooters[g]) printBand(*node.groupFooters[g]);
      fillDeferred(DeferredTexts::AtGroupEnd, groupDeferred[g]);
      std::erase(reprint_, node.groupHeaders[g]);
      if (holds[g] != Hold::None) {
        endKeep();
        holds[g] = Hold::None;
      }
    }
  }

  // ---- expressions ----

  const ParseResult& compiled(const std::string& text) {
    auto it = expressions_.find(text);
    if (it == expressions_.end()) it = expressions_.emplace(text, parseExpression(text, parseLimits_)).first;
    return it->second;
  }

  Value value(const std::string& text, const std::string& where) {
    const ParseResult& p = compiled(text);
    if (!p.ok()) {
      log_.addOnce(where + ": " + p.error.describe());
      return Value();
    }
    try {
      return evaluate(*p.expr, ctx_);
    } catch (const EvalError& e) {
      log_.addOnce(where + ": " + e.what());
      return Value();
    }
  }

  bool truth(const std::string& text, const std::string& where) {
    const Value v = value(text, where);
    if (v.isBoolean()) return v.boolean();
    if (v.isNumber()) return v.number() != 0;
    return false;
  }

  // ---- aggregates ----

  void collectAggregates() {
    ctx_.totals.clear();
    aggregateBands_.clear();
    collectAggregates(*page_, tree_);
    if (subreports_.any())
      for (const Page* page : subreports_.pagesUnder(*page_)) collectAggregates(*page, subreports_.treeOf(*page));
    ctx_.totals.finish();
  }

  void collectAggregates(const Page& page, const BandTree& tree) {
    trackAggregates(
        ctx_.totals, page, tree, [&](const Band& band) -> const std::vector<Object>& { return aligned_.objectsOf(page, band); },
        [&](const Object& object, std::vector<const Expr*>& nodes) {
          if (const MemoView* memo = object.memo())
            for (const TextPart& part : memoPlan(object, *memo).parts)
              if (part.expr) engine::collectAggregates(*part.expr, nodes);
        },
        aggregateBands_);
  }

  void accumulate(const Band& dataBand, bool visible) {
    ctx_.totals.count(dataBand, visible, [&](const Expr& operand, const Accumulator& a) -> std::optional<Value> {
      try {
        return evaluate(operand, ctx_);
      } catch (const EvalError& e) {
        log_.addOnce(std::string("Aggregate in ") + a.owner->name + ": " + e.what());
        return std::nullopt;
      }
    });
  }

  void resetOwnedBy(const Band& band) { ctx_.totals.resetOwnedBy(band); }

  // ---- objects ----

  MemoPlan& memoPlan(const Object& object, const MemoView& memo) {
    auto it = memoTemplates_.find(&object);
    if (it == memoTemplates_.end()) it = memoTemplates_.emplace(&object, planMemo(object, memo, locale_, parseLimits_)).first;
    return it->second;
  }

  // ---- texts filled in later (Processing.ProcessAt) ----

  void fillDeferred(DeferredTexts::When when, std::size_t from = 0) {
    const int page = ctx_.page;
    deferred_.fill(when, from, out_.pages, [&](const Object& object, int onPage, const Rect& box) -> std::optional<PreparedText> {
      ctx_.page = onPage;
      MemoLayout m = measureMemo(object, *object.memo());
      std::vector<PreparedItem> filled;
      placeMemo(object, m, box, filled);
      if (filled.empty() || !std::holds_alternative<PreparedText>(filled.front())) return std::nullopt;
      return std::get<PreparedText>(std::move(filled.front()));
    });
    ctx_.page = page;
  }

  // The band's objects, in their aligned places.
  const std::vector<Object>& objectsOf(const Band& band) { return aligned_.objectsOf(*dataTree_->page, band); }

  // Lays out a band's objects: stretching objects grow (or shrink) with their text, objects
  // below move down by as much as the objects above them moved (ShiftMode), a stretched band
  // follows its objects, and MaxHeight objects then reach down to the band's bottom.
  RenderedBand render(const Band& band) {
    RenderedBand r;
    r.band = &band;
    if (counting_ && !band.stretched && !band.allowSplit && !subreports_.holds(band)) {
      r.height = state_.height(band);
      return r;
    }
    rendering_ = &band;
    return layOutBand(band, objectsOf(band), *this, measurer_);
  }

  double bandHeight(const Band& band) override { return state_.height(band); }
  const Fill& bandFill(const Band& band) override { return state_.fill(band); }

  const Object* resolve(const Object& designed) override {
    if (script_ && !designed.events.beforePrint.empty())
      script_->fire(designed.events.beforePrint, script_->senderOf(*page_, *rendering_, designed));
    if (!state_.visible(designed) || !designed.printable) return nullptr;
    resolved_ = &designed;  // measure() comes next for a memo (BandRenderer)
    return &asMemo(applied(designed));
  }

  // The object with this build's changes; caches of a copy the script changed are dropped.
  const Object& applied(const Object& designed) {
    const Object& o = state_.apply(designed);
    if (state_.takeRefreshed(o)) {
      memoTemplates_.erase(&o);
      linkTemplates_.erase(&o);
      richMemos_.erase(&o);
    }
    return o;
  }

  MemoLayout measure(const Object& memo) override {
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

  void draw(const Object& object, const Rect& rect, std::vector<PreparedItem>& items) override {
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

  // ---- subreports ----

  const SubreportOutput& printSubreport(const Band& band, const Object& subreport) override {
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

  void placeInSubreport(RenderedBand r, double x, double top) {
    const double height = r.height;
    for (auto& [object, text] : r.shown) lastShown_[object] = std::move(text);
    subreports_.place(std::move(r), x, top, std::span(reprint_).subspan(subreportReprints_));
    flow_.placed(top, height);
  }

  // ---- check boxes and barcodes ----

  void addFramedBox(const Object& object, const Rect& rect, std::vector<PreparedItem>& items) {
    items.emplace_back(std::in_place_type<PreparedBox>, preparedBox(rect, styles().intern(boxStyle(object.fill, object.frame))));
  }

  // What an object's DataField, else its Expression, else its own text gives.
  std::optional<Value> objectValue(const Object& object, const std::string& dataSet, const std::string& field,
                                   const std::string& expression) {
    if (!field.empty()) {
      std::optional<Value> v = ctx_.field(dataSet, field);
      if (!v) log_.addOnce(object.name + ": no field " + dataSet + "." + field);
      return v;
    }
    if (!trimBlanks(expression).empty()) return value(expression, object.name + ".Expression");
    return std::nullopt;
  }

  bool checkBoxState(const Object& object) {
    const CheckBoxView& view = *object.checkBox();
    const std::optional<Value> v = objectValue(object, view.dataSetName, view.dataField, view.expression);
    if (!v) return view.dataField.empty() && trimBlanks(view.expression).empty() && view.checked;
    if (const std::optional<bool> checked = checkedByValue(*v)) return *checked;
    log_.addOnce(object.name + ": the value is neither true nor false; the box is left unchecked");
    return false;
  }

  void renderBarCode(const Object& object, const Rect& rect, std::vector<PreparedItem>& items) {
    const BarCodeView& view = *object.barCode();
    std::string text;
    if (const std::optional<Value> v = objectValue(object, view.dataSetName, view.dataField, view.expression)) {
      text = valueToText(*v, locale_);
    } else if (view.text.find('[') != std::string::npos) {
      auto it = linkTemplates_.find(&object);
      if (it == linkTemplates_.end()) it = linkTemplates_.emplace(&object, splitText(view.text)).first;
      RenderFormats formats;
      formats.settings = locale_;
      text = engine::render(it->second, ctx_, formats, [&](const TextPart&, const std::string& message) {
               log_.addOnce(object.name + ": " + message);
             }).text;
    } else {
      text = view.text;
    }
    const BarcodeResult code = encodeBarcode(view.barType, text, view.calcCheckSum);
    if (!code.symbol) {
      log_.addOnce("Barcode " + object.name + ": cannot encode \"" + text + "\" as " + view.barType + ": " + code.error);
      return;
    }
    BarcodeLook look;
    look.rect = rect;
    look.rotation = view.rotation;
    look.showText = view.showText;
    look.font = fontSpec(object.font);
    look.name = object.name;
    drawBarcode(*code.symbol, look, measurer_, items);
  }

  // ---- cross-tabs ----

  std::shared_ptr<const SelfCutting> drawCutting(const Object& object, const Rect& rect,
                                                 std::vector<PreparedItem>& items) override {
    if (object.kind != ObjectKind::CrossTab) return BandObjects::drawCutting(object, rect, items);
    // Laid out when the band measured it; the block moves into the object's box.
    const auto it = crossTabs_.find(&object);
    CrossTabBlock block = it != crossTabs_.end() ? std::move(it->second) : crossTabBlock(object);
    if (it != crossTabs_.end()) crossTabs_.erase(it);
    for (PreparedItem& item : block.items) {
      offsetItem(item, rect.x, rect.y);
      items.push_back(std::move(item));
    }
    return std::move(block.cuts);
  }

  double grownHeight(const Object& object) override {
    if (object.rich()) return richPrints_.measure(object, richExpressions(object));
    if (!object.crossTab()) return object.height;
    CrossTabBlock& block = crossTabs_[&object];
    block = crossTabBlock(object);
    return block.height;
  }

  CrossTabBlock crossTabBlock(const Object& object) {
    CrossView view = *object.crossTab();
    std::vector<CrossRecord> records;
    if (view.fedByScript) {
      // What the script added to the template's object so far (AddValue).
      const void* designed = script_ && resolved_ ? script_->senderOf(*page_, *rendering_, *resolved_) : nullptr;
      if (const auto* fed = designed ? state_.findCrossValues(*static_cast<const Object*>(designed)) : nullptr) records = *fed;
      view = fitFedRecords(view, records);
    } else {
      const MemTable* table = ctx_.source(view.dataSetName);
      if (!table) {
        log_.addOnce("Cross-tab " + object.name + ": no data source " + view.dataSetName);
        return {};
      }
      std::vector<std::string> missing;
      records = crossRecords(view, *table, missing);
      for (const std::string& field : missing) log_.addOnce("Cross-tab " + object.name + ": no field " + view.dataSetName + "." + field);
    }
    const double maxWidth = mm(page_->paperWidth - page_->leftMargin - page_->rightMargin) - object.left;
    try {
      const CrossGrid grid = buildCrossGrid(view, records, in_.limits.maxItems);
      return layOutCrossTab(grid, view, object.name, maxWidth, locale_, measurer_, styles());
    } catch (const CrossTabTooLarge& e) {
      throw BuildError("Cross-tab " + object.name + ": " + e.what());
    }
  }

  // ---- rich text ----

  // A rich-text object prints its document with its styles (RichPrints); one whose document
  // cannot be read prints as a memo of its plain text, with its font, frame and stretching.
  const Object& asMemo(const Object& object) {
    const RichView* rich = object.rich();
    if (!rich) return object;
    std::optional<std::string> fieldText;  // a field holds a whole document (or plain text) for each row
    if (!rich->dataField.empty()) {
      const std::optional<Value> v = objectValue(object, rich->dataSetName, rich->dataField, {});
      fieldText = v ? valueToText(*v, locale_) : std::string();
    }
    std::string plain;
    if (richPrints_.take(object, fieldText, plain)) return object;
    std::unique_ptr<Object>& memo = richMemos_[&object];
    if (!memo) {
      memo = std::make_unique<Object>(object);
      MemoView view;
      view.lines = rich->lines;
      view.dataSetName = rich->dataSetName;
      view.dataField = rich->dataField;
      view.stretchMode = rich->stretchMode;
      memo->kind = ObjectKind::Memo;
      memo->view = std::move(view);
    }
    if (fieldText) {
      // The row's own text, taken literally.
      MemoView& view = std::get<MemoView>(memo->view);
      view.dataSetName.clear(), view.dataField.clear();
      view.allowExpressions = false;
      view.lines = splitLines(plain);
      memoTemplates_.erase(memo.get());
    }
    return *memo;
  }

  // What an [expression] in a rich text's document shows.
  RichPrints::Evaluate richExpressions(const Object& object) {
    return [this, &object](const std::string& expression) {
      auto it = richParts_.find(expression);
      if (it == richParts_.end()) it = richParts_.emplace(expression, splitText(expression)).first;
      RenderFormats formats;
      formats.settings = locale_;
      return engine::render(it->second, ctx_, formats, [&](const TextPart&, const std::string& message) {
               log_.addOnce(object.name + ": " + message);
             }).text;
    };
  }

  // ---- pictures ----

  void renderPicture(const Object& object, const Rect& rect, std::vector<PreparedItem>& items) {
    const PictureView& view = *object.picture();
    LoadedImage image;
    if (view.image.format != ImageFormat::None) {
      image = pictures_.embedded(object, view);
    } else if (!view.fileLink.empty()) {
      image = pictures_.linked(object, linkName(object, view));
    } else if (!view.dataField.empty()) {
      image = dataImage(object, view);
    }
    if (image.data && (image.data->format == ImageFormat::Emf || image.data->format == ImageFormat::Wmf))
      log_.addOnce("Picture " + object.name + ": EMF and WMF images are not drawn");
    PreparedImage out;
    out.rect = rect;
    Style look;
    look.frame = border(object.frame);
    out.setStyle(styles().intern(look));
    out.data = image.data;
    out.image = fitImage(rect, image.size, view);
    items.push_back(std::move(out));
  }

  // The file name a FileLink gives: text with expressions in delimiters, an expression, or a
  // plain name.
  std::string linkName(const Object& object, const PictureView& view) {
    const std::string link(trimBlanks(view.fileLink));
    if (link.find('[') != std::string::npos) {
      auto it = linkTemplates_.find(&object);
      if (it == linkTemplates_.end()) it = linkTemplates_.emplace(&object, splitText(link)).first;
      RenderFormats formats;
      formats.settings = locale_;
      return engine::render(it->second, ctx_, formats, [&](const TextPart&, const std::string& message) {
               log_.addOnce("Picture " + object.name + ": " + message);
             }).text;
    }
    if (link.starts_with('<') || link.starts_with('\'')) {
      const Value v = value(link, "Picture " + object.name + ".FileLink");
      return valueToText(v, locale_);
    }
    return link;
  }

  LoadedImage dataImage(const Object& object, const PictureView& view) {
    const std::optional<Value> v = ctx_.field(view.dataSetName, view.dataField);
    if (!v) {
      log_.addOnce("Picture " + object.name + ": no field " + view.dataSetName + "." + view.dataField);
      return {};
    }
    if (!v->isText() || v->text().empty()) return {};
    return pictures_.fromField(object, view, v->text());
  }

  // ---- text ----

  // Evaluates, styles and breaks a memo's text; its lines are placed by placeMemo.
  MemoLayout measureMemo(const Object& object, const MemoView& memo) {
    MemoPlan& plan = memoPlan(object, memo);
    return measureEvaluated(object, memo, plan, evaluateMemo(object, plan));
  }

  RenderResult evaluateMemo(const Object& object, const MemoPlan& plan) {
    return engine::render(plan.parts, ctx_, plan.formats, [&](const TextPart&, const std::string& message) {
      log_.addOnce(object.name + ": " + message);
    });
  }

  // A memo's evaluated text styled and broken into lines.
  MemoLayout measureEvaluated(const Object& object, const MemoView& memo, MemoPlan& plan, RenderResult rendered) {
    MemoLayout m;
    PreparedText& text = m.text;
    text.rect = {object.left, 0, object.width, object.height};
    text.url = object.url;
    if (memo.processAt != ProcessAt::Default && !counting_) text.pending = deferred_.objectNumber(object);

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
    breakMemo(m, value, memo, object.height, measurer_);
    return m;
  }

  // Places a measured memo's lines in its final box.
  void placeMemo(const Object& object, MemoLayout& m, const Rect& rect, std::vector<PreparedItem>& items) {
    engine::placeMemo(m, *object.memo(), rect, stroke(object.frame.line), measurer_, items);
  }

  const bool counting_;
  const FormatSettings locale_ = userLocale();  // one build formats with one locale, read once
  const BuildInput& in_;
  ReportLog& log_;
  TextMeasurer& measurer_;
  std::map<std::string, MemTable*, std::less<>> sourceMap_;
  BuildContext ctx_;
  PreparedReport out_;
  const Page* page_ = nullptr;
  BandTree tree_;
  const BandTree* dataTree_ = &tree_;  // the tree whose bands print now: the page's, or a subreport's
  PageFlow flow_{*this};
  BuildState state_;  // this build's changes to template objects, read before the template's values
  BuildScript* script_;  // the template's script; null without one
  const ParseLimits parseLimits_;  // expressions see the script's globals and functions
  bool stopped_ = false;  // Engine.StopReport: no more data rows
  const Band* rendering_ = nullptr;  // the band being laid out
  const Object* resolved_ = nullptr;  // the object resolve() last let print
  std::vector<const Band*> reprint_;  // open headers that print again at the top of each column
  std::size_t subreportReprints_ = 0;  // where the ones of the subreport printing now begin in reprint_
  std::vector<PreparedItem> moving_;  // the items of a kept block on its way to the next column or page
  long long rowsPrinted_ = 0;
  std::size_t items_ = 0;
  std::size_t bytes_ = 0;  // approximateBytes of the items placed on pages
  std::size_t mostItems_ = 64;  // on a page so far
  std::size_t counted_ = 0, countedMoving_ = 0;  // a counting build's items on this page, in a moving block
  std::map<std::string, ParseResult> expressions_;
  std::unordered_set<const Band*> aggregateBands_;  // bands showing totals
  std::unordered_map<const Band*, bool> pageDependent_;  // bands showing Page#, TotalPages# or totals
  DeferredTexts deferred_{log_};  // placed texts waiting to be filled in
  // Per band of a page: its objects placed by their Align, when any has one.
  AlignedObjects aligned_;
  std::unordered_map<const Object*, MemoPlan> memoTemplates_;
  std::unordered_map<const Object*, std::vector<TextPart>> linkTemplates_;
  std::unordered_map<const Object*, std::string> lastShown_;  // SuppressRepeated
  std::unordered_map<const Object*, std::unique_ptr<Object>> richMemos_;
  RichPrints richPrints_{log_, measurer_, styles()};
  std::map<std::string, std::vector<TextPart>> richParts_;  // expressions in rich texts, parsed once
  std::unordered_map<const Object*, CrossTabBlock> crossTabs_;  // measured, waiting to be drawn
  PictureLoader pictures_{in_.pictures, log_};
  Subreports subreports_{*in_.report, sourceMap_, log_};
};

// Whether the report shows its page count, which needs a first pass to count the pages.
bool countsPages(const Template& report) {
  if (report.doublePass) return true;
  if (report.hasScript && toUpper(report.scriptText).find("TOTALPAGES") != std::string::npos) return true;
  for (const Page& page : report.pages)
    for (const Band& band : page.bands) {
      if (band.kind == BandKind::PageHeader && !band.printOnLastPage) return true;
      for (const Object& object : band.objects)
        if (const MemoView* memo = object.memo())
          if (toUpper(memo->text()).find("TOTALPAGES") != std::string::npos) return true;
    }
  return false;
}

}  // namespace

PreparedReport buildReport(const BuildInput& input) {
  if (!input.report || !input.measurer || !input.log) throw BuildError("Nothing to build: no template loaded");
  std::unique_ptr<BuildScript> script = BuildScript::compile(*input.report, *input.log, input.limits);
  try {
    int totalPages = 0;
    if (countsPages(*input.report)) totalPages = static_cast<int>(Builder(input, 0, true, script.get()).run().pages.size());
    return Builder(input, totalPages, false, script.get()).run();
  } catch (const EvalAbort& e) {  // a script past its limits
    throw BuildError(e.what());
  }
}

}  // namespace ostrel::engine
