/*
 * Runs a compiled Program as a tree-walking interpreter. startPass evaluates the constants and the
 * main block. fire runs an event handler routine by name, with Sender if it takes one. scriptNode
 * answers the expression evaluator whenever an expression reaches a script-bound name, call,
 * member, index or set literal. Impl keeps the global values, one ObjectRef per target, the
 * current Frame, the routine name and line used in messages, the call depth and a step counter.
 * Statements run through exec and execList, which return a Flow. Expressions go back through
 * evaluate(e, self_), so the runtime is both the interpreter and the EvalContext that calls back
 * into it.
 */
#include "engine/script/ScriptRuntime.h"

#include "engine/DisplayFormat.h"
#include "engine/script/ScriptNames.h"
#include "engine/script/ScriptObjects.h"
#include "platform/Text.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <span>
#include <unordered_map>

// Control flow (break, continue, exit) travels as return values; script errors (raise, a
// failed expression) as ScriptError or EvalError, which try ... except catches; limits as
// EvalAbort, which nothing in the script catches.

namespace ostrel::engine::script {

namespace {

// An error the script raised or met; a std::exception, so that what shows broken texts in
// place shows it too.
struct ScriptError : std::runtime_error {
  // className defaults to "Exception", which is what a raise of plain text gets. message is kept
  // apart from what() so that handlers and note() read it directly.
  explicit ScriptError(const std::string& m, std::string c = "Exception")
      : std::runtime_error(m), message(m), className(std::move(c)) {}
  std::string message;
  std::string className;  // what "on E: EClass do" matches
};

// Any Flow other than Normal stops execList at once. Loops consume Break and Continue, and invoke
// absorbs Exit by returning after its body's list.
enum class Flow { Normal, Break, Continue, Exit };

// One per running routine, plus one for the main block or an event. values is indexed by the
// routine's slot numbers.
struct Frame {
  const Routine* routine = nullptr;  // null: the main block
  std::vector<Value> values;
  // Parallel to values. When an entry is set, slotAt reads and writes through it instead of the
  // local copy.
  std::vector<Value*> refs;  // var parameters: the caller's variable; null for the rest
  std::vector<Value> with;   // objects of the enclosing with statements, outermost first
};

}  // namespace

class ScriptRuntime::Impl {
 public:
  // Globals start from their TypeSpec. refs_ gets one ObjectRef per target at the same index, so
  // Binding::Object indexes and Program::targetOf values both pick from refs_.
  Impl(ScriptRuntime& self, const Program& program, ReportLog& log, const ScriptLimits& limits)
      : self_(self), program_(program), log_(log), limits_(limits) {
    for (const TypeSpec& t : program.globals) globals_.push_back(initial(t));
    for (const Target& t : program.targets) refs_.push_back(std::make_shared<ObjectRef>(t, std::string()));
  }

  // The public wrappers copy ScriptRuntime's host here before each entry. While it is null,
  // members() and SetVar throw.
  ScriptHost* host = nullptr;
  // Counted over every pass, event and script call this runtime runs; nothing here resets it.
  long long steps = 0;
  // frame_ is non-null only while some Scope is alive, that is, while a pass, event or routine is
  // executing.
  bool running() const { return frame_ != nullptr; }

  // Constants are evaluated first, in declaration order, so the main block and later constants see
  // them. A script error is logged and ends the pass; EvalAbort is not caught and leaves the pass.
  void startPass() {
    Frame top;
    Scope scope(*this, top, "the main block");
    try {
      for (const auto& [slot, expr] : program_.constants) globals_[static_cast<std::size_t>(slot)] = eval(*expr);
      execList(program_.main);
    } catch (const ScriptError& e) {
      note(e.message);
    } catch (const EvalError& e) {
      note(e.what());
    }
  }

  // The cache is keyed by the address of the template's handler string, so each string is looked
  // up once. A missing routine is cached as -1 too.
  void fire(const std::string& handler, const void* sender) {
    auto it = handlers_.find(&handler);
    if (it == handlers_.end()) it = handlers_.emplace(&handler, program_.findRoutine(handler)).first;
    if (it->second < 0) {
      log_.addOnce("Script: no procedure " + handler + " for an event; the event is skipped");
      return;
    }
    const Routine& r = *program_.routines[static_cast<std::size_t>(it->second)];
    // Zero or one parameter is accepted; the single parameter receives Sender.
    if (r.params > 1) {
      log_.addOnce("Script: " + r.name + " takes " + std::to_string(r.params) + " parameters; an event handler takes Sender only");
      return;
    }
    Value senderValue;
    // A sender that is not one of the program's targets leaves senderValue as a default Value.
    if (sender)
      if (auto t = program_.targetOf.find(sender); t != program_.targetOf.end()) senderValue = Value(refs_[static_cast<std::size_t>(t->second)]);
    // The frame has no routine until invoke fills it. This Scope stands in for the one callRoutine
    // would make.
    Frame top;
    Scope scope(*this, top, r.name);
    try {
      std::vector<Value> args;
      if (r.params == 1) args.push_back(senderValue);
      invoke(r, args, {});
    } catch (const ScriptError& e) {
      note(e.message);
    } catch (const EvalError& e) {
      note(e.what());
    }
  }

  // ---- names and nodes (EvalContext::scriptNode) ----

