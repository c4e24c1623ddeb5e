#include "engine/BandTree.h"

#include "platform/Text.h"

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
  // The data node most recently opened at each level (1-based), for footers and details.
  std::vector<DataNode*> open(8, nullptr);
  const Band* pendingHeader = nullptr;
  std::vector<const Band*> pendingGroups;
  DataNode* lastData = nullptr;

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
      case BandKind::Header: pendingHeader = &band; break;
      case BandKind::GroupHeader: pendingGroups.push_back(&band); break;
      case BandKind::Footer:
        if (lastData && !lastData->footer) lastData->footer = &band;
        else log.add("Footer " + band.name + " has no data band above it; it is not printed");
        break;
      case BandKind::GroupFooter: {
        bool placed = false;
        if (lastData)
          for (std::size_t i = lastData->groupHeaders.size(); i-- > 0;)
            if (!lastData->groupFooters[i]) {
              lastData->groupFooters[i] = &band;
              placed = true;
              break;
            }
        if (!placed) log.add("Group footer " + band.name + " has no group header above it; it is not printed");
        break;
      }
      default: {  // a data band
        const int level = dataLevel(band.kind);
        DataNode node;
        node.data = &band;
        node.header = pendingHeader;
        node.groupHeaders = pendingGroups;
        node.groupFooters.assign(pendingGroups.size(), nullptr);
        pendingHeader = nullptr;
        pendingGroups.clear();
        DataNode* parent = nullptr;
        for (int l = level - 1; l >= 1 && !parent; --l) parent = open[static_cast<std::size_t>(l)];
        if (level > 1 && parent) {
          parent->details.push_back(std::move(node));
          lastData = &parent->details.back();
        } else {
          if (level > 1) log.add("Data band " + band.name + " has no master above it; it prints as a master");
          tree.masters.push_back(std::move(node));
          lastData = &tree.masters.back();
        }
        open[static_cast<std::size_t>(std::min(level, 7))] = lastData;
        for (std::size_t l = static_cast<std::size_t>(level) + 1; l < open.size(); ++l) open[l] = nullptr;
        break;
      }
    }
  }
  if (pendingHeader) log.add("Header " + pendingHeader->name + " has no data band below it; it is not printed");
  for (const Band* g : pendingGroups) log.add("Group header " + g->name + " has no data band below it; it is not printed");
  return tree;
}

}  // namespace ostrel::engine
