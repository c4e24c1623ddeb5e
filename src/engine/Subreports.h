// Subreports: a subreport object prints the bands of the page it names inside the band that
// holds it, once for every print of that band, at the object's place. The build prints those
// bands into an inner flow (PageFlow::enterInner); this part knows which page each subreport
// prints, keeps what it printed, and puts it into the holding band. A subreport that is not
// PrintOnParent flows on: its holding band may be cut between the subreport's bands, so that it
// continues on the next page below the page header (and below its own headers that reprint on a
// new page). What it shows is evaluated when its band is laid out: Page# there is the number
// of the page the band starts on.
#pragma once

#include "engine/BandRenderer.h"
#include "engine/BandTree.h"
#include "engine/PageFlow.h"
#include "engine/ReportLog.h"
#include "engine/Template.h"
#include "platform/MemTable.h"

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace ostrel::engine {

class Subreports {
 public:
  // `sources` are the build's data sources; not owned.
  Subreports(const Template& report, const std::map<std::string, MemTable*, std::less<>>& sources, ReportLog& log);

  // Whether `band` holds a subreport; false for every band of a report without subreports.
  bool holds(const Band& band) const { return !holders_.empty() && holders_.contains(&band); }
  bool any() const { return !holders_.empty(); }

  // What `subreport` prints for this print of `band`. The first call prints the bands of the
  // page it names through `printTree`, into `flow` made inner, and leaves the data sources on
  // the rows they were on; later calls give that output again until printed() forgets it. A
  // subreport that names no page, or a page printing already (it would never end), prints
  // nothing and says so in the log.
  const SubreportOutput& print(const Band& band, const Object& subreport, PageFlow& flow,
                               const std::function<void(const BandTree&)>& printTree);
  // `band` was placed: its subreports print afresh on its next print.
  void printed(const Band& band) {
    if (!prints_.empty()) forget(band);
  }

  // While a subreport prints: whether one does, and a band of it placed at (x, top) while the
  // headers `reprinting` (opened inside this subreport, outer first) are open.
  bool printing() const { return !stack_.empty(); }
  void place(RenderedBand&& band, double x, double top, std::span<const Band* const> reprinting);

  // The band tree of a page subreports print, read once.
  const BandTree& treeOf(const Page& page);
  // The pages the subreports on `page` print, and the pages theirs print, each once.
  std::vector<const Page*> pagesUnder(const Page& page) const;

 private:
  const BandTree* begin(const Object& subreport, SubreportOutput& out);
  void forget(const Band& band);

  const Template& report_;
  const std::map<std::string, MemTable*, std::less<>>& sources_;
  ReportLog& log_;
  std::unordered_set<const Band*> holders_;
  std::map<const Page*, BandTree> trees_;  // read on first use
  struct Printing {
    const Page* page;
    SubreportOutput* out;
    std::vector<std::pair<const Band*, std::uint32_t>> headers;  // the last print of each repeating header
  };
  std::vector<Printing> stack_;  // subreports printing inside each other
  // What each subreport printed for the print of the band holding it.
  std::unordered_map<const Object*, std::pair<SubreportOutput, const Band*>> prints_;
};

// Puts a subreport's output into the band being laid out, its top-left corner at (x, y).
void placeSubreport(const SubreportOutput& out, double x, double y, RenderedBand& band);

// splitBand of a band with flowing subreports: the band's own objects are cut at `cut`; each
// subreport above its first band that does not end above `cut`, and its rest continues from
// the top of the next part.
SplitBand splitAroundSubreports(const RenderedBand& r, double cut);

}  // namespace ostrel::engine