  Value node(const Expr& e, SubEvaluator& ev) {
    // Only the node kinds the evaluator hands to the script arrive here. A bare Range falls
    // through to the final throw.
    switch (e.kind) {
      case Expr::Kind::Variable: return read(e, ev);
      case Expr::Kind::Call: return call(e, ev);
      case Expr::Kind::Member: {
        const Value object = ev.eval(*e.operands[0]);
        // Operands after the first are the call's arguments; a bracket list among them becomes an
        // open array.
        std::vector<Value> args = memberArgs(std::span(e.operands).subspan(1), ev);
        MemberEnv m = members(ev);
        return getMember(object, e.name, args, e.call, m);
      }
      case Expr::Kind::Index: {
        const Expr& inner = *e.operands[0];
        // Three shapes: list.Strings[i] uses list with name Strings; Lines[0] inside `with` uses
        // the with-object with name Lines; a[i] evaluates a and passes an empty name.
        const Value* owner = indexedOwner(inner);  // Strings[i] inside `with list do`
        const bool named = (inner.kind == Expr::Kind::Member && !inner.call) || owner;
        const Value object = owner ? *owner : ev.eval(named ? *inner.operands[0] : inner);
        std::vector<Value> index;
        for (std::size_t i = 1; i < e.operands.size(); ++i) index.push_back(ev.eval(*e.operands[i]));
        MemberEnv m = members(ev);
        return getIndexed(object, named ? inner.name : std::string_view(), index, m);
      }
      // Builds a 64-bit set. For example, [1, 3..5] sets bits 1, 3, 4 and 5, giving 2+8+16+32 =
      // 58.
      case Expr::Kind::List: {
        auto set = std::make_shared<SetValue>();
        for (const auto& element : e.operands) {
          const bool range = element->kind == Expr::Kind::Range;
          const long long low = toInteger(ev.eval(range ? *element->operands[0] : *element), ev);
          const long long high = range ? toInteger(ev.eval(*element->operands[1]), ev) : low;
          // One machine word holds the set, hence 0 to 63. A range whose high is below its low
          // adds nothing.
          if (low < 0 || high > 63) throw EvalError(element->column, "Set members must be 0 to 63");
          for (long long k = low; k <= high; ++k) set->bits |= 1ULL << k;
        }
        return Value(std::move(set));
      }
      default: break;
    }
    throw EvalError(e.column, "A range may only stand in a set or a case label");
  }

  // Elements are evaluated left to right into a fresh array. Ranges are refused because an open
  // array has no use for them.
  Value openArray(const Expr& list, SubEvaluator& ev) {
    auto a = std::make_shared<ArrayValue>();
    for (const auto& element : list.operands) {
      if (element->kind == Expr::Kind::Range) throw EvalError(element->column, "A range may only stand in a set or a case label");
      a->items.push_back(ev.eval(*element));
    }
    return Value(std::move(a));
  }

  // Called by the evaluator for operators whose operands are objects. `in` works with any number
  // on the left: k outside 0..63 is simply False.
  Value objectOperator(BinaryOp op, const Value& a, const Value& b, SubEvaluator& ev) {
    const auto* sa = a.isObject() ? dynamic_cast<const SetValue*>(a.object().get()) : nullptr;
    const auto* sb = b.isObject() ? dynamic_cast<const SetValue*>(b.object().get()) : nullptr;
    if (op == BinaryOp::In) {
      const long long k = toInteger(a, ev);
      return k >= 0 && k < 64 && ((toSetBits(b, ev) >> k) & 1) != 0;
    }
    // If either side is a set, the other is converted with toSetBits. For example, [1,2] + [2,3]
    // is bits 6 | 12 = 14. <= means subset and >= means superset.
    if (sa || sb) {
      const unsigned long long x = toSetBits(a, ev), y = toSetBits(b, ev);
      switch (op) {
        case BinaryOp::Add: return Value(std::make_shared<SetValue>(x | y));
        case BinaryOp::Subtract: return Value(std::make_shared<SetValue>(x & ~y));
        case BinaryOp::Multiply: return Value(std::make_shared<SetValue>(x & y));
        case BinaryOp::Equal: return x == y;
        case BinaryOp::NotEqual: return x != y;
        case BinaryOp::LessEqual: return (x & ~y) == 0;
        case BinaryOp::GreaterEqual: return (y & ~x) == 0;
        default: break;
      }
    } else if (op == BinaryOp::Equal || op == BinaryOp::NotEqual) {
      // Identity first. Otherwise two distinct ObjectRefs are equal when they name the same target
      // and path, so Sender = Memo1 holds for separately made references.
      bool same = a.isObject() && b.isObject() && a.object() == b.object();
      if (!same && a.isObject() && b.isObject()) {
        const auto* ra = dynamic_cast<const ObjectRef*>(a.object().get());
        const auto* rb = dynamic_cast<const ObjectRef*>(b.object().get());
        same = ra && rb && ra->target == rb->target && ra->path == rb->path;
      }
      return op == BinaryOp::Equal ? same : !same;
    }
    // Reached for other operators on non-sets, and for set operators outside the switch such as <
    // and >.
    throw EvalError(0, std::string("Operator cannot be applied to ") + typeOf(a) + " and " + typeOf(b));
  }

 private:
  static std::string typeOf(const Value& v) { return v.isObject() ? v.object()->typeName() : kindName(v.kind()); }

  // The routine running and the line: restored when a call returns normally, kept while an
  // error unwinds, so the message names where it happened.
  struct Scope {
    // Made on entry to a pass, event or routine. It bumps depth_, which invoke checks against
    // maxDepth.
    Impl& impl;
    Frame* savedFrame;
    std::string savedWhere;
    int savedLine;
    // Records the exceptions already in flight at construction, so the destructor can tell whether
    // it runs during unwinding.
    int uncaught = std::uncaught_exceptions();
    Scope(Impl& i, Frame& frame, const std::string& where)
        : impl(i), savedFrame(i.frame_), savedWhere(i.where_), savedLine(i.line_) {
      impl.frame_ = &frame;
      impl.where_ = where;
      ++impl.depth_;
    }
    ~Scope() {
      --impl.depth_;
      impl.frame_ = savedFrame;
      // frame_ and depth_ are always restored. where_ and line_ stay at the failing spot while
      // unwinding, so note() and the handler of an outer try name where the error arose.
      if (std::uncaught_exceptions() > uncaught) return;
      impl.where_ = savedWhere;
      impl.line_ = savedLine;
    }
  };

