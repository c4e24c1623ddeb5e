#include "engine/script/ScriptCrossTab.h"

#include "engine/BuildState.h"
#include "engine/Evaluator.h"

namespace ostrel::engine::script {

namespace {

[[noreturn]] void fail(const std::string& message) { throw EvalError(0, message); }

// An open array, an array variable, a string list or one plain value, as a list of values.
std::vector<Value> valuesOf(const Value& v, const std::string& owner) {
  std::vector<Value> out;
  if (!v.isObject()) {
    out.push_back(v);
  } else if (const auto* a = dynamic_cast<const ArrayValue*>(v.object().get())) {
    out = a->items;
  } else if (const auto* list = dynamic_cast<const StringList*>(v.object().get())) {
    out.assign(list->items.begin(), list->items.end());
  } else {
    fail(owner + ".AddValue takes arrays of values, not a " + v.object()->typeName());
  }
  for (const Value& item : out)
    if (item.isObject()) fail(owner + ".AddValue takes plain values, not a " + item.object()->typeName());
  return out;
}

}  // namespace

std::optional<Value> crossTabMember(const ObjectRef& ref, const std::string& name, std::span<const Value> args,
                                    MemberEnv& m) {
  const Object& designed = *ref.target->object;
  const CrossView* view = designed.crossTab();
  if (!view || name != "ADDVALUE") return std::nullopt;
  if (!view->fedByScript) fail(designed.name + " takes its values from its data source");
  if (args.size() != 3) fail(designed.name + ".AddValue takes three arrays: rows, columns and cells");
  std::vector<CrossRecord>& records = m.host.state().crossValues(designed);
  if (records.size() >= m.limits.maxElements)
    throw EvalAbort("Script stopped: cross-tab " + designed.name + " holds more than " +
                    std::to_string(m.limits.maxElements) + " values");
  CrossRecord r{valuesOf(args[0], designed.name), valuesOf(args[1], designed.name), valuesOf(args[2], designed.name)};
  std::size_t bytes = sizeof(CrossRecord);
  for (const auto* part : {&r.rowKeys, &r.columnKeys, &r.cells})
    for (const Value& v : *part) bytes += storedSize(v);
  chargeStored(m.stored, m.limits, bytes);
  records.push_back(std::move(r));
  return Value();
}

}  // namespace ostrel::engine::script
