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

// Exception classes a script can name, raise and catch, by their name in capitals.
bool isExceptionClass(const std::string& upperName);
// Whether an error of class `raised` is caught by "on E: `handler` do" (its own class or one it
// derives from; every class derives from Exception).
bool exceptionIs(const std::string& raised, const std::string& handler);
// The class of an error the runtime met, by its message ("Division by zero": EDivByZero).
std::string exceptionClassOf(const std::string& message);

// The scope memos and conditions see: the program's globals and routines.
std::unique_ptr<NameScope> makeProgramNames(const Program& program);

}  // namespace ostrel::engine::script