  // addOnce, so an error repeated on every band or record is logged a single time.
  void note(const std::string& message) {
    log_.addOnce("Script error in " + where_ + " (line " + std::to_string(line_) + "): " + message);
  }

  // Bundles what member access needs, including the stored-bytes counter it charges.
  MemberEnv members(FunctionEnv& env) {
    if (!host) throw EvalError(0, "The script's objects are not available here");
    return MemberEnv{*host, limits_, env, pastEnd_, stored_};
  }

  // A fixed array[1..3] gives low 1 and three copies of element. A dynamic array keeps high -1
  // below low 0, so it starts empty and SetLength grows it.
  Value initial(const TypeSpec& t) {
    if (!t.array) return t.initial;
    auto a = std::make_shared<ArrayValue>();
    a->low = t.low;
    a->element = t.element;
    if (t.high >= t.low) a->items.assign(static_cast<std::size_t>(t.high - t.low + 1), t.element);
    return Value(std::move(a));
  }

  // Passing self_ as the context routes script-bound nodes back into node() and objectOperator().
  Value eval(const Expr& e) { return evaluate(e, self_); }

  // Counted once per statement, per loop round and per call. Both the step limit and the build's
  // stop signal end the script with EvalAbort.
  void step() {
    if (++steps > limits_.maxSteps)
      throw EvalAbort("Script stopped after " + std::to_string(limits_.maxSteps) + " steps in " + where_ + " (line " +
                      std::to_string(line_) + ")");
    if (limits_.stop && limits_.stop->stopped())
      throw EvalAbort("Script stopped with the build (time limit or cancellation) in " + where_ + " (line " +
                      std::to_string(line_) + ")");
  }

  Value& slot(const Expr& e) { return slotAt(e.binding, e.index, e); }

  // Globals are reachable from anywhere. Locals need a routine's frame, so a local named in the
  // main block or an event's top frame throws here.
  Value& slotAt(Expr::Binding binding, int index, const Expr& e) {
    if (binding == Expr::Binding::Global) return globals_[static_cast<std::size_t>(index)];
    if (!frame_ || !frame_->routine) throw EvalError(e.column, "'" + e.name + "' is not available here");
    const auto i = static_cast<std::size_t>(index);
    return frame_->refs[i] ? *frame_->refs[i] : frame_->values[i];
  }

  // ---- names inside `with` ----

  const WithName& withName(const Expr& e) const { return program_.withNames[static_cast<std::size_t>(e.index)]; }

  // The innermost with-object around `e` that has a member of its name; null when none has.
  const Value* withOwner(const Expr& e) const {
    if (!frame_) return nullptr;
    // depth is how many with statements surround the name in the source, capped by what this frame
    // has pushed. The search runs innermost first.
    const std::size_t depth = std::min(static_cast<std::size_t>(withName(e).depth), frame_->with.size());
    for (std::size_t d = depth; d > 0; --d)
      if (hasMember(frame_->with[d - 1], e.name)) return &frame_->with[d - 1];
    return nullptr;
  }

  // The with-object whose indexed member a bare name inside `with` names (Lines[0]); null
  // for anything else.
  const Value* indexedOwner(const Expr& inner) const {
    // Only a bare With-bound name can be answered this way; Member and other nodes return null.
    return inner.kind == Expr::Kind::Variable && inner.binding == Expr::Binding::With ? withOwner(inner) : nullptr;
  }

  // The variable a name stands for: a local or global, or a name inside `with` meaning one;
  // null for anything else.
  Value* variableOf(const Expr& e) {
    // Used for var arguments and for assignment inside `with`. A with-name answered by a
    // with-object's member is not a variable, so it yields null.
    if (e.kind != Expr::Kind::Variable) return nullptr;
    if (e.binding == Expr::Binding::Local || e.binding == Expr::Binding::Global) return &slot(e);
    if (e.binding != Expr::Binding::With || withOwner(e)) return nullptr;
    const WithName& w = withName(e);
    if (w.binding != Expr::Binding::Local && w.binding != Expr::Binding::Global) return nullptr;
    return &slotAt(w.binding, w.index, e);
  }

  // Arguments of a member call: a list in brackets is an open array (AddValue(['a', 1], ...)).
  std::vector<Value> memberArgs(std::span<const ExprPtr> operands, SubEvaluator& ev) {
    // Arguments are evaluated left to right in the caller's evaluator.
    std::vector<Value> args;
    for (const ExprPtr& a : operands) args.push_back(a->kind == Expr::Kind::List ? openArray(*a, ev) : ev.eval(*a));
    return args;
  }

