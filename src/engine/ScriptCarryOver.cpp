/*
 * Walks a compiled script once to decide whether anything in it can carry over from one report
 * pass to the next. It also records which bands get text written and which template objects are
 * named. Walk visits each routine body with routine_ set to its index, then the constants and the
 * main block with routine_ at -1. Reads it cannot bound set carries_. Per routine it keeps the
 * fields read and the routines called, and run closes those reads over the call graph.
 */
#include "engine/ScriptCarryOver.h"

#include "platform/Text.h"

namespace ostrel::engine {

namespace {

using script::Intrinsic;
using script::Program;
using script::Stmt;
using script::StmtPtr;
using script::Target;

// Names are compared without case, so lines, Lines and LINES all count as writing an object's
// text.
bool textMember(const std::string& name) {
  const std::string u = toUpper(name);
  return u == "TEXT" || u == "LINES" || u == "MEMO";
}

// Variables that follow the pass's own layout, the same in every pass.
bool layoutVariable(const std::string& name) {
  const std::string u = toUpper(name);
  return u == "PAGE" || u == "PAGE#" || u == "LINE" || u == "LINE#";
}

class Walk {
 public:
  explicit Walk(const Program& program)
      : program_(program), direct_(program.routines.size()), calls_(program.routines.size()) {}

  // Call once per Walk: it moves textWritten_ and objectsNamed_ into the result.
  ScriptCarryOver run() {
    for (std::size_t r = 0; r < program_.routines.size(); ++r) {
      routine_ = static_cast<int>(r);
      stmts(program_.routines[r]->body);
    }
    // Reset before the constants and main block, so fields and routine calls found there set
    // carries_ instead of being filed under the last routine walked.
    routine_ = -1;
    for (const auto& [slot, value] : program_.constants)
      if (value) expr(*value);
    stmts(program_.main);

    ScriptCarryOver out;
    out.carries = carries_ || !globalsStartTheSame();
    out.textWritten = std::move(textWritten_);
    out.objectsNamed = std::move(objectsNamed_);
    out.routineReads.resize(direct_.size());
    for (std::size_t r = 0; r < direct_.size(); ++r) {
      // Depth-first search from routine r over calls_, with seen stopping cycles and out-of-range
      // call indices skipped. For example, if 0 calls 1, and 1 calls 2 and 0, routineReads[0] gets
      // the fields of all three, and each routine is visited once.
      std::vector<bool> seen(direct_.size());
      std::vector<int> todo{static_cast<int>(r)};
      seen[r] = true;
      while (!todo.empty()) {
        const auto at = static_cast<std::size_t>(todo.back());
        todo.pop_back();
        out.routineReads[r].insert(direct_[at].begin(), direct_[at].end());
        for (int called : calls_[at])
          if (called >= 0 && static_cast<std::size_t>(called) < seen.size() && !seen[static_cast<std::size_t>(called)]) {
            seen[static_cast<std::size_t>(called)] = true;
            todo.push_back(called);
          }
      }
    }
    return out;
  }

 private:
  // Each pass runs the constants and the main block first: a global they set to the same value
  // every time starts every pass the same. Anything more the main block does is not followed.
  bool globalsStartTheSame() const {
    // fixed marks globals that are declared constants, set marks those assigned in the main block.
    // Only fixed ones may appear inside a constant expression.
    std::vector<bool> fixed(program_.globals.size()), set(program_.globals.size());
    // Constants are checked in iteration order, so one that uses a constant coming later fails
    // constant(), and the whole test fails.
    for (const auto& [slot, value] : program_.constants) {
      if (!value || !constant(*value, fixed) || !inRange(slot)) return false;
      fixed[static_cast<std::size_t>(slot)] = true;
    }
    for (const StmtPtr& s : program_.main) {
      if (!s || s->kind == Stmt::Kind::Empty) continue;
      if (s->kind != Stmt::Kind::Assign || !s->target || !s->value || s->target->kind != Expr::Kind::Variable ||
          s->target->binding != Expr::Binding::Global || !inRange(s->target->index) || !constant(*s->value, fixed))
        return false;
      set[static_cast<std::size_t>(s->target->index)] = true;
    }
    for (std::size_t g = 0; g < program_.globals.size(); ++g) {
      if (fixed[g]) continue;
      const script::TypeSpec& type = program_.globals[g];
      // A scalar global that neither a constant nor a main-block assignment fixes is not known to
      // start each pass the same. Array and string-list globals pass only when they are declared
      // constants.
      if (type.array || type.stringList || !set[g]) return false;
    }
    return true;
  }

  bool inRange(int slot) const { return slot >= 0 && static_cast<std::size_t>(slot) < program_.globals.size(); }

  // Literals, declared constants and operators on them.
  bool constant(const Expr& e, const std::vector<bool>& fixed) const {
    switch (e.kind) {
      case Expr::Kind::Literal: return true;
      case Expr::Kind::Variable:
        // A global counts only if a constant fixed it. One assigned in the main block does not, so
        // g := 1; h := g makes the test fail.
        return e.binding == Expr::Binding::Global && inRange(e.index) && fixed[static_cast<std::size_t>(e.index)];
      case Expr::Kind::Unary:
      case Expr::Kind::Binary:
        for (const auto& operand : e.operands)
          if (!operand || !constant(*operand, fixed)) return false;
        return true;
      default: return false;
    }
  }

