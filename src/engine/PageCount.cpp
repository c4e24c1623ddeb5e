#include "engine/PageCount.h"

#include "engine/BandTree.h"
#include "engine/Expression.h"
#include "engine/ReportLog.h"
#include "engine/ScriptCarryOver.h"
#include "engine/TextTemplate.h"
#include "platform/Text.h"

#include <set>
#include <string>
#include <string_view>

namespace ostrel::engine {

namespace {

using Names = std::set<std::string>;  // data sources, upper case

bool namesCount(std::string_view text) { return toUpper(text).find("TOTALPAGES") != std::string::npos; }

bool isPageNumber(const Expr& e) {
  if (e.kind == Expr::Kind::Literal) return true;
  if (e.kind != Expr::Kind::Variable || e.binding != Expr::Binding::None) return false;
  const std::string name = toUpper(e.name);
  return name == "PAGE" || name == "PAGE#" || name == "TOTALPAGES" || name == "TOTALPAGES#";
}

// A text filled in at the report's end must print as the real pass would have printed it: its
// box cannot follow its text, nothing of it depends on what it shows but its lines, and all it
// shows is literal text and page numbers (the page it was placed on, and the count).
bool waitsWell(const MemoView& memo) {
  if (!memo.dataSetName.empty() && !memo.dataField.empty()) return false;
  if (memo.stretchMode != StretchMode::DontStretch || memo.autoWidth || !memo.highlights.empty() ||
      memo.processAt != ProcessAt::Default || memo.hideZeros || memo.suppressRepeated || memo.underlines)
    return false;
  if (!memo.allowExpressions) return true;
  for (const TextPart& part : splitText(memo.text(), {memo.openDelimiter, memo.closeDelimiter}))
    if (part.isExpression && (!part.expr || !isPageNumber(*part.expr))) return false;
  return true;
}

void addSource(const std::string& name, Names& out) {
  if (!name.empty()) out.insert(toUpper(name));
}

class Check {
 public:
  Check(const Template& report, const script::Program* program) : report_(report), program_(program) {
    if (program_) parse_.names = &program_->names();
  }

  PageCounting run() {
    if (!needsCount()) return PageCounting::None;
    if (report_.doublePass) return PageCounting::FirstPass;
    // A script runs in both passes: what one pass leaves behind must not change the next.
    if (report_.hasScript) {
      if (!program_ || namesCount(report_.scriptText) || toUpper(report_.scriptText).find("FINALPASS") != std::string::npos)
        return PageCounting::FirstPass;
      script_ = scriptCarryOver(*program_);
      if (script_.carries) return PageCounting::FirstPass;
    }
    // A template variable may be read anywhere, so one naming the count or reading data counts first.
    for (const ReportVariable& v : report_.variables) {
      Names reads;
      expressionReads(v.expression, reads);
      if (namesCount(v.expression) || !reads.empty()) return PageCounting::FirstPass;
    }
    for (const Page& page : report_.pages) {
      if (page.subreportOnly) return PageCounting::FirstPass;
      for (const Band& band : page.bands)
        if (isDataBand(band.kind)) addSource(band.dataSetName, iterated_);
    }
    // The report's events run before and after all data.
    if (readsIterated(report_.events)) return PageCounting::FirstPass;
    for (const Page& page : report_.pages)
      if (!pageWaitsWell(page)) return PageCounting::FirstPass;
    return PageCounting::AtEnd;
  }

 private:
  // As the builder has always decided whether to count.
  bool needsCount() const {
    if (report_.doublePass) return true;
    if (report_.hasScript && namesCount(report_.scriptText)) return true;
    for (const Page& page : report_.pages)
      for (const Band& band : page.bands) {
        if (band.kind == BandKind::PageHeader && !band.printOnLastPage) return true;
        for (const Object& object : band.objects)
          if (const MemoView* memo = object.memo(); memo && namesPageCount(*memo)) return true;
      }
    return false;
  }

  bool pageWaitsWell(const Page& page) {
    if (readsIterated(page.events)) return false;  // page events run outside the data's rows
    for (const Band& band : page.bands) {
      // The counting pass tells which page is the last, for a header that skips it.
      if (band.kind == BandKind::PageHeader && !band.printOnLastPage) return false;
      if (!bandWaitsWell(band)) return false;
    }
    ReportLog ignored;  // the build reports what does not fit the tree
    const BandTree tree = readBandTree(page, ignored);
    // A data source keeps its row from one pass to the next: whatever reads it before this pass
    // first moves it would see the counting pass's last row. Bands around the data read none.
    for (const Band* band : {tree.reportTitle, tree.pageHeader, tree.pageFooter, tree.columnHeader, tree.columnFooter})
      if (band && !readsOnly(tree, *band, {})) return false;
    for (const Band* band : tree.overlays)
      if (!readsOnly(tree, *band, {})) return false;
    Names onPage;
    for (const DataNode& master : tree.masters)
      if (!nodeReadsWell(tree, master, {}, onPage)) return false;
    // The summary follows the page's data: the sources iterated there stand on their last rows.
    return !tree.reportSummary || readsOnly(tree, *tree.reportSummary, onPage);
  }