  Value read(const Expr& e, SubEvaluator& ev) {
    switch (e.binding) {
      case Expr::Binding::Local:
      case Expr::Binding::Global: return slot(e);
      case Expr::Binding::Routine: return call(e, ev);
      case Expr::Binding::Intrinsic:
        // A class name read on its own, such as in TStringList.Create, becomes a ClassRef value
        // rather than a call.
        if (static_cast<Intrinsic>(e.index) == Intrinsic::ClassRef) return Value(std::make_shared<ClassRef>(e.name));
        return call(e, ev);
      case Expr::Binding::Object: return Value(refs_[static_cast<std::size_t>(e.index)]);
      case Expr::Binding::With: {
        if (const Value* owner = withOwner(e)) {
          MemberEnv m = members(ev);
          return getMember(*owner, e.name, {}, false, m);
        }
        const WithName& w = withName(e);
        switch (w.binding) {
          case Expr::Binding::Local:
          case Expr::Binding::Global: return slotAt(w.binding, w.index, e);
          case Expr::Binding::Routine:
          case Expr::Binding::Intrinsic: return callOutside(e, ev);
          case Expr::Binding::Object: return Value(refs_[static_cast<std::size_t>(w.index)]);
          // A fresh unbound Variable node lets the evaluator resolve the name as it would outside
          // the script.
          case Expr::Binding::None: {  // a report or system variable, or a function without arguments
            Expr outside;
            outside.kind = Expr::Kind::Variable;
            outside.name = e.name;
            outside.column = e.column;
            return ev.eval(outside);
          }
          case Expr::Binding::With: break;
        }
        break;
      }
      case Expr::Binding::None: break;
    }
    // Reached for Binding::None at the top level and for a with-name whose outer binding is itself
    // With.
    throw EvalError(e.column, "Unknown identifier '" + e.name + "'");
  }

  // ---- assignment ----

  void assign(const Expr& target, Value v, FunctionEnv& env) {
    switch (target.kind) {
      case Expr::Kind::Variable:
        // A member of the innermost with-object that has one wins. Otherwise the name must stand
        // for an outer local or global.
        if (target.binding == Expr::Binding::With) {
          if (const Value* owner = withOwner(target)) {
            MemberEnv m = members(env);
            return setMember(*owner, target.name, v, m);
          }
          Value* variable = variableOf(target);
          if (!variable) throw EvalError(target.column, "Cannot assign to '" + target.name + "'");
          *variable = std::move(v);
          return;
        }
        slot(target) = std::move(v);
        return;
      case Expr::Kind::Member: {
        // The object is evaluated at assignment time, after the value, which exec evaluated first.
        const Value object = eval(*target.operands[0]);
        MemberEnv m = members(env);
        return setMember(object, target.name, v, m);
      }
      case Expr::Kind::Index: {
        const Expr& inner = *target.operands[0];
        std::vector<Value> index;
        // Indices are evaluated before the container.
        for (std::size_t i = 1; i < target.operands.size(); ++i) index.push_back(eval(*target.operands[i]));
        MemberEnv m = members(env);
        // A property with an index, such as list.Strings[i] := x, is set on the object, not on a
        // copy.
        if (inner.kind == Expr::Kind::Member && !inner.call)
          return setIndexed(eval(*inner.operands[0]), inner.name, index, v, m);
        if (const Value* owner = indexedOwner(inner)) return setIndexed(*owner, inner.name, index, v, m);
        const Value container = eval(inner);
        // Texts are values, so s[i] := 'x' rebuilds the text and assigns it back to s. For
        // example, s = 'abc', i = 2, v = 'X' gives Copy(s,1,1) 'a' + 'X' + Copy(s,3) 'c' = 'aXc'.
        if (container.isText() && inner.kind == Expr::Kind::Variable) {  // s[i] := 'x'
          const std::string s = container.text();
          const long long i = index.size() == 1 ? toInteger(index[0], env) : 0;
          const Value before[] = {container, Value(1), Value(i - 1)}, after[] = {container, Value(i + 1)};
          const FunctionInfo* copy = findFunction("Copy");
          const FunctionInfo* length = findFunction("Length");
          // Valid indices run from 1 to Length(s); an empty text rejects every index.
          if (i < 1 || i > toInteger(length->call(std::span<const Value>(&container, 1), env), env))
            throw EvalError(0, "Text index out of bounds (" + std::to_string(i) + ")");
          // One character: a longer text would grow the text at every such step.
          const Value character(toText(v, env));
          if (toInteger(length->call(std::span<const Value>(&character, 1), env), env) != 1)
            throw EvalError(0, "A text index takes one character");
          return assign(inner, Value(copy->call(std::span<const Value>(before), env).text() + character.text() + copy->call(std::span<const Value>(after), env).text()), env);
        }
        // Arrays, lists and other indexed objects change in place through setIndexed.
        return setIndexed(container, {}, index, v, m);
      }
      default: break;
    }
    throw EvalError(target.column, "Cannot assign to this");
  }

  // ---- calls ----

  Value call(const Expr& e, SubEvaluator& ev) {
    if (e.binding == Expr::Binding::Intrinsic) return intrinsic(e, static_cast<Intrinsic>(e.index), ev);
    if (e.binding == Expr::Binding::With) {
      if (const Value* found = withOwner(e)) {
        // The pointer is into frame_->with. The copy holds the object however evaluating the
        // arguments turns out.
        const Value owner = *found;  // its arguments may run script routines
        std::vector<Value> args = memberArgs(e.operands, ev);
        MemberEnv m = members(ev);
        return getMember(owner, e.name, args, true, m);
      }
      return callOutside(e, ev);
    }
    if (e.binding != Expr::Binding::Routine) throw EvalError(e.column, "Unknown function '" + e.name + "'");
    return callRoutine(*program_.routines[static_cast<std::size_t>(e.index)], e, ev);
  }

