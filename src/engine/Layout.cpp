#include "engine/Layout.h"

#include "engine/LayoutBuilder.h"

namespace ostrel::engine {

using layout::Builder;

namespace {


// Whether the report shows its page count, which needs a first pass to count the pages.
bool countsPages(const Template& report) {
  if (report.doublePass) return true;
  if (report.hasScript && toUpper(report.scriptText).find("TOTALPAGES") != std::string::npos) return true;
  for (const Page& page : report.pages)
    for (const Band& band : page.bands) {
      if (band.kind == BandKind::PageHeader && !band.printOnLastPage) return true;
      for (const Object& object : band.objects)
        if (const MemoView* memo = object.memo())
          if (toUpper(memo->text()).find("TOTALPAGES") != std::string::npos) return true;
    }
  return false;
}

}  // namespace

PreparedReport buildReport(const BuildInput& input) {
  if (!input.report || !input.measurer || !input.log) throw BuildError("Nothing to build: no template loaded");
  std::unique_ptr<BuildScript> script = BuildScript::compile(*input.report, *input.log, input.limits);
  try {
    int totalPages = 0;
    if (countsPages(*input.report)) totalPages = static_cast<int>(Builder(input, 0, true, script.get()).run().pages.size());
    return Builder(input, totalPages, false, script.get()).run();
  } catch (const EvalAbort& e) {  // a script past its limits
    throw BuildError(e.what());
  }
}

}  // namespace ostrel::engine
