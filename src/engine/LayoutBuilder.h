// The builder of one pass of a report: shared by the layout's files only (Layout.h is the
// contract). Its member functions live in Layout*.cpp by what they lay out.
#pragma once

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
#include "engine/PageCount.h"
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

namespace ostrel::engine::layout {

inline constexpr double kPxPerMm = 96.0 / 25.4;

// "512 MB" for whole megabytes, else bytes.
inline std::string bytesText(std::size_t bytes) {
  constexpr std::size_t kMb = std::size_t{1} << 20;
  return bytes >= kMb && bytes % kMb == 0 ? std::to_string(bytes / kMb) + " MB" : std::to_string(bytes) + " bytes";
}

class Builder final : private BandObjects, private FlowHooks {
 public:
  // A counting build only finds how many pages there are: it skips drawing bands whose
  // height cannot change, and builds no text items where only their number is kept.
  // `pageCountAtEnd`: memo texts naming the page count wait for the report's end (PageCount.h).
  Builder(const BuildInput& in, int totalPages, bool counting, BuildScript* script, bool pageCountAtEnd = false)
      : counting_(counting), pageCountAtEnd_(pageCountAtEnd), in_(in), log_(*in.log), measurer_(*in.measurer), sourceMap_(makeSources(in)),
        ctx_(in, sourceMap_), script_(script), parseLimits_(script ? script->parseLimits() : ParseLimits{}) {
    ctx_.totalPages = totalPages;
  }

  PreparedReport run();

 private:
  // OnAfterPrint of the band's printed objects, then of the band.
  void scriptAfterPrint(const Band& band);

  ScriptPass scriptPass();

  static std::map<std::string, MemTable*, std::less<>> makeSources(const BuildInput& in);

  // ---- pages and columns ----

  void runPage(const Page& page);

  double mm(double v) const { return v * kPxPerMm; }

  PageGeometry geometry() const;

  // FlowHooks: what heads and ends pages and columns, and the items of a moving kept block.

  bool pageStarted(int page, bool first) override;

  // A page header that skips the last page: the counting pass tells which page that is. The
  // counting pass itself prints it everywhere, which can only leave the last page roomier.
  bool lastPageWithoutHeader() const;

  // Column header and reprinted headers at the top of the current column.
  void columnStarted(std::size_t reprints, bool columnsClosed) override;

  void columnEnding() override;

  void pageEnding(bool last) override;

  std::size_t itemCount() override { return counting_ ? counted_ : out_.pages.back().items.size(); }

  // The footers that close this column or page show their totals without the moving rows;
  // the totals they reset start again from those rows.
  void blockLeaving(std::size_t firstItem) override;

  void blockArrived(double dx, double dy) override;

  void keepOpened() override { ctx_.totals.openKeep(); }
  void keepClosed() override { ctx_.totals.closeKeep(); }

  void startKeep() { flow_.startKeep(reprint_.size()); }
  void endKeep() { flow_.endKeep(); }

  // ---- bands ----

  // Prints a band (and its child) at the cursor, moving to the next column or page first when
  // it does not fit, or splitting it there when it may split. `beforePlace` runs once the
  // band's place is settled (a data row counts into totals on the page it prints on).
  void printBand(const Band& band, bool mayBreak = true, const std::function<void()>& beforePlace = {});

  // A band holding subreports that flow on splits between their bands, whatever its AllowSplit,
  // and one holding a cross-tab between the cross-tab's rows.
  static bool splits(const Band& band, const RenderedBand& r);

  // `cuts`: where parts of it placed before were cut off, from its top.
  void placeSplit(RenderedBand r, const BuildState::CrossMark& fed, std::vector<double> cuts = {});

  // What follows a band's placing: its subreports forgotten, OnAfterPrint, totals it resets,
  // its child.
  void bandPlaced(const Band& band, bool keepChild);