  // A call inside `with` that no with-object answers: what the name calls outside them.
  Value callOutside(const Expr& e, SubEvaluator& ev) {
    // For names whose outer meaning is a routine, an intrinsic or a built-in function; other
    // bindings reach the throw below.
    const WithName& w = withName(e);
    if (w.binding == Expr::Binding::Routine) return callRoutine(*program_.routines[static_cast<std::size_t>(w.index)], e, ev);
    if (w.binding == Expr::Binding::Intrinsic) {
      const auto which = static_cast<Intrinsic>(w.index);
      if (which == Intrinsic::ClassRef) return Value(std::make_shared<ClassRef>(e.name));
      return intrinsic(e, which, ev);
    }
    const FunctionInfo* f = w.function;
    // A bare name without brackets is not taken as a call of a built-in here.
    if (!f || e.kind != Expr::Kind::Call) throw EvalError(e.column, "Unknown function '" + e.name + "'");
    const auto count = static_cast<int>(e.operands.size());
    // For example, with minArgs 1 and maxArgs 3, two arguments pass, while none gives "... takes 1
    // to 3 arguments".
    if (count < f->minArgs || count > f->maxArgs)
      throw EvalError(e.column, std::string(f->name) + " takes " + std::to_string(f->minArgs) +
                                    (f->minArgs == f->maxArgs ? "" : " to " + std::to_string(f->maxArgs)) + " arguments");
    std::vector<Value> args;
    for (std::size_t i = 0; i < e.operands.size(); ++i) {
      const Expr& a = *e.operands[i];
      // The last argument must be a bracket list, whose elements are spread as separate arguments:
      // F('x', [1, 2]) passes three values.
      if (f->listArgs && i + 1 == e.operands.size()) {
        if (a.kind != Expr::Kind::List) throw EvalError(a.column, std::string(f->name) + " takes its arguments as a list in brackets");
        for (const auto& element : a.operands) args.push_back(ev.eval(*element));
      } else {
        args.push_back(ev.eval(a));
      }
    }
    try {
      return f->call(args, ev);
    } catch (const FormatError& error) {
      throw EvalError(e.column, error.what());
    }
  }

  // The argument count must match exactly. Value arguments are evaluated, and var arguments
  // resolved, in the caller's frame before the new Scope makes the callee current.
  Value callRoutine(const Routine& r, const Expr& e, SubEvaluator& ev) {
    if (static_cast<int>(e.operands.size()) != r.params)
      throw EvalError(e.column, r.name + " takes " + std::to_string(r.params) + (r.params == 1 ? " argument" : " arguments"));
    std::vector<Value> args(e.operands.size());
    std::vector<Value*> refs(e.operands.size(), nullptr);
    for (std::size_t i = 0; i < e.operands.size(); ++i) {
      const Expr& a = *e.operands[i];
      if (r.byRef[i]) {
        // The pointer goes into the caller's frame or globals_. The caller's frame outlives this
        // call, so it stays valid while the routine runs.
        refs[i] = variableOf(a);
        if (!refs[i]) throw EvalError(a.column, "A var parameter of " + r.name + " needs a variable");
      } else {
        args[i] = ev.eval(a);
      }
    }
    Frame frame;
    Scope scope(*this, frame, r.name);
    return invoke(r, args, refs);
  }

  // Runs `r` in the frame the caller's Scope made current.
  Value invoke(const Routine& r, std::vector<Value>& args, const std::vector<Value*>& refs) {
    // depth_ already includes this call's Scope: the main block's Scope makes it 1, so a routine
    // called from it runs at 2.
    if (depth_ > limits_.maxDepth)
      throw EvalAbort("Script stopped: calls nested deeper than " + std::to_string(limits_.maxDepth) + " in " + r.name +
                      " (line " + std::to_string(line_) + ")");
    step();
    Frame& f = *frame_;
    f.routine = &r;
    f.values.reserve(r.slots.size());
    for (std::size_t i = 0; i < r.slots.size(); ++i)
      f.values.push_back(i < args.size() ? std::move(args[i]) : initial(r.slots[i]));
    f.refs.assign(r.slots.size(), nullptr);
    // refs can be shorter than the slots, and is empty from fire, so only parameters can be
    // references.
    for (std::size_t i = 0; i < refs.size(); ++i) f.refs[i] = refs[i];
    line_ = r.line;
    execList(r.body);
    // A function returns its Result slot; a procedure returns a default Value.
    return r.result >= 0 ? f.values[static_cast<std::size_t>(r.result)] : Value();
  }

