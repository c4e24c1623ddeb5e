// A template's script in one build: compiled once per build, run in each pass against that
// pass's objects, page flow and data (ScriptHost). The build calls fire() at each event; the
// hooks live where the events happen (Layout.cpp).
#pragma once

#include "engine/BuildContext.h"
#include "engine/BuildState.h"
#include "engine/Layout.h"
#include "engine/PageFlow.h"
#include "engine/script/ScriptProgram.h"
#include "engine/script/ScriptRuntime.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::engine {

// What a pass lends the script: its builder's pieces and actions.
struct ScriptPass {
  BuildContext* context = nullptr;
  BuildState* state = nullptr;
  PageFlow* flow = nullptr;
  bool finalPass = true;
  // The objects of a band as the pass lays them out (aligned copies have their own addresses).
  std::function<const std::vector<Object>&(const Page&, const Band&)> objectsOf;
  std::function<void(const Band&)> showBand;  // Engine.ShowBand
  std::function<void()> stopReport;           // Engine.StopReport
};

class BuildScript final : private script::ScriptHost {
 public:
  // Null when the template has no script to run. Throws BuildError when it does not compile.
  static std::unique_ptr<BuildScript> compile(const Template& report, ReportLog& log, const BuildLimits& limits);

  // Memos, conditions and aggregates of the template parse with these, to reach the script's
  // globals and functions.
  ParseLimits parseLimits() const;

  const script::Program& program() const { return *program_; }

  // A pass begins: the main block runs, then OnStartReport. The pass's pieces stay lent until
  // endPass (OnStopReport).
  void startPass(const ScriptPass& pass, const Template& report);
  void endPass(const Template& report);

  // Runs `handler` (an event's procedure; nothing when empty) with Sender = `sender`, a template
  // object, band or page. Data sources the handler moved get their rows back.
  void fire(const std::string& handler, const void* sender) {
    if (!handler.empty()) run(handler, sender);
  }

  // OnAfterData of a memo: `handler` reads the memo's evaluated `text` and last `value` as its
  // Text, Lines and Value; what it writes to them replaces `text` for this print.
  void fireAfterData(const std::string& handler, const void* sender, std::string& text, const Value& value);

  // The template object a laid-out object stands for (itself, or the one an aligned copy was
  // made from); handlers get it as Sender.
  const void* senderOf(const Page& page, const Band& band, const Object& laidOut);

 private:
  BuildScript(std::unique_ptr<script::Program> program, ReportLog& log, const BuildLimits& limits);
  void run(const std::string& handler, const void* sender);

  EvalContext& context() override { return *pass_.context; }
  const Object& object(const script::Target& target) override;
  ObjectState& changeObject(const script::Target& target) override;
  const ObjectState* objectChanges(const script::Target& target) override;
  script::PrintedText* printedText(const script::Target& target) override;
  BuildState& state() override { return *pass_.state; }
  Value engine(std::string_view member, std::span<const Value> args, const script::Target* band) override;
  void setEngine(std::string_view member, const Value& v) override;
  MemTable* table(std::string_view dataSet) override;
  void setVariable(std::string_view name, const Value& v) override;
  bool finalPass() const override { return pass_.finalPass; }

  const Object& laidOut(const script::Target& target);

  std::unique_ptr<script::Program> program_;
  script::ScriptRuntime runtime_;
  ScriptPass pass_;
  std::vector<std::pair<MemTable*, std::int64_t>> moved_;  // tables a handler reached, with their rows before
  const void* printedSender_ = nullptr;     // the object whose OnAfterData runs now
  script::PrintedText* printed_ = nullptr;  // and its text
};

}  // namespace ostrel::engine
