// A template's script, compiled: global variables and constants, procedures and functions, the
// main block, and the template's objects the script names. Built once per build from the
// template's ScriptText and only read while the build runs it (ScriptRuntime.h).
//
// Names are bound while parsing (Expr::binding), as Pascal declares before use: locals and
// parameters by slot, globals by slot, routines by number, the template's bands, objects,
// pages and data sources by their number in `targets`.
#pragma once

#include "engine/Expression.h"
#include "engine/Template.h"
#include "engine/Value.h"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ostrel::engine::script {

struct Stmt;
using StmtPtr = std::unique_ptr<const Stmt>;
using ExprPtr = std::unique_ptr<const Expr>;

struct CaseArm {
  std::vector<ExprPtr> labels;  // values, or Range nodes for 1..5
  StmtPtr body;
};

// One "on E: EClass do statement" of a try ... except.
struct ExceptHandler {
  std::string className;  // as written
  ExprPtr variable;       // E, a slot of its own; null without "E :"
  StmtPtr body;
};

struct Stmt {
  enum class Kind { Empty, Block, Assign, Call, If, Case, For, While, Repeat, Break, Continue, Exit, Try, With, Raise };
  Kind kind = Kind::Empty;
  int line = 0;
  ExprPtr target;  // Assign: the place; For: the loop variable; With: the object
  ExprPtr value;   // Assign: the value; Call: the call; If, While, Repeat: the condition; For: the start;
                   // Case: the selector; Exit: the function's result, if given; Raise: the message
  ExprPtr limit;   // For: the last value
  bool downto = false;
  bool finally = false;       // Try: "finally" rather than "except"
  std::vector<StmtPtr> body;  // Block, Repeat: its statements; If: then; loops, With: the body; Try: the guarded part
  std::vector<StmtPtr> other;  // If: else; Case: else; Try: the handler, or the else after "on" handlers
  std::vector<CaseArm> arms;
  std::vector<ExceptHandler> handlers;  // Try: the "on ... do" handlers, tried in order
};

// What a declared type starts a variable as.
struct TypeSpec {
  Value initial;              // scalars: 0, '', False, Null
  bool array = false;         // array of ... (dynamic) or array[low..high] of ... (fixed)
  long long low = 0, high = -1;
  Value element;              // initial value of an array's elements
  bool stringList = false;    // TStringList: made by TStringList.Create, nil until then
};

struct Routine {
  std::string name;
  bool function = false;
  int line = 0;
  int params = 0;              // slots 0 .. params-1
  std::vector<bool> byRef;     // per parameter: var (or out) parameter
  int result = -1;             // functions: the slot of Result
  std::vector<TypeSpec> slots;  // parameters, Result, locals
  std::vector<std::string> slotNames;
  std::vector<StmtPtr> body;
  bool defined = false;        // a body was given (not only a forward declaration)
};

// A band, object, page or data source of the template, or Report or Engine.
struct Target {
  enum class Kind { Object, Band, Page, DataSet, Report, Engine };
  Kind kind = Kind::Object;
  std::string name;
  const Page* page = nullptr;      // Object, Band, Page
  const Band* band = nullptr;      // Object, Band
  const Object* object = nullptr;  // Object: in the template
  std::size_t objectIndex = 0;     // Object: in its band
};

// A name written inside `with` (Expr::Binding::With, its index into Program::withNames): a
// member of the innermost with-object that has one, else what the name means outside them.
struct WithName {
  int depth = 0;  // the with statements around it
  Expr::Binding binding = Expr::Binding::None;  // outside: None for a report or system variable
  int index = -1;                                // outside, within `binding`
  const FunctionInfo* function = nullptr;        // outside, a call of a built-in function
};

struct Program {
  std::vector<std::string> globalNames;
  std::vector<TypeSpec> globals;
  std::vector<std::pair<int, ExprPtr>> constants;  // global slot := value, in declaration order
  std::vector<std::unique_ptr<Routine>> routines;
  std::vector<StmtPtr> main;
  std::vector<Target> targets;
  std::vector<WithName> withNames;
  std::unordered_map<const void*, int> targetOf;  // template Object, Band or Page → its target

  // Index of a routine or global by name (without regard to case); -1 when there is none.
  int findRoutine(std::string_view name) const;
  int findGlobal(std::string_view name) const;

  // What memos, conditions and aggregates of the template see of the script: its globals and
  // routines. Bound to this program; pass it in ParseLimits::names.
  NameScope& names() const { return *names_; }

  std::unordered_map<std::string, int> routineIndex, globalIndex;  // by upper-cased name
  std::unique_ptr<NameScope> names_;
};

struct CompileResult {
  std::unique_ptr<Program> program;  // null when compiling failed
  ParseError error;                  // line and column in the script
  // "Script error (line L, column C): message"
  std::string describe() const;
};

struct CompileLimits {
  std::size_t maxLength = 1024 * 1024;  // bytes of script text
  int maxDepth = 100;                   // nesting of statements and expressions
};

// Compiles `text` for `report`, whose names the script may use; keeps pointers into `report`.
CompileResult compileScript(std::string_view text, const Template& report, const CompileLimits& limits = {});

// Intrinsic routines: bound by the parser (Expr::Binding::Intrinsic, index), run by the runtime.
enum class Intrinsic {
  Inc, Dec, SetLength, Delete, Insert, Length, High, Low, Assigned, SetVar, GetVar, ShowMessage,
  ExceptionMessage, FreeAndNil, Cast, ClassRef, Count_
};

}  // namespace ostrel::engine::script
