#include "engine/Template.h"

#include "engine/TemplateValues.h"

namespace ostrel::engine {

std::string MemoView::text() const {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string_view bandClassName(BandKind kind) {
  switch (kind) {
    case BandKind::ReportTitle: return "TfrxReportTitle";
    case BandKind::ReportSummary: return "TfrxReportSummary";
    case BandKind::PageHeader: return "TfrxPageHeader";
    case BandKind::PageFooter: return "TfrxPageFooter";
    case BandKind::ColumnHeader: return "TfrxColumnHeader";
    case BandKind::ColumnFooter: return "TfrxColumnFooter";
    case BandKind::MasterData: return "TfrxMasterData";
    case BandKind::DetailData: return "TfrxDetailData";
    case BandKind::SubdetailData: return "TfrxSubdetailData";
    case BandKind::DataBand4: return "TfrxDataBand4";
    case BandKind::DataBand5: return "TfrxDataBand5";
    case BandKind::DataBand6: return "TfrxDataBand6";
    case BandKind::Header: return "TfrxHeader";
    case BandKind::Footer: return "TfrxFooter";
    case BandKind::GroupHeader: return "TfrxGroupHeader";
    case BandKind::GroupFooter: return "TfrxGroupFooter";
    case BandKind::Child: return "TfrxChild";
    case BandKind::Overlay: return "TfrxOverlay";
  }
  return {};
}

bool isDataBand(BandKind kind) {
  switch (kind) {
    case BandKind::MasterData:
    case BandKind::DetailData:
    case BandKind::SubdetailData:
    case BandKind::DataBand4:
    case BandKind::DataBand5:
    case BandKind::DataBand6:
      return true;
    default:
      return false;
  }
}

const Page* Template::findPage(std::string_view name) const {
  for (const auto& page : pages)
    if (sameIdentifier(page.name, name)) return &page;
  return nullptr;
}

}  // namespace ostrel::engine
