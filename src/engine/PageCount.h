// How a build learns the report's page count (TotalPages). A counting pass before the real one
// gives it to everything that asks; texts that only show it can instead wait for the report's
// end and be filled in then, in the box they were placed with, saving that pass. They may wait
// only where nothing else reads the count and nothing a counting pass leaves behind (a data
// source's current row, a script's globals) would change what the real pass prints.
#pragma once

#include "engine/Template.h"
#include "engine/script/ScriptProgram.h"

namespace ostrel::engine {

enum class PageCounting {
  None,       // nothing shows the page count: one pass
  AtEnd,      // one pass; memo texts naming it (namesPageCount) are filled in when the report ends
  FirstPass,  // a counting pass, then the real one
};

// `program`: the report's script as compiled for this build; without it a script keeps the
// counting pass.
PageCounting pageCounting(const Template& report, const script::Program* program = nullptr);

// Whether a memo's text names TotalPages.
bool namesPageCount(const MemoView& memo);

}  // namespace ostrel::engine
