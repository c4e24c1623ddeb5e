// Building prepared pages from a loaded template and the report's data sources.
//
// buildReport walks the data bands and their groups (Layout.cpp); the pieces it uses:
//   PageFlow.h      where each band goes: cursor, columns, page breaks, kept blocks
//   BandRenderer.h  a band's objects into prepared items: stretch, shift, align, split
//   MemoLayout.h    a memo's text into placed lines, through a TextMeasurer
//   Totals.h        aggregates: counted per row, reset by their band, moved with kept blocks
//   DeferredTexts.h texts filled in at the end of a page, group, report (ProcessAt)
//   BuildContext.h  what expressions see: fields, variables, page and line numbers
//   PictureLoader.h images of pictures; linked files come through a PictureSource
//   BuildState.h    per-build changes to template objects, read before the template's values
//   BuildScript.h   the template's script: its main block, event handlers and functions
#pragma once

#include "engine/PictureSource.h"
#include "engine/PreparedPages.h"
#include "engine/ReportLog.h"
#include "engine/Template.h"
#include "engine/TextMeasure.h"
#include "engine/Variables.h"
#include "platform/CallContext.h"
#include "platform/MemTable.h"

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace ostrel::engine {

// A table under the name templates know it by ("fDataSet", "DSet_" + query, "Dset_Parameters").
struct DataSource {
  std::string name;
  MemTable* table = nullptr;  // not owned; the build moves its current row
};

// Caps that stop a runaway build with a clear error.
struct BuildLimits {
  int maxPages = 20000;
  long long maxRows = 5'000'000;         // data band rows printed
  std::size_t maxItems = 20'000'000;     // items on all prepared pages
  // Checked before each band: once it has stopped (deadline, client gone), the build ends with a
  // BuildError. Null: the build runs to its end.
  const CallContext* stop = nullptr;
  std::size_t maxMemory = std::size_t{1} << 30;  // bytes the prepared pages may take (approximateBytes)
  long long maxScriptSteps = 10'000'000;  // statements and calls of the template's script, both passes
};

class BuildError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Told, on the build thread and in the last pass only, that the first `count` pages of `report`
// are final: their texts filled in later are filled, nothing moves onto or off them again. It
// is called as that count grows, lastly with every page once the build succeeds. It may copy
// those pages, or take their items (move them out) for a caller that reads none of the built
// pages afterwards: the build never looks at a final page again. It must not keep references
// into `report` (its list of pages still grows). What it throws ends the build.
//
// With `lateTexts`, a page is final also while texts on it wait for the report's end (and for
// nothing sooner): those keep a nonzero PreparedText::pending when the page is told final and
// are filled in place, at the same item of the same page, once the build ends; the build
// looks at that page again for them only. A caller that takes items leaves those texts in
// the page, in their order. Texts that change their fill or frame when filled (highlights)
// still hold their page back.
struct PagesFinished {
  using Tell = std::function<void(PreparedReport& report, std::size_t count)>;

  PagesFinished() = default;
  template <class F>
    requires std::is_constructible_v<Tell, F> && (!std::is_same_v<std::remove_cvref_t<F>, PagesFinished>)
  PagesFinished(F&& f, bool late = false) : tell(std::forward<F>(f)), lateTexts(late) {}

  void operator()(PreparedReport& report, std::size_t count) const { tell(report, count); }
  explicit operator bool() const { return static_cast<bool>(tell); }

  Tell tell;
  bool lateTexts = false;
};

// Everything a build reads; nothing here is owned, and all of it must outlive the build.
struct BuildInput {
  const Template* report = nullptr;  // required
  std::vector<DataSource> sources;
  const Variables* variables = nullptr;  // request variables (data) and template ones (expressions)
  TextMeasurer* measurer = nullptr;  // required; one build at a time
  ReportLog* log = nullptr;          // required
  BuildLimits limits;
  DateTime started;  // the Date and Time of the build
  // Where the files pictures link to come from; null: no linked picture is drawn.
  const PictureSource* pictures = nullptr;
  PagesFinished pagesFinished;  // empty: nobody is told
  // Counts the pages in a pass of their own even where the texts showing the count could wait
  // for the report's end (PageCount.h); the two ways give the same report.
  bool countPagesFirst = false;
};

// Lays out every report page of the template in turn. Runs twice when the report asks for a
// double pass or shows its page count (TotalPages) where it cannot wait for the report's end
// (PageCount.h), or when pagesFinished listens without taking late texts. Throws BuildError past a cap.
PreparedReport buildReport(const BuildInput& input);

}  // namespace ostrel::engine
