#include "engine/Layout.h"

#include "engine/LayoutBuilder.h"
#include "engine/PageCount.h"

namespace ostrel::engine {

using layout::Builder;

PreparedReport buildReport(const BuildInput& input) {
  if (!input.report || !input.measurer || !input.log) throw BuildError("Nothing to build: no template loaded");
  std::unique_ptr<BuildScript> script = BuildScript::compile(*input.report, *input.log, input.limits);
  try {
    PageCounting counting = pageCounting(*input.report, script ? &script->program() : nullptr);
    // Texts waiting for the count would hold every page back from a listener until the end,
    // unless it takes pages whose texts are filled in later: others get the count first.
    if (counting == PageCounting::AtEnd &&
        (input.countPagesFirst || (input.pagesFinished && !input.pagesFinished.lateTexts)))
      counting = PageCounting::FirstPass;
    int totalPages = 0;
    if (counting == PageCounting::FirstPass)
      totalPages = static_cast<int>(Builder(input, 0, true, script.get()).run().pages.size());
    return Builder(input, totalPages, false, script.get(), counting == PageCounting::AtEnd).run();
  } catch (const EvalAbort& e) {  // a script past its limits
    throw BuildError(e.what());
  }
}

}  // namespace ostrel::engine