  // need() checks the argument count. arg() evaluates one operand each time it is called, so each
  // use here evaluates once.
  Value intrinsic(const Expr& e, Intrinsic which, SubEvaluator& ev) {
    const auto& ops = e.operands;
    auto need = [&](std::size_t low, std::size_t high) {
      if (ops.size() < low || ops.size() > high) throw EvalError(e.column, e.name + " takes " + std::to_string(low) +
                                                                             (low == high ? "" : " to " + std::to_string(high)) + " arguments");
    };
    auto arg = [&](std::size_t i) { return ev.eval(*ops[i]); };
    switch (which) {
      case Intrinsic::Inc:
      case Intrinsic::Dec: {
        need(1, 2);
        // The step is evaluated before the variable. The result is always a number written back
        // through assign, so Inc works on with-names and var parameters as well.
        const double by = ops.size() > 1 ? toNumber(arg(1), ev) : 1;
        const double now = toNumber(arg(0), ev);
        assign(*ops[0], Value(which == Intrinsic::Inc ? now + by : now - by), ev);
        return Value();
      }
      case Intrinsic::SetLength: {
        need(2, 2);
        const Value target = arg(0);
        const long long n = toInteger(arg(1), ev);
        // Checked before any growth, for texts as well as arrays.
        if (n < 0 || static_cast<std::size_t>(n) > limits_.maxElements)
          throw EvalAbort("Script stopped: SetLength to " + std::to_string(n) + " in " + where_ + " (line " + std::to_string(line_) +
                          "); at most " + std::to_string(limits_.maxElements) + " items");
        // The ArrayValue is shared by every Value holding it, so resizing through this copy
        // changes the variable. Only growth is charged against maxStored, at the element's stored
        // size per new item.
        if (target.isObject())
          if (auto* a = dynamic_cast<ArrayValue*>(target.object().get())) {
            if (static_cast<std::size_t>(n) > a->items.size()) {
              chargeStored(stored_, limits_, (static_cast<std::size_t>(n) - a->items.size()) * storedSize(a->element));
            }
            a->items.resize(static_cast<std::size_t>(n), a->element);
            return Value();
          }
        // Texts are cut or padded with spaces: 'abc' to length 5 gives 'abc  ', and to length 2
        // gives 'ab'.
        std::string s = toText(target, ev);
        const Value args[] = {Value(s), Value(1), Value(n)};
        std::string cut = findFunction("Copy")->call(std::span<const Value>(args), ev).text();
        const long long have = toInteger(findFunction("Length")->call(std::span<const Value>(args, 1), ev), ev);
        if (n > have) cut.append(static_cast<std::size_t>(n - have), ' ');
        assign(*ops[0], Value(std::move(cut)), ev);
        return Value();
      }
      case Intrinsic::Delete: {
        need(3, 3);
        const Value s = arg(0);
        const long long at = toInteger(arg(1), ev), count = toInteger(arg(2), ev);
        // A start below 1 or a count of zero or less leaves the text unchanged. For example,
        // 'abcdef' with at 2 and count 3 keeps 'a' + Copy(s,5) 'ef' = 'aef'.
        if (at < 1 || count <= 0) return Value();
        const FunctionInfo* copy = findFunction("Copy");
        const Value head[] = {s, Value(1), Value(at - 1)}, tail[] = {s, Value(at + count)};
        assign(*ops[0], Value(copy->call(std::span<const Value>(head), ev).text() + copy->call(std::span<const Value>(tail), ev).text()), ev);
        return Value();
      }
      case Intrinsic::Insert: {
        need(3, 3);
        const std::string sub = toText(arg(0), ev);
        const Value s = arg(1);
        // A start below 1 counts as 1. Insert('X', 'abc', 2) gives 'a' + 'X' + 'bc' = 'aXbc'.
        const long long at = std::max(1LL, toInteger(arg(2), ev));
        const FunctionInfo* copy = findFunction("Copy");
        const Value head[] = {s, Value(1), Value(at - 1)}, tail[] = {s, Value(at)};
        assign(*ops[1], Value(copy->call(std::span<const Value>(head), ev).text() + sub + copy->call(std::span<const Value>(tail), ev).text()), ev);
        return Value();
      }
      case Intrinsic::Length:
      case Intrinsic::High:
      case Intrinsic::Low: {
        need(1, 1);
        const Value v = arg(0);
        // Arrays report their own low, lists 0 and texts 1. array[1..3] gives Length 3, Low 1 and
        // High 3; an empty list gives High -1.
        long long low = 1, count = 0;
        if (v.isObject()) {
          if (auto* a = dynamic_cast<ArrayValue*>(v.object().get())) low = a->low, count = static_cast<long long>(a->items.size());
          else if (auto* l = dynamic_cast<StringList*>(v.object().get())) low = 0, count = static_cast<long long>(l->items.size());
          else throw EvalError(e.column, e.name + " of " + v.object()->typeName());
        } else {
          count = toInteger(findFunction("Length")->call(std::span<const Value>(&v, 1), ev), ev);
        }
        if (which == Intrinsic::Length) return Value(count);
        return Value(which == Intrinsic::Low ? low : low + count - 1);
      }
      case Intrinsic::Assigned: need(1, 1); return !arg(0).isNull();
      case Intrinsic::SetVar: {
        need(2, 2);
        if (!host) throw EvalError(e.column, "Report variables are not available here");
        host->setVariable(toText(arg(0), ev), arg(1));
        return Value();
      }
      case Intrinsic::GetVar: {
        need(1, 1);
        // Without a host, variable() is empty and the answer is a default Value.
        const std::optional<Value> v = self_.variable(toText(arg(0), ev));
        return v ? *v : Value();
      }
      case Intrinsic::ShowMessage:
        log_.addOnce("Script: " + e.name + " in " + where_ + " (line " + std::to_string(line_) + ") is skipped: a report has no dialogs");
        // The same intrinsic serves InputBox-style calls, whose third argument, the default, is
        // evaluated and returned.
        return ops.size() >= 3 ? arg(2) : Value();  // InputBox answers its default
      // Empty until some except has caught something.
      case Intrinsic::ExceptionMessage: return caught_ ? caught_->message : std::string();
      case Intrinsic::FreeAndNil: need(1, 1); assign(*ops[0], Value(), ev); return Value();
      // A typecast such as TStringList(x) passes the value through unchanged.
      case Intrinsic::Cast: need(1, 1); return arg(0);
      case Intrinsic::ClassRef: return Value(std::make_shared<ClassRef>(e.name));
      // Count_ only counts the intrinsics; it is never bound to a name.
      case Intrinsic::Count_: break;
    }
    throw EvalError(e.column, "Unknown function '" + e.name + "'");
  }

  // ---- statements ----

  Flow execList(const std::vector<StmtPtr>& list) {
    // The first non-Normal Flow ends the list and is handed to the enclosing statement.
    for (const StmtPtr& s : list) {
      const Flow f = exec(*s);
      if (f != Flow::Normal) return f;
    }
    return Flow::Normal;
  }

  bool truth(const Expr& e) { return toBoolean(eval(e)); }

