#include "engine/BandTree.h"

#include "platform/Text.h"

#include <array>

namespace ostrel::engine {

namespace {

int dataLevel(BandKind k) {
  switch (k) {
    case BandKind::MasterData: return 1;
    case BandKind::DetailData: return 2;
    case BandKind::SubdetailData: return 3;
    case BandKind::DataBand4: return 4;
    case BandKind::DataBand5: return 5;
    case BandKind::DataBand6: return 6;
    default: return 0;
  }
}

}  // namespace

const Band* BandTree::childOf(const Band& band) const {
  if (band.child.empty() || !page) return nullptr;
  for (const Band& b : page->bands)
    if (b.kind == BandKind::Child && equalsIgnoreCase(b.name, band.child)) return &b;
  return nullptr;
}

BandTree readBandTree(const Page& page, ReportLog& log) {
  BandTree tree;
  tree.page = &page;
  // The data node open at each level (1-based; six levels). Footers walk up this chain from the
  // deepest level: a node whose slot is taken passes the footer on to the level above, and a
  // footer placed at a level closes every level below it.
  constexpr std::size_t kLevels = 6;
  std::array<DataNode*, kLevels + 1> open{};
  std::vector<const Band*> pendingHeaders;  // nearest data band below takes the first
  std::vector<const Band*> pendingGroups;

  const auto closeBelow = [&](std::size_t level) {
    for (std::size_t l = level + 1; l <= kLevels; ++l) open[l] = nullptr;
  };
  // The deepest open node (walking up) that `takes` accepts; closes the levels below it.
  const auto placeUp = [&](auto takes) {
    for (std::size_t l = kLevels; l >= 1; --l)
      if (open[l] && takes(*open[l])) {
        closeBelow(l);
        return true;
      }
    return false;
  };

  for (const Band& band : page.bands) {
    switch (band.kind) {
      case BandKind::ReportTitle: tree.reportTitle = &band; break;
      case BandKind::ReportSummary: tree.reportSummary = &band; break;
      case BandKind::PageHeader: tree.pageHeader = &band; break;
      case BandKind::PageFooter: tree.pageFooter = &band; break;
      case BandKind::ColumnHeader: tree.columnHeader = &band; break;
      case BandKind::ColumnFooter: tree.columnFooter = &band; break;
      case BandKind::Overlay: tree.overlays.push_back(&band); break;
      case BandKind::Child: break;  // reached through its parent
      case BandKind::Header: pendingHeaders.push_back(&band); break;
      case BandKind::GroupHeader: pendingGroups.push_back(&band); break;
      case BandKind::Footer: {
        const bool placed = placeUp([&](DataNode& node) {
          if (node.footer) return false;
          node.footer = &band;
          return true;
        });
        if (!placed) log.add("Footer " + band.name + " has no data band above it; it is not printed");
        break;
      }
      case BandKind::GroupFooter: {
        // The innermost group still open closes first.
        const bool placed = placeUp([&](DataNode& node) {
          for (std::size_t i = node.groupHeaders.size(); i-- > 0;)
            if (!node.groupFooters[i]) {
              node.groupFooters[i] = &band;
              return true;
            }
          return false;
        });
        if (!placed) log.add("Group footer " + band.name + " has no group header above it; it is not printed");
        break;
      }
      default: {  // a data band
        const std::size_t level = static_cast<std::size_t>(dataLevel(band.kind));
        DataNode node;
        node.data = &band;
        if (!pendingHeaders.empty()) {
          node.header = pendingHeaders.front();
          pendingHeaders.erase(pendingHeaders.begin());
        }
        node.groupHeaders = std::move(pendingGroups);
        node.groupFooters.assign(node.groupHeaders.size(), nullptr);
        pendingGroups.clear();
        DataNode* parent = nullptr;
        for (std::size_t l = level - 1; l >= 1 && !parent; --l) parent = open[l];
        DataNode* placed = nullptr;
        if (level > 1 && parent) {
          parent->details.push_back(std::move(node));
          placed = &parent->details.back();
        } else {
          if (level > 1) log.add("Data band " + band.name + " has no master above it; it prints as a master");
          tree.masters.push_back(std::move(node));
          placed = &tree.masters.back();
        }
        open[level] = placed;
        closeBelow(level);
        break;
      }
    }
  }
  for (const Band* h : pendingHeaders) log.add("Header " + h->name + " has no data band below it; it is not printed");
  for (const Band* g : pendingGroups) log.add("Group header " + g->name + " has no data band below it; it is not printed");
  return tree;
}

}  // namespace ostrel::engine
