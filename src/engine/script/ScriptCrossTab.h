// Cross-tabs the script feeds: CrossView1.AddValue([rows], [columns], [cells]) adds one record
// (a key per row level, a key per column level, a value per cell) to a TfrxCrossView, which then
// prints like a cross-tab of a data source. The records live in the pass's BuildState.
#pragma once

#include "engine/script/ScriptObjects.h"

#include <optional>
#include <span>
#include <string>

namespace ostrel::engine::script {

// A member of a cross-tab object (`name` in capitals); nullopt when it is none of a cross-tab's
// own, and the members every object has answer.
std::optional<Value> crossTabMember(const ObjectRef& ref, const std::string& name, std::span<const Value> args,
                                    MemberEnv& m);

}  // namespace ostrel::engine::script