  // Setting line_ before step() makes a limit's message name the statement that hit it.
  Flow exec(const Stmt& s) {
    line_ = s.line;
    step();
    switch (s.kind) {
      case Stmt::Kind::Empty: return Flow::Normal;
      case Stmt::Kind::Block: return execList(s.body);
      case Stmt::Kind::Assign: {
        Value v = eval(*s.value);
        line_ = s.line;
        assign(*s.target, std::move(v), self_env());
        return Flow::Normal;
      }
      case Stmt::Kind::Call: eval(*s.value); return Flow::Normal;
      case Stmt::Kind::If:
        // The then and else parts are single statements; a begin ... end arrives as one Block.
        if (truth(*s.value)) return exec(*s.body[0]);
        return s.other.empty() ? Flow::Normal : exec(*s.other[0]);
      case Stmt::Kind::Case: return execCase(s);
      case Stmt::Kind::For: return execFor(s);
      case Stmt::Kind::While:
        // Continue simply goes on to the next test. Each round after the body counts one more
        // step, so an empty loop body still meets maxSteps.
        while (truth(*s.value)) {
          const Flow f = exec(*s.body[0]);
          if (f == Flow::Break) break;
          if (f == Flow::Exit) return f;
          line_ = s.line;
          step();
        }
        return Flow::Normal;
      // The body runs before the condition is tested, and the loop ends when the condition is
      // True. Continue goes straight to the test.
      case Stmt::Kind::Repeat:
        while (true) {
          const Flow f = execList(s.body);
          if (f == Flow::Break) break;
          if (f == Flow::Exit) return f;
          line_ = s.line;
          if (truth(*s.value)) break;
          step();
        }
        return Flow::Normal;
      case Stmt::Kind::Break: return Flow::Break;
      case Stmt::Kind::Continue: return Flow::Continue;
      case Stmt::Kind::Exit:
        // The value goes into the Result slot. Exit then unwinds every enclosing list up to
        // invoke.
        if (s.value) frame_->values[static_cast<std::size_t>(frame_->routine->result)] = eval(*s.value);
        return Flow::Exit;
      case Stmt::Kind::Try: return execTry(s);
      case Stmt::Kind::With: {
        // The Pop destructor also runs when the body throws, so the with stack always matches the
        // nesting of with statements.
        frame_->with.push_back(eval(*s.target));
        struct Pop {
          Frame* f;
          ~Pop() { f->with.pop_back(); }
        } pop{frame_};
        return exec(*s.body[0]);
      }
      case Stmt::Kind::Raise: {
        // A bare raise re-raises the last caught error with its class; with none caught it raises
        // a plain "Exception".
        if (!s.value) throw ScriptError(caught_ ? caught_->message : std::string("Exception"), caught_ ? caught_->className : "Exception");
        const Value v = eval(*s.value);
        // An exception object keeps its class. Any other value is raised as text with class
        // Exception.
        if (const auto* e = v.isObject() ? dynamic_cast<const ExceptionValue*>(v.object().get()) : nullptr)
          throw ScriptError(e->message, e->className);
        throw ScriptError(toText(v, self_env()));
      }
    }
    return Flow::Normal;
  }

  // A FunctionEnv for conversions outside an evaluation.
  class FunctionEnvOf final : public FunctionEnv {
   public:
    // Format settings are fetched from the context on first use and then kept.
    explicit FunctionEnvOf(EvalContext& c) : context_(c) {}
    const FormatSettings& formatSettings() override {
      if (!settings_) settings_ = context_.formatSettings();
      return *settings_;
    }
    DateTime now() override { return context_.now(); }

   private:
    EvalContext& context_;
    std::optional<FormatSettings> settings_;
  };
  // Made once and reused for the runtime's whole life, so the settings read at first use serve
  // every later statement.
  FunctionEnvOf& self_env() {
    if (!env_) env_.emplace(self_);
    return *env_;
  }

  Flow execFor(const Stmt& s) {
    FunctionEnv& env = self_env();
    // Both bounds are evaluated once, before the first round. Writing the loop variable in the
    // body does not change the count: for i := 3 downto 1 runs 3, 2, 1, and a start past the end
    // runs no round.
    const long long from = toInteger(eval(*s.value), env);
    const long long to = toInteger(eval(*s.limit), env);
    for (long long i = from; s.downto ? i >= to : i <= to; s.downto ? --i : ++i) {
      slot(*s.target) = Value(i);
      const Flow f = exec(*s.body[0]);
      if (f == Flow::Break) break;
      if (f == Flow::Exit) return f;
      line_ = s.line;
    }
    return Flow::Normal;
  }

  // cmp returns 2 for a text against a non-text, and 2 never counts as a match. Selector 'b'
  // matches 'a'..'c' (1 and -1); selector 3 never matches label '3'.
  bool caseMatches(const Value& v, const Expr& label) {
    FunctionEnv& env = self_env();
    // A text label never matches a number, nor a number label a text.
    auto cmp = [&](const Value& a, const Value& b) -> int {
      if (a.isText() && b.isText()) return a.text().compare(b.text());
      if (a.isText() != b.isText()) return 2;
      const double x = toNumber(a, env), y = toNumber(b, env);
      return x < y ? -1 : x > y ? 1 : 0;
    };
    if (label.kind == Expr::Kind::Range) {
      const int low = cmp(v, eval(*label.operands[0])), high = cmp(v, eval(*label.operands[1]));
      return low != 2 && high != 2 && low >= 0 && high <= 0;
    }
    return cmp(v, eval(label)) == 0;
  }

