// Running a compiled script inside one build: its main block at the start of each pass, the
// event handlers the template's objects name, and the script's functions and globals that
// memos call and read. Closed: a script reaches nothing but the build's objects, data and
// variables (ScriptHost). Bounded: steps per build, call depth, array sizes; past a limit the
// build stops with EvalAbort ("Script stopped after N steps in Handler (line L)").
#pragma once

#include "engine/BuildState.h"
#include "engine/Evaluator.h"
#include "engine/ReportLog.h"
#include "engine/script/ScriptProgram.h"
#include "platform/CallContext.h"
#include "platform/MemTable.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::engine::script {

struct ScriptLimits {
  long long maxSteps = 10'000'000;     // statements and calls in one build, both passes together
  int maxDepth = 64;                   // nested calls of script routines
  std::size_t maxElements = 1'000'000;  // of one array or string list
  // Bytes put into arrays and string lists over the build, counted as they are stored (items and
  // their texts), never given back: what a script may take without a memory cap of its own.
  std::size_t maxStored = 256u * 1024 * 1024;
  // The build's deadline and cancellation, checked at every step: a script loop within one event
  // never reaches the build's own check before each band. Null: none.
  const CallContext* stop = nullptr;
};

// An object's text in its OnAfterData: its lines with the expressions evaluated, which the
// handler reads as the object's Text, Lines and Memo and may change for this print only, and
// the value of its last expression (the object's Value).
struct PrintedText {
  std::vector<std::string> lines;
  Value value;
  bool changed = false;
};

// What a build lends its script. Called only while the build runs the script.
class ScriptHost {
 public:
  // Fields, report variables, aggregates and page numbers as the build sees them now.
  virtual EvalContext& context() = 0;
  // The object of `target` as this build prints it, and its changes (BuildState).
  virtual const Object& object(const Target& target) = 0;
  virtual ObjectState& changeObject(const Target& target) = 0;
  // What this build changed of that object so far; null when nothing.
  virtual const ObjectState* objectChanges(const Target& target) = 0;
  // The text of that object while its OnAfterData runs; null at any other time.
  virtual PrintedText* printedText(const Target& target) = 0;
  virtual BuildState& state() = 0;
  // Engine.* : CurY, FreeSpace, PageNo, TotalPages, FinalPass, CurLine; NewPage, NewColumn,
  // ShowBand(band), StopReport. Throws EvalError for an unknown member.
  virtual Value engine(std::string_view member, std::span<const Value> args, const Target* band) = 0;
  virtual void setEngine(std::string_view member, const Value& v) = 0;
  // The data source of that name (null when none); the build puts back its row after the event.
  virtual MemTable* table(std::string_view dataSet) = 0;
  // A report variable set by Set(...) or Report.Variables[...] := ...; the value is data.
  virtual void setVariable(std::string_view name, const Value& v) = 0;
  virtual bool finalPass() const = 0;

 protected:
  ~ScriptHost() = default;
};

class ScriptRuntime final : public EvalContext {
 public:
  ScriptRuntime(const Program& program, ReportLog& log, const ScriptLimits& limits = {});
  ~ScriptRuntime() override;

  // The host of the pass now running; null between passes.
  void attach(ScriptHost* host) { host_ = host; }

  // Constants, then the main block: at the start of each pass. Errors are noted in the log.
  void startPass();
  // Runs the procedure `handler` with Sender = `sender` (a template Object, Band or Page, or
  // null); an unknown handler or an error is noted in the log once, and the build goes on.
  void fire(const std::string& handler, const void* sender);

  long long steps() const;

  // EvalContext: expressions of the script see the build's fields and variables, plus the
  // script's own names; memos reach the script's globals and routines through scriptNode.
  std::optional<Value> field(std::string_view dataSet, std::string_view name) override;
  std::optional<Value> variable(std::string_view name) override;
  Value aggregate(const Expr& node) override;
  std::optional<Value> memoValue() override;
  FormatSettings formatSettings() override;
  DateTime now() override;
  Value scriptNode(const Expr& node, SubEvaluator& eval) override;
  Value objectOperator(BinaryOp op, const Value& a, const Value& b, SubEvaluator& eval) override;

  class Impl;  // the interpreter (ScriptRuntime.cpp)

 private:
  ScriptHost* host_ = nullptr;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::engine::script
