// RTF document of prepared pages: each page a section of the report's paper size holding a
// table on the layout grid, with the report's fonts, colours, frames and pictures.
#pragma once

#include "export/OdtExporter.h"

namespace ostrel::exports {

void exportRtf(const engine::PreparedReport& report, std::ostream& out, const DocumentOptions& options = {});

}  // namespace ostrel::exports
