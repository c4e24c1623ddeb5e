// A cross-tab grid sized and drawn: every cell a framed text one line high, columns as wide as
// their widest cell. A grid wider than `maxWidth` continues in slices below one another, each
// with the row headers again when the cross-tab repeats its headers. Where its band is cut at a
// page break the block cuts itself between rows, and the part below starts with the slice's
// title, corner and column headers again; a merged row header cut in two shows its key in both
// parts. Lengths in pixels at 96 dpi, items relative to the block's corner.
#pragma once

#include "engine/BandRenderer.h"
#include "engine/CrossTab.h"
#include "engine/PreparedPages.h"
#include "engine/TextMeasure.h"
#include "platform/DateTime.h"

#include <memory>
#include <string>
#include <vector>

namespace ostrel::engine {

struct CrossTabBlock {
  std::vector<PreparedItem> items;
  double width = 0, height = 0;
  std::shared_ptr<const SelfCutting> cuts;  // null for an empty block
};

// The text a cell shows: keys and names as plain text, aggregates through the display format
// of their kind's cell memo.
std::string crossCellText(const CrossCell& cell, const CrossView& view, const FormatSettings& locale);

// The look a cell of that kind takes from the cross-tab.
const CrossCellLook& crossCellLook(const CrossView& view, CrossCellKind kind);

// Lays out `grid`; `name` names the items' style (the cross-tab object's name). maxWidth <= 0:
// no limit.
CrossTabBlock layOutCrossTab(const CrossGrid& grid, const CrossView& view, const std::string& name, double maxWidth,
                             const FormatSettings& locale, TextMeasurer& measurer, StyleTable& styles);

}  // namespace ostrel::engine