  void stmts(const std::vector<StmtPtr>& list) {
    for (const StmtPtr& s : list)
      if (s) stmt(*s);
  }

  void stmt(const Stmt& s) {
    if (s.kind == Stmt::Kind::With && s.target) writesText(*s.target);  // its members are named bare
    for (const Expr* e : {s.target.get(), s.value.get(), s.limit.get()})
      if (e) expr(*e);
    stmts(s.body);
    stmts(s.other);
    for (const script::CaseArm& arm : s.arms) {
      for (const auto& label : arm.labels)
        if (label) expr(*label);
      if (arm.body) stmt(*arm.body);
    }
    for (const script::ExceptHandler& h : s.handlers) {
      if (h.variable) expr(*h.variable);
      if (h.body) stmt(*h.body);
    }
  }

  void expr(const Expr& e) {
    switch (e.kind) {
      case Expr::Kind::Field:
        if (routine_ < 0) carries_ = true;  // the main block reads no data
        else direct_[static_cast<std::size_t>(routine_)].insert(toUpper(e.name));
        break;
      case Expr::Kind::Aggregate: carries_ = true; break;
      case Expr::Kind::Variable:
      case Expr::Kind::Call: binding(e.binding, e.index, e.name, e.kind == Expr::Kind::Call && e.function); break;
      case Expr::Kind::Member:
        // Writing Text, Lines or Memo records the owner's band. Operands are still walked below,
        // so the owner's own binding is checked too.
        if (textMember(e.name) && !e.operands.empty() && e.operands[0]) writesText(*e.operands[0]);
        break;
      default: break;
    }
    for (const auto& operand : e.operands)
      if (operand) expr(*operand);
  }

  void binding(Expr::Binding b, int index, const std::string& name, bool builtIn) {
    switch (b) {
      case Expr::Binding::None:
        // A report variable may read anything; a built-in function reads only its arguments.
        if (!builtIn && !layoutVariable(name)) carries_ = true;
        break;
      case Expr::Binding::Routine:
        // Calls from the main block are not followed into the routine, so any such call sets
        // carries_.
        if (routine_ < 0) carries_ = true;
        else calls_[static_cast<std::size_t>(routine_)].push_back(index);
        break;
      case Expr::Binding::Intrinsic:
        if (index == static_cast<int>(Intrinsic::SetVar) || index == static_cast<int>(Intrinsic::GetVar)) carries_ = true;
        break;
      case Expr::Binding::Object: {
        const Target* t = target(index);
        // An index with no target, or a data set, report or engine target, sets carries_. Template
        // objects are collected, and other kinds are ignored.
        if (!t || t->kind == Target::Kind::DataSet || t->kind == Target::Kind::Report || t->kind == Target::Kind::Engine)
          carries_ = true;
        else if (t->kind == Target::Kind::Object)
          objectsNamed_.insert(t->object);
        break;
      }
      case Expr::Binding::With:
        // A name resolved through a with block takes the binding recorded for it and is checked by
        // the same rules. An index with no entry sets carries_.
        if (index < 0 || static_cast<std::size_t>(index) >= program_.withNames.size()) {
          carries_ = true;
        } else {
          const script::WithName& w = program_.withNames[static_cast<std::size_t>(index)];
          binding(w.binding, w.index, name, w.function != nullptr);
        }
        break;
      case Expr::Binding::Local:
      case Expr::Binding::Global: break;
    }
  }

  const Target* target(int index) const {
    return index >= 0 && static_cast<std::size_t>(index) < program_.targets.size()
               ? &program_.targets[static_cast<std::size_t>(index)]
               : nullptr;
  }

  // A text written to a template object may be an expression reading any data, printed in that
  // object's band; written through anything else, its band is not known.
  void writesText(const Expr& owner) {
    // Climb member, index and cast nodes down their first operand to the variable they start from,
    // so Memo1.Lines[0] reaches Memo1.
    const Expr* root = &owner;
    while (!root->operands.empty() && root->operands[0] &&
           (root->kind == Expr::Kind::Member || root->kind == Expr::Kind::Index ||
            (root->kind == Expr::Kind::Call && root->binding == Expr::Binding::Intrinsic &&
             root->index == static_cast<int>(Intrinsic::Cast))))
      root = root->operands[0].get();
    const Target* t = root->kind == Expr::Kind::Variable && root->binding == Expr::Binding::Object ? target(root->index) : nullptr;
    // A root that is not a named object, such as a call result or a local, leaves the band
    // unknown.
    if (!t) {
      carries_ = true;
    } else if (t->kind == Target::Kind::Object || t->kind == Target::Kind::Band) {
      textWritten_.insert(t->band);
    }
  }

  const Program& program_;
  std::vector<std::set<std::string>> direct_;  // per routine: the data sources its body reads
  std::vector<std::vector<int>> calls_;        // per routine: the routines its body calls
  std::set<const Band*> textWritten_;
  std::set<const Object*> objectsNamed_;
  int routine_ = -1;  // the routine walked; -1: constants and the main block
  bool carries_ = false;
};

}  // namespace

ScriptCarryOver scriptCarryOver(const script::Program& program) { return Walk(program).run(); }

}  // namespace ostrel::engine