  bool bandWaitsWell(const Band& band) const {
    if (namesCount(band.filter) || namesCount(band.condition)) return false;
    for (const Object& object : band.objects) {
      if (object.kind == ObjectKind::Subreport || object.kind == ObjectKind::CrossTab || object.kind == ObjectKind::Rich)
        return false;  // they read data and page numbers their own ways
      if (const MemoView* memo = object.memo()) {
        for (const Highlight& h : memo->highlights)
          if (namesCount(h.condition)) return false;
        // A text cut between pages, or one of several band columns, is placed in ways a text
        // waiting for the count is not followed through.
        if (namesPageCount(*memo) && (band.allowSplit || band.columns > 1 || !waitsWell(*memo) || scriptTouches(object)))
          return false;
      } else if (const PictureView* p = object.picture()) {
        if (namesCount(p->fileLink)) return false;
      } else if (const CheckBoxView* c = object.checkBox()) {
        if (namesCount(c->expression)) return false;
      } else if (const BarCodeView* b = object.barCode()) {
        if (namesCount(b->expression) || namesCount(b->text)) return false;
      }
    }
    return true;
  }

  bool nodeReadsWell(const BandTree& tree, const DataNode& node, Names positioned, Names& onPage) {
    addSource(node.data->dataSetName, positioned);
    addSource(node.data->dataSetName, onPage);
    for (const Band* band : {node.data, node.header, node.footer})
      if (band && !readsOnly(tree, *band, positioned)) return false;
    for (const auto* bands : {&node.groupHeaders, &node.groupFooters})
      for (const Band* band : *bands)
        if (band && !readsOnly(tree, *band, positioned)) return false;
    for (const DataNode& detail : node.details)
      if (!nodeReadsWell(tree, detail, positioned, onPage)) return false;
    return true;
  }

  // Whether `band` and its children read no iterated data source but those in `positioned`.
  bool readsOnly(const BandTree& tree, const Band& band, const Names& positioned) const {
    const Band* b = &band;
    for (std::size_t depth = 0; b && depth <= tree.page->bands.size(); ++depth, b = tree.childOf(*b)) {
      Names reads;
      bandReads(*b, reads);
      for (const std::string& source : reads)
        if (iterated_.contains(source) && !positioned.contains(source)) return false;
    }
    return true;
  }

  // A script that handles a text's events or names it may change it as it prints; a text
  // filled in at the end would miss that.
  bool scriptTouches(const Object& object) const {
    return program_ && (object.events.any() || script_.objectsNamed.contains(&object));
  }

  bool readsIterated(const EventHandlers& events) const {
    Names reads;
    handlerReads(events, reads);
    for (const std::string& source : reads)
      if (iterated_.contains(source)) return true;
    return false;
  }

  // What the script's routines attached to `events` read.
  void handlerReads(const EventHandlers& events, Names& out) const {
    if (!program_) return;
    for (const std::string* handler : {&events.beforePrint, &events.afterPrint, &events.afterData, &events.afterCalcHeight,
                                       &events.masterDetail, &events.startReport, &events.stopReport})
      if (!handler->empty()) routineReads(program_->findRoutine(*handler), out);
  }

  void routineReads(int routine, Names& out) const {
    if (routine >= 0 && static_cast<std::size_t>(routine) < script_.routineReads.size())
      out.insert(script_.routineReads[static_cast<std::size_t>(routine)].begin(),
                 script_.routineReads[static_cast<std::size_t>(routine)].end());
  }

  void fieldSources(const Expr& e, Names& out) const {
    if (e.kind == Expr::Kind::Field) out.insert(toUpper(e.name));
    if ((e.kind == Expr::Kind::Call || e.kind == Expr::Kind::Variable) && e.binding == Expr::Binding::Routine)
      routineReads(e.index, out);
    for (const auto& operand : e.operands)
      if (operand) fieldSources(*operand, out);
  }

  void expressionReads(const std::string& text, Names& out) const {
    if (text.empty()) return;
    if (ParseResult p = parseExpression(text, parse_); p.ok()) fieldSources(*p.expr, out);
  }

  void textReads(const std::string& text, const Delimiters& delimiters, Names& out) const {
    if (text.empty()) return;
    for (const TextPart& part : splitText(text, delimiters, parse_))
      if (part.expr) fieldSources(*part.expr, out);
  }

  void bandReads(const Band& band, Names& out) const {
    // A text the script writes may read any data.
    if (script_.textWritten.contains(&band)) out.insert(iterated_.begin(), iterated_.end());
    handlerReads(band.events, out);
    expressionReads(band.filter, out);
    expressionReads(band.condition, out);
    for (const Object& object : band.objects) {
      handlerReads(object.events, out);
      if (const MemoView* m = object.memo()) {
        addSource(m->dataSetName, out);
        if (m->allowExpressions) textReads(m->text(), {m->openDelimiter, m->closeDelimiter}, out);
        for (const Highlight& h : m->highlights) expressionReads(h.condition, out);
      } else if (const PictureView* p = object.picture()) {
        addSource(p->dataSetName, out);
        textReads(p->fileLink, {}, out);
        expressionReads(p->fileLink, out);
      } else if (const CheckBoxView* c = object.checkBox()) {
        addSource(c->dataSetName, out);
        expressionReads(c->expression, out);
      } else if (const BarCodeView* b = object.barCode()) {
        addSource(b->dataSetName, out);
        expressionReads(b->expression, out);
        textReads(b->text, {}, out);
      }
    }
  }

  const Template& report_;
  const script::Program* program_;
  ParseLimits parse_;        // memos and conditions see the script's globals and routines
  ScriptCarryOver script_;  // with a script to run
  Names iterated_;  // data sources that data bands move through
};

}  // namespace

bool namesPageCount(const MemoView& memo) { return namesCount(memo.text()); }

PageCounting pageCounting(const Template& report, const script::Program* program) { return Check(report, program).run(); }

}  // namespace ostrel::engine
