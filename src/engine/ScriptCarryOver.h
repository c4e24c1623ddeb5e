// What a template's script leaves behind from one pass that the next pass could see, and which
// data sources its routines read. A pass starts with the main block, but globals the main block
// does not set keep the last pass's values, and a script can move data sources or set
// variables that outlive the pass. Where none of that can happen, a counting pass changes
// nothing the script does in the real one (PageCount.h).
#pragma once

#include "engine/Template.h"
#include "engine/script/ScriptProgram.h"

#include <set>
#include <string>
#include <vector>

namespace ostrel::engine {

struct ScriptCarryOver {
  // Something one pass leaves could change the next: a global not set to a constant at the top
  // of the main block, an array or list global, data sources moved, variables set, the engine
  // or the report asked, or a main block that does more than set globals.
  bool carries = true;
  // Per routine: the data sources (upper case) it reads, with those of the routines it calls.
  std::vector<std::set<std::string>> routineReads;
  // Bands whose objects' text the script writes: the text may come to read any data.
  std::set<const Band*> textWritten;
  // Template objects the script names: it may change how they print.
  std::set<const Object*> objectsNamed;
};

ScriptCarryOver scriptCarryOver(const script::Program& program);

}  // namespace ostrel::engine
