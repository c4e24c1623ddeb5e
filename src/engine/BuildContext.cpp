/*
 * Answers the evaluator's requests for fields and variables in one build. A field is resolved
 * through a FieldSlot keyed by the address of its name, so the source table and column are found
 * once for each place a field is named; a 64-entry array in front of that map usually avoids even
 * the map lookup. Variables are tried in turn: the built-in page, line, date and time names, then
 * the script's variables, then in_.variables. Template variables are parsed once into compiled_
 * and evaluated with chain_ recording the nesting, so a cycle or an over-deep chain throws
 * EvalError.
 */
#include "engine/BuildContext.h"

#include "platform/Text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <variant>

namespace ostrel::engine {

std::optional<Value> BuildContext::field(std::string_view dataSet, std::string_view name) {
  // Names come from parsed expressions that live as long as the build: the column is looked
  // up once per place a field is named, not on every row.
  FieldSlot& slot = fieldSlot(name.data());
  // The slot is keyed only by the name's address, so its stored set and name are compared too:
  // when another text sits at that address, or the same name is asked of another data set, the
  // table and column are looked up again.
  if (slot.name != name || slot.set != dataSet) {
    slot.set = dataSet, slot.name = name;
    slot.table = source(dataSet);
    slot.column = slot.table ? slot.table->fieldIndex(name) : -1;
  }
  MemTable* t = slot.table;
  const int col = slot.column;
  if (!t || col < 0) return std::nullopt;
  const std::int64_t row = t->recNo();
  // No current row (a negative recNo) reads as an empty Value, like a null cell, whereas an
  // unknown source or column gave nullopt just above.
  if (row < 0 || t->isNull(row, col)) return Value();
  switch (t->fieldDef(col).type) {
    case FieldType::Number: return Value(t->number(row, col));
    case FieldType::DateTime: return Value(t->dateTime(row, col));
    case FieldType::Text: return Value(std::string(t->text(row, col)));
  }
  return Value();
}

BuildContext::FieldSlot& BuildContext::fieldSlot(const char* name) {
  // The address loses its low three bits before the modulo, e.g. 0x1008 >> 3 = 513 and 513 % 64 =
  // slot 1.
  auto& [key, slot] = recent_[(reinterpret_cast<std::uintptr_t>(name) >> 3) % kRecentSlots];
  // Two names that share a slot just evict each other; the evicted one is found again through
  // fields_ on its next use.
  if (key != name) key = name, slot = &fields_[name];  // the map's nodes stay where they are
  return *slot;
}

std::optional<Value> BuildContext::variable(std::string_view name) {
  // Built-in names match in any case, because they are compared after upper-casing.
  const std::string upper = toUpper(name);
  if (upper == "PAGE" || upper == "PAGE#") return Value(page);
  if (upper == "TOTALPAGES" || upper == "TOTALPAGES#") return Value(totalPages);
  if (upper == "LINE" || upper == "LINE#") return Value(line);
  // DATE keeps only the whole days of the build's start and TIME only the fraction, e.g. a start
  // of 45000.75 days gives DATE 45000 and TIME 0.75.
  if (upper == "DATE") return Value(DateTime{std::floor(in_.started.days)});
  if (upper == "TIME") return Value(DateTime{in_.started.days - std::floor(in_.started.days)});
  if (upper == "COPYNAME#") return Value(std::string());
  if (!scriptVariables.empty())
    if (auto it = scriptVariables.find(name); it != scriptVariables.end()) return it->second;
  if (!in_.variables) return std::nullopt;
  const Variable* v = in_.variables->find(name);
  if (!v) return std::nullopt;
  // Data variables are returned as text through dataText and are never parsed as expressions.
  if (v->isData) return Value(Variables::dataText(v->value));
  return variableExpression(*v);
}

MemTable* BuildContext::source(std::string_view name) {
  // The match ignores case, so if two keys differ only in case, the first in map order wins.
  for (auto& [key, table] : sources_)
    if (equalsIgnoreCase(key, name)) return table;
  return nullptr;
}

std::optional<Value> BuildContext::variableExpression(const Variable& v) {
  // Template variables are expressions that may name other variables; a cycle must not recurse
  // forever, nor a long chain blow the stack.
  if (const auto it = std::find(chain_.begin(), chain_.end(), &v); it != chain_.end()) {
    std::string through;
    for (auto next = it + 1; next != chain_.end(); ++next) through += (through.empty() ? "" : ", ") + (*next)->name;
    throw EvalError(0, "Variable " + v.name + " refers to itself" + (through.empty() ? "" : " through " + through));
  }
  // With 16 variables already being evaluated, a 17th throws instead of recursing.
  if (chain_.size() >= kMaxVariableDepth)
    throw EvalError(0, "Variable " + v.name + " is nested more than " + std::to_string(kMaxVariableDepth) +
                           " variables deep (under " + chain_.front()->name + ")");
  auto it = compiled_.find(v.name);
  // A failed parse is cached as well, so a bad variable reports the same error each time without
  // being parsed again.
  if (it == compiled_.end()) it = compiled_.emplace(v.name, parseExpression(v.value)).first;
  if (!it->second.ok()) throw EvalError(0, "Variable " + v.name + ": " + it->second.error.describe());
  chain_.push_back(&v);
  // chain_ is popped on both the normal path and the exception path, so a caller that catches the
  // error still sees a consistent chain.
  try {
    Value result = evaluate(*it->second.expr, *this);
    chain_.pop_back();
    return result;
  } catch (...) {
    chain_.pop_back();
    throw;
  }
}

}  // namespace ostrel::engine
