// The names a script may use without declaring them: the runtime's routines (Inc, SetLength,
// Set, Get ...), class names for casts and TStringList.Create, and the named constants
// templates use (colours, font styles, frame sides, alignments).
#pragma once

#include "engine/Expression.h"
#include "engine/script/ScriptProgram.h"

#include <memory>
#include <optional>
#include <string>

namespace ostrel::engine::script {

// `upperName` is the name in capitals; nullopt when it is none of these.
std::optional<NameScope::Bound> bindLibraryName(const std::string& upperName, bool call);

// The scope memos and conditions see: the program's globals and routines.
std::unique_ptr<NameScope> makeProgramNames(const Program& program);

}  // namespace ostrel::engine::script
