// Data bands, groups and their rows; expressions and aggregates.
#include "engine/LayoutBuilder.h"

namespace ostrel::engine::layout {

// A band that names no data set gets no table and no message. A named set that the context cannot
// supply is logged once and also yields null, so callers treat both cases as "no table".
MemTable* Builder::tableOf(const Band& band) {
  MemTable* table = band.dataSetName.empty() ? nullptr : ctx_.source(band.dataSetName);
  if (!band.dataSetName.empty() && !table)
    log_.addOnce("Data band " + band.name + ": no data source named " + band.dataSetName);
  return table;
}

// With a table, the row count is its record count, or 0 while the table is inactive. Without a
// table, a band that names no data set prints its own fixed rowCount, while a band whose named
// source was not found prints 0 rows.
long long Builder::rowCount(const Band& band, MemTable* table) const {
  if (table) return table->active() ? table->recordCount() : 0;
  return band.dataSetName.empty() ? band.rowCount : 0;
}

// The cursor must move first so the filter expression reads this row's fields. An empty filter
// passes every row. A filter whose value is neither a boolean nor a number rejects the row (see
// truth).
bool Builder::rowPasses(const Band& band, MemTable* table, long long row) {
  if (table) table->moveTo(row);
  return band.filter.empty() || truth(band.filter, band.name + ".Filter");
}

// A row prints when it passes the filter and one of these holds: the band has no details,
// printIfDetailEmpty is set, or some detail has at least one passing row.
bool Builder::printable(const DataNode& node, MemTable* table, long long row) {
  const Band& band = *node.data;
  if (!rowPasses(band, table, row)) return false;
  return node.details.empty() || band.printIfDetailEmpty || anyDetailRow(node);
}

// Scans forward only until the first later printable row. For example, with 5 rows, row 2 is last
// when rows 3 and 4 are both filtered out. printable moves the cursor, so it is put back on `row`
// before returning.
bool Builder::isLastRow(const DataNode& node, MemTable* table, long long row) {
  const long long rows = rowCount(*node.data, table);
  bool last = true;
  for (long long next = row + 1; next < rows && last; ++next) last = !printable(node, table, next);
  if (table) table->moveTo(row);
  return last;
}

// Each detail table's cursor is saved and restored, so probing a master row leaves the detail's
// position unchanged. A negative recNo is not restored.
bool Builder::anyDetailRow(const DataNode& node) {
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

// ctx_.line restarts at 0 for this band's rows and is restored at the end, so an enclosing band's
// line numbering continues after its details print.
void Builder::printData(const DataNode& node) {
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
  if (band.columns > 1) {
    // The horizontal step per column is either the set column width or an even share of the band
    // width, plus the gap. For example, width 180, 3 columns and gap 5 give a step of 65.
    across.emplace(band.columns, (band.columnWidth > 0 ? band.columnWidth : band.width / band.columns) + band.columnGap);
    // While this counter is non-zero, render() will not take its stored-height shortcut.
    ++bandColumnsOpen_;
  }
  // Each group's condition, compiled and named once rather than on every row.
  std::vector<const ParseResult*> conditions(levels);
  std::vector<std::string> conditionNames(levels);
  for (std::size_t g = 0; g < levels; ++g) {
    conditions[g] = &compiled(node.groupHeaders[g]->condition);
    conditionNames[g] = node.groupHeaders[g]->name + ".Condition";
  }
  std::vector<Value> now(levels);
  // stopped_ is set by the script's stop callback, which ends the row loop early.
  for (long long row = 0; row < rows && !stopped_; ++row) {
    if (!printable(node, table, row)) continue;
    // rowsPrinted_ counts printed rows across the whole build, not per band.
    if (++rowsPrinted_ > in_.limits.maxRows)
      throw BuildError("The report has more than " + std::to_string(in_.limits.maxRows) + " data rows");
    // Which group levels change with this row.
    std::size_t changed = levels;
    for (std::size_t g = 0; g < levels; ++g) {
      now[g] = value(*conditions[g], conditionNames[g]);
      // Only the outermost changed level is recorded, and every deeper level reopens too. For
      // example, keys (A,1) followed by now (B,1) give changed = 0, so both groups close and
      // reopen. Each level is still evaluated because `now` becomes the next row's keys.
      if (changed == levels && (!started || !(now[g] == keys[g]))) changed = g;
    }
    if (started && changed < levels) {
      // Group footers must show the previous group's values, so the cursor returns to the last
      // printed row while they print, then comes back.
      if (table) table->moveTo(lastRow);
      closeGroups(node, changed, holds, groupDeferred);
      if (table) table->moveTo(row);
    }
    // The keep starts before the last row's band prints, so that row and the footer after it stay
    // together. footerKept limits this to one keep.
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
      // keepTogether holds the whole group until its footer closes it. keepWithData holds only
      // until the group's first row has printed.
      holds[g] = header.keepTogether ? Hold::UntilFooter : header.keepWithData ? Hold::UntilFirstRow : Hold::None;
      if (holds[g] != Hold::None) startKeep();
      // Records where this group's deferred texts begin, so closing it fills only texts registered
      // while it was open.
      groupDeferred[g] = deferred_.waiting(DeferredTexts::AtGroupEnd);
      printBand(header);
      if (header.reprintOnNewPage) reprint_.push_back(&header);
    }
    // After the swap, keys holds this row's values. The old keys in `now` are overwritten on the
    // next row.
    keys.swap(now);
    ++ctx_.line;
    if (across) across->before(flow_, itemCount());
    printBand(band, true, [&] { accumulate(band, state_.visible(band)); });
    if (across) across->after(flow_, itemCount());
    if (script_ && !node.details.empty()) script_->fire(band.events.masterDetail, &band);
    // Details print after each master row, recursing with their own row counter and groups.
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
    // Remaining groups close with the cursor on the last printed row, so footers read that row. If
    // no row printed, no header, group or footer appears.
    if (table) table->moveTo(lastRow);
    closeGroups(node, 0, holds, groupDeferred);
    if (node.footer && !band.footerAfterEach) printBand(*node.footer);
    std::erase(reprint_, node.header);
  }
  if (footerKept) endKeep();
  fillDeferred(DeferredTexts::AtDataEnd, dataDeferred);
  ctx_.line = previousLine;
  if (across) --bandColumnsOpen_;
}

void Builder::closeGroups(const DataNode& node, std::size_t from, std::vector<Hold>& holds, const std::vector<std::size_t>& groupDeferred) {
  // Closes innermost first, from the last level down to `from`. With 3 levels and from = 1, footer
  // 2 prints and then footer 1. Using `g-- > from` avoids unsigned wrap-around when from is 0.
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

const ParseResult& Builder::compiled(const std::string& text) {
  auto it = expressions_.find(text);
  // Parse results are cached by text, failed ones included, so each expression is parsed once per
  // build.
  if (it == expressions_.end()) it = expressions_.emplace(text, parseExpression(text, parseLimits_)).first;
  return it->second;
}

Value Builder::value(const std::string& text, const std::string& where) { return value(compiled(text), where); }

// A parse or evaluation error is logged once with its location and gives an empty Value, so one
// bad expression does not stop the build.
Value Builder::value(const ParseResult& p, const std::string& where) {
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

// Only a true boolean or a non-zero number counts as true. Text, empty values and failed
// expressions are false.
bool Builder::truth(const std::string& text, const std::string& where) {
  const Value v = value(text, where);
  if (v.isBoolean()) return v.boolean();
  if (v.isNumber()) return v.number() != 0;
  return false;
}

// Totals are rebuilt for each page run and include the subreport pages under it. finish() runs
// only after every page has been collected.
void Builder::collectAggregates() {
  ctx_.totals.clear();
  aggregateBands_.clear();
  collectAggregates(*page_, tree_);
  if (subreports_.any())
    for (const Page* page : subreports_.pagesUnder(*page_)) collectAggregates(*page, subreports_.treeOf(*page));
  ctx_.totals.finish();
}

void Builder::collectAggregates(const Page& page, const BandTree& tree) {
  trackAggregates(
      ctx_.totals, page, tree, [&](const Band& band) -> const std::vector<Object>& { return aligned_.objectsOf(page, band); },
      [&](const Object& object, std::vector<const Expr*>& nodes) {
        if (const MemoView* memo = object.memo())
          for (const TextPart& part : memoPlan(object, *memo).parts)
            if (part.expr) engine::collectAggregates(*part.expr, nodes);
      },
      aggregateBands_);
}

void Builder::accumulate(const Band& dataBand, bool visible) {
  // A failing operand is logged once and yields no value for this row instead of stopping the
  // build.
  ctx_.totals.count(dataBand, visible, [&](const Expr& operand, const Accumulator& a) -> std::optional<Value> {
    try {
      return evaluate(operand, ctx_);
    } catch (const EvalError& e) {
      log_.addOnce(std::string("Aggregate in ") + a.owner->name + ": " + e.what());
      return std::nullopt;
    }
  });
}

}  // namespace ostrel::engine::layout
