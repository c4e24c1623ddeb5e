// More built-in functions: the string, number and date routines scripts use most (StringReplace,
// StrToIntDef, IncDay, DaysBetween ...). Memos may call them too; findFunction (Functions.h)
// looks here after its own table.
#pragma once

#include "engine/Functions.h"

#include <span>

namespace ostrel::engine {

std::span<const FunctionInfo> extraFunctions();

}  // namespace ostrel::engine