  // Arms and labels are tried in source order and the first match wins. Labels are evaluated each
  // time the case runs.
  Flow execCase(const Stmt& s) {
    const Value v = eval(*s.value);
    for (const CaseArm& arm : s.arms)
      for (const ExprPtr& label : arm.labels)
        if (caseMatches(v, *label)) return exec(*arm.body);
    return execList(s.other);
  }

  Flow execTry(const Stmt& s) {
    // The Scopes that an exception unwinds leave where_ at the routine that failed. restore puts
    // back this try's routine before the handler or finally part runs.
    Frame* frame = frame_;
    const std::string where = where_;
    const int depth = depth_;
    auto restore = [&] {
      frame_ = frame;
      where_ = where;
      depth_ = depth;
    };
    // EvalAbort skips the finally part and keeps unwinding. Any other exception runs the finally
    // part and is rethrown. A Flow such as Exit from the finally part overrides the body's.
    if (s.finally) {
      Flow f = Flow::Normal;
      try {
        f = execList(s.body);
      } catch (const EvalAbort&) {
        throw;
      } catch (...) {
        restore();
        execList(s.other);
        throw;
      }
      const Flow g = execList(s.other);
      return g != Flow::Normal ? g : f;
    }
    try {
      return execList(s.body);
    } catch (const ScriptError& e) {
      // ScriptError keeps its class. An EvalError's class comes from its message through
      // exceptionClassOf.
      caught_ = std::make_shared<ExceptionValue>(e.className, e.message);
    } catch (const EvalError& e) {
      caught_ = std::make_shared<ExceptionValue>(exceptionClassOf(e.what()), e.what());
    }
    restore();
    // Without "on" clauses, the except part handles every error.
    if (s.handlers.empty()) return execList(s.other);
    for (const ExceptHandler& h : s.handlers)
      if (exceptionIs(caught_->className, h.className)) {
        if (h.variable) slot(*h.variable) = Value(caught_);
        return exec(*h.body);
      }
    if (!s.other.empty()) return execList(s.other);
    // An else part, if present, would have taken the error above.
    throw ScriptError(caught_->message, caught_->className);  // no handler takes it: on to the enclosing try
  }

  ScriptRuntime& self_;
  const Program& program_;
  ReportLog& log_;
  ScriptLimits limits_;
  std::vector<Value> globals_;
  // Binding::Object reads and Sender both hand out these same pointers, so reference comparison
  // can succeed.
  std::vector<std::shared_ptr<ObjectRef>> refs_;  // one per target: Sender = Memo1 compares them
  // Keyed by the string's address, so equal names held in different strings are looked up
  // separately.
  std::unordered_map<const std::string*, int> handlers_;  // handler names of the template → routine
  std::vector<const MemTable*> pastEnd_;
  // Charged on array growth and by member access through MemberEnv.
  std::size_t stored_ = 0;  // bytes stored into arrays and lists (ScriptLimits::maxStored)
  std::optional<FunctionEnvOf> env_;
  Frame* frame_ = nullptr;
  std::string where_ = "the script";
  int line_ = 0;
  int depth_ = 0;
  // Replaced by each later catch, and not cleared when a handler finishes.
  std::shared_ptr<ExceptionValue> caught_;  // the error the last except caught: ExceptionMessage, raise
};

ScriptRuntime::ScriptRuntime(const Program& program, ReportLog& log, const ScriptLimits& limits)
    : impl_(std::make_unique<Impl>(*this, program, log, limits)) {}
ScriptRuntime::~ScriptRuntime() = default;

long long ScriptRuntime::steps() const { return impl_->steps; }
// host_ can change between entries, so it is copied in before each one.
void ScriptRuntime::startPass() {
  impl_->host = host_;
  impl_->startPass();
}
void ScriptRuntime::fire(const std::string& handler, const void* sender) {
  impl_->host = host_;
  impl_->fire(handler, sender);
}

namespace {
[[noreturn]] void noHost() { throw EvalError(0, "The report's data is not available to the script here"); }
}  // namespace

// field and aggregate throw without a host, while variable quietly answers nothing.
std::optional<Value> ScriptRuntime::field(std::string_view dataSet, std::string_view name) {
  if (!host_) noHost();
  return host_->context().field(dataSet, name);
}
std::optional<Value> ScriptRuntime::variable(std::string_view name) {
  if (!host_) return std::nullopt;
  return host_->context().variable(name);
}
Value ScriptRuntime::aggregate(const Expr& node) {
  if (!host_) noHost();
  return host_->context().aggregate(node);
}
std::optional<Value> ScriptRuntime::memoValue() { return host_ ? host_->context().memoValue() : std::nullopt; }
// Without a host, the user's locale and the plain clock serve instead.
FormatSettings ScriptRuntime::formatSettings() { return host_ ? host_->context().formatSettings() : userLocale(); }
DateTime ScriptRuntime::now() { return host_ ? host_->context().now() : EvalContext::now(); }
Value ScriptRuntime::scriptNode(const Expr& node, SubEvaluator& eval) {
  impl_->host = host_;
  // Inside a running script, a ScriptError passes through unchanged so the script's own try ...
  // except can catch it. Called from a memo or condition, it becomes an EvalError at the node's
  // column.
  if (impl_->running()) return impl_->node(node, eval);
  // A memo or condition calling into the script: its errors show in place like any other.
  try {
    return impl_->node(node, eval);
  } catch (const ScriptError& e) {
    throw EvalError(node.column, e.message);
  }
}
Value ScriptRuntime::objectOperator(BinaryOp op, const Value& a, const Value& b, SubEvaluator& eval) {
  return impl_->objectOperator(op, a, b, eval);
}

}  // namespace ostrel::engine::script