  // A report title printing before the page header that does not fit on the first page and
  // splits (a tall cross-tab): its head is placed down to the page footer, the rest held until
  // the page has begun (a page start cannot break the flow). False when it was placed whole.
  bool holdTitleRest(RenderedBand r, const BuildState::CrossMark& fed);
  // The held rest on the next page below its page header, splitting again as it needs.
  void printTitleRest();
  // The page being printed holds only a title's head: no page header, column header or footer.
  bool titleFillsPage() const { return titleRest_ && titleRest_->page == ctx_.page; }

  bool showsPageOrTotals(const Band& band);

  // The child band of a band of the page printing now, or of the subreport printing now.
  const Band* childOf(const Band& band) const { return band.child.empty() ? nullptr : dataTree_->childOf(band); }

  void printChild(const Band& band, bool parentInvisible);

  void placeAt(RenderedBand r, double top);

  // ---- data ----

  MemTable* tableOf(const Band& band);

  long long rowCount(const Band& band, MemTable* table) const;

  bool rowPasses(const Band& band, MemTable* table, long long row);

  // Whether `row` prints: it passes the filter and, unless the band prints without details,
  // some detail band has a row for it. Leaves the table on `row`.
  bool printable(const DataNode& node, MemTable* table, long long row);

  // Whether no row after `row` prints; the table is back on `row` afterwards.
  bool isLastRow(const DataNode& node, MemTable* table, long long row);

  // Whether a detail band of `node` has a row to print for the current master row.
  bool anyDetailRow(const DataNode& node);

  // What a printed header holds together: 1 until the first row (KeepWithData), 2 until its
  // footer (KeepTogether).
  enum Hold : int { None = 0, UntilFirstRow = 1, UntilFooter = 2 };

  void printData(const DataNode& node);

  // Prints the footers of group levels `from` and deeper, innermost first.
  void closeGroups(const DataNode& node, std::size_t from, std::vector<Hold>& holds,
                   const std::vector<std::size_t>& groupDeferred);

  // ---- expressions ----

  const ParseResult& compiled(const std::string& text);

  Value value(const std::string& text, const std::string& where);
  // An expression already compiled; `where` names it in the log.
  Value value(const ParseResult& parsed, const std::string& where);

  bool truth(const std::string& text, const std::string& where);

  // ---- aggregates ----

  void collectAggregates();

  void collectAggregates(const Page& page, const BandTree& tree);

  void accumulate(const Band& dataBand, bool visible);

  void resetOwnedBy(const Band& band) { ctx_.totals.resetOwnedBy(band); }

  // ---- objects ----

  MemoPlan& memoPlan(const Object& object, const MemoView& memo);

  // ---- texts filled in later (Processing.ProcessAt) ----

  void fillDeferred(DeferredTexts::When when, std::size_t from = 0);

  // Tells BuildInput::pagesFinished about pages that became final: of the first `laidOut`
  // pages (those the flow has left), the ones before any text still waiting to be filled.
  void handOverPages(std::size_t laidOut);

  // The band's objects, in their aligned places.
  const std::vector<Object>& objectsOf(const Band& band) { return aligned_.objectsOf(*dataTree_->page, band); }

  // Lays out a band's objects: stretching objects grow (or shrink) with their text, objects
  // below move down by as much as the objects above them moved (ShiftMode), a stretched band
  // follows its objects, and MaxHeight objects then reach down to the band's bottom.
  RenderedBand render(const Band& band);

  // Whether this is a counting build and `band` leaves it only its height and how many items it
  // has: the flow takes it whole (nothing in it is cut at a page's end) and it prints on the
  // page, not inside a subreport.
  bool countsOnly(const Band& band) const;

  double bandHeight(const Band& band) override { return state_.height(band); }
  const Fill& bandFill(const Band& band) override { return state_.fill(band); }
  const Frame& bandFrame(const Band& band) override { return state_.frame(band); }

