// How the bands of a page connect, read from their design order, following their nesting (up to
// six data levels): a footer belongs to the nearest open data band above it whose footer slot
// is free, so that master, detail, detail footer, master footer gives the master its footer;
// group footers close the innermost open group the same way; placing either closes the levels
// below. Headers stacked above data bands go outer to inner, each to the next data band below
// whose header is free; group headers stacked above a data band are its groups, outer to inner.
// A detail band belongs to the data band above it; a child band follows the band that names it.
#pragma once

#include "engine/ReportLog.h"
#include "engine/Template.h"

#include <list>
#include <vector>

namespace ostrel::engine {

struct DataNode {
  const Band* data = nullptr;
  const Band* header = nullptr;
  const Band* footer = nullptr;
  std::vector<const Band*> groupHeaders;  // outer to inner
  std::vector<const Band*> groupFooters;  // index i closes groupHeaders[i]; may be null
  std::list<DataNode> details;  // data bands one level deeper (a list keeps them in place)
};

struct BandTree {
  const Band* reportTitle = nullptr;
  const Band* reportSummary = nullptr;
  const Band* pageHeader = nullptr;
  const Band* pageFooter = nullptr;
  const Band* columnHeader = nullptr;
  const Band* columnFooter = nullptr;
  std::vector<const Band*> overlays;
  std::list<DataNode> masters;   // top-level data bands in design order

  // The child band that `band` names, or null.
  const Band* childOf(const Band& band) const;

  const Page* page = nullptr;
};

// Reads the structure of one page; bands it cannot place are reported in `log` and left out.
BandTree readBandTree(const Page& page, ReportLog& log);

}  // namespace ostrel::engine