  const Object* resolve(const Object& designed) override;

  // The object with this build's changes; caches of a copy the script changed are dropped.
  const Object& applied(const Object& designed);

  MemoLayout measure(const Object& memo) override;

  void draw(const Object& object, const Rect& rect, std::vector<PreparedItem>& items) override;

  // ---- subreports ----

  const SubreportOutput& printSubreport(const Band& band, const Object& subreport) override;

  void placeInSubreport(RenderedBand r, double x, double top);

  // ---- check boxes and barcodes ----

  void addFramedBox(const Object& object, const Rect& rect, std::vector<PreparedItem>& items);

  // What an object's DataField, else its Expression, else its own text gives.
  std::optional<Value> objectValue(const Object& object, const std::string& dataSet, const std::string& field,
                                   const std::string& expression);

  bool checkBoxState(const Object& object);

  void renderBarCode(const Object& object, const Rect& rect, std::vector<PreparedItem>& items);

  // ---- cross-tabs ----

  std::shared_ptr<const SelfCutting> drawCutting(const Object& object, const Rect& rect,
                                                 std::vector<PreparedItem>& items) override;

  double grownHeight(const Object& object) override;

  CrossTabBlock crossTabBlock(const Object& object);

  // ---- rich text ----

  // A rich-text object prints its document with its styles (RichPrints); one whose document
  // cannot be read prints as a memo of its plain text, with its font, frame and stretching.
  const Object& asMemo(const Object& object);

  // What an [expression] in a rich text's document shows.
  RichPrints::Evaluate richExpressions(const Object& object);

  // ---- pictures ----

  void renderPicture(const Object& object, const Rect& rect, std::vector<PreparedItem>& items);

  // The file name a FileLink gives: text with expressions in delimiters, an expression, or a
  // plain name.
  std::string linkName(const Object& object, const PictureView& view);

  LoadedImage dataImage(const Object& object, const PictureView& view);

  // ---- text ----

  // Evaluates, styles and breaks a memo's text; its lines are placed by placeMemo.
  MemoLayout measureMemo(const Object& object, const MemoView& memo);

  RenderResult evaluateMemo(const Object& object, const MemoPlan& plan);

  // A memo's evaluated text styled and broken into lines.
  MemoLayout measureEvaluated(const Object& object, const MemoView& memo, MemoPlan& plan, RenderResult rendered);

  // Places a measured memo's lines in its final box.
  void placeMemo(const Object& object, MemoLayout& m, const Rect& rect, std::vector<PreparedItem>& items);

  const bool counting_;
  const bool pageCountAtEnd_;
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
  struct HeldBand {
    RenderedBand rest;
    BuildState::CrossMark fed;
    double cut;  // where the head was cut off
    int page;    // the page its head fills
  };
  std::optional<HeldBand> titleRest_;  // holdTitleRest
  const Band* rendering_ = nullptr;  // the band being laid out
  const Object* resolved_ = nullptr;  // the object resolve() last let print
  std::vector<const Band*> reprint_;  // open headers that print again at the top of each column
  std::size_t subreportReprints_ = 0;  // where the ones of the subreport printing now begin in reprint_
  std::vector<PreparedItem> moving_;  // the items of a kept block on its way to the next column or page
  long long rowsPrinted_ = 0;
  // Data bands printing their rows side by side now: a row continues its line only when no item
  // came after the last one, so a counting build counts the items of every band printing then.
  std::size_t bandColumnsOpen_ = 0;
  std::size_t items_ = 0;
  std::size_t bytes_ = 0;  // approximateBytes of the items placed on pages
  std::size_t mostItems_ = 64;  // on a page so far
  std::size_t counted_ = 0, countedMoving_ = 0;  // a counting build's items on this page, in a moving block
  std::size_t handedOver_ = 0;  // pages told final through BuildInput::pagesFinished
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

}  // namespace ostrel::engine::layout
