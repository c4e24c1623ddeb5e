/*
 * Connects a compiled template script to the passes of a build. startPass stores the pass's pieces
 * in pass_ and points the context's script at the runtime; every ScriptHost answer then goes
 * through pass_. Objects resolve to the pass's laid-out copies, and their changes live in
 * BuildState. Engine members read or move the PageFlow. Data sources a handler reaches are
 * recorded in moved_ so that run() can restore their rows. A pass is used between startPass and
 * endPass, which fires OnStopReport and then detaches the runtime and the context's script
 * pointer.
 */
#include "engine/BuildScript.h"

#include "engine/TemplateValues.h"
#include "engine/Variables.h"
#include "platform/Codec.h"

namespace ostrel::engine {

using script::Target;

std::unique_ptr<BuildScript> BuildScript::compile(const Template& report, ReportLog& log, const BuildLimits& limits) {
  if (!report.hasScript) return nullptr;
  script::CompileResult compiled = script::compileScript(report.scriptText, report);
  if (!compiled.program) throw BuildError(compiled.describe());
  return std::unique_ptr<BuildScript>(new BuildScript(std::move(compiled.program), log, limits));
}

namespace {
// Only the step limit and the stop signal carry over from the build's limits.
script::ScriptLimits scriptLimits(const BuildLimits& limits) {
  script::ScriptLimits l;
  l.maxSteps = limits.maxScriptSteps;
  l.stop = limits.stop;
  return l;
}
}  // namespace

// runtime_ is built from *program_, which relies on program_ being declared before runtime_;
// reordering the two members would hand the runtime a null program.
BuildScript::BuildScript(std::unique_ptr<script::Program> program, ReportLog& log, const BuildLimits& limits)
    : program_(std::move(program)), runtime_(*program_, log, scriptLimits(limits)) {}

ParseLimits BuildScript::parseLimits() const {
  ParseLimits limits;
  // The names point into the program, which lives as long as this BuildScript.
  limits.names = &program_->names();
  return limits;
}

void BuildScript::startPass(const ScriptPass& pass, const Template& report) {
  pass_ = pass;
  // The context's script is set before OnStartReport fires, so expressions evaluated from then on,
  // inside that handler too, reach the script's globals and functions.
  pass_.context->script = &runtime_;
  runtime_.attach(this);
  runtime_.startPass();
  fire(report.events.startReport, nullptr);
}

void BuildScript::endPass(const Template& report) {
  // OnStopReport runs while the pass's pieces are still lent; detaching comes after it.
  fire(report.events.stopReport, nullptr);
  runtime_.attach(nullptr);
  pass_.context->script = nullptr;
}

void BuildScript::run(const std::string& handler, const void* sender) {
  // Events nest (Engine.NewPage and ShowBand print while a handler runs): each puts back its own.
  std::vector<std::pair<MemTable*, std::int64_t>> outer = std::move(moved_);
  // The inner handler starts with an empty list, so it restores only the tables it moved itself.
  moved_.clear();
  runtime_.fire(handler, sender);
  // A handler may walk a data source (First, Next ...); the bands go on from the row they were on.
  for (auto it = moved_.rbegin(); it != moved_.rend(); ++it)
    if (it->second >= 0) it->first->moveTo(it->second);
  moved_ = std::move(outer);
}

void BuildScript::fireAfterData(const std::string& handler, const void* sender, std::string& text, const Value& value) {
  if (handler.empty()) return;
  // The text is handed over as lines, with changed false until the handler writes to them.
  script::PrintedText printed{splitLines(text), value, false};
  // Handlers nest (Engine.ShowBand prints other memos): each sees its own object's text.
  struct Restore {
    BuildScript& self;
    const void* sender;
    script::PrintedText* printed;
    // The destructor puts back the outer sender and text even when the handler throws.
    ~Restore() { self.printedSender_ = sender, self.printed_ = printed; }
  } restore{*this, printedSender_, printed_};
  printedSender_ = sender;
  printed_ = &printed;
  run(handler, sender);
  if (!printed.changed) return;
  text.clear();
  // Lines are joined with "\n", e.g. "a" and "b" become "a\nb".
  for (std::size_t i = 0; i < printed.lines.size(); ++i) text += (i ? "\n" : "") + printed.lines[i];
}

const void* BuildScript::senderOf(const Page& page, const Band& band, const Object& laidOut) {
  const std::vector<Object>& objects = pass_.objectsOf(page, band);
  // A laid-out object inside the pass's vector stands for the template object at the same index in
  // band.objects; any other object is its own sender.
  if (&laidOut >= objects.data() && &laidOut < objects.data() + objects.size()) {
    const auto i = static_cast<std::size_t>(&laidOut - objects.data());
    if (i < band.objects.size()) return &band.objects[i];
  }
  return &laidOut;
}

const Object& BuildScript::laidOut(const Target& target) {
  const std::vector<Object>& objects = pass_.objectsOf(*target.page, *target.band);
  // An index past the laid-out objects falls back to the target's own object.
  return target.objectIndex < objects.size() ? objects[target.objectIndex] : *target.object;
}

// Reads see the object with this build's changes applied, while changes and lookups are keyed by
// the laid-out object.
const Object& BuildScript::object(const Target& target) { return pass_.state->apply(laidOut(target)); }

ObjectState& BuildScript::changeObject(const Target& target) { return pass_.state->of(laidOut(target)); }

const ObjectState* BuildScript::objectChanges(const Target& target) { return pass_.state->find(laidOut(target)); }

script::PrintedText* BuildScript::printedText(const Target& target) {
  // Text and Lines exist only for the object whose OnAfterData is running; any other target gets
  // null.
  return printed_ && target.object == printedSender_ ? printed_ : nullptr;
}

Value BuildScript::engine(std::string_view member, std::span<const Value> args, const Target* band) {
  BuildContext& ctx = *pass_.context;
  PageFlow& flow = *pass_.flow;
  if (iequalsAscii(member, "CurY")) return flow.y();
  // For example, a bottom of 1000 with the flow at 640 gives a FreeSpace of 360.
  if (iequalsAscii(member, "FreeSpace")) return flow.bottom() - flow.y();
  if (iequalsAscii(member, "PageNo")) return ctx.page;
  if (iequalsAscii(member, "TotalPages")) return ctx.totalPages;
  if (iequalsAscii(member, "FinalPass")) return pass_.finalPass;
  if (iequalsAscii(member, "CurLine")) return ctx.line;
  if (iequalsAscii(member, "NewPage")) {
    flow.newPage();
    return Value();
  }
  if (iequalsAscii(member, "NewColumn")) {
    flow.breakFlow();
    return Value();
  }
  if (iequalsAscii(member, "StopReport")) {
    pass_.stopReport();
    return Value();
  }
  if (iequalsAscii(member, "ShowBand")) {
    // Exactly one argument is required, and it must resolve to a band target.
    if (args.size() != 1 || !band || band->kind != Target::Kind::Band) throw EvalError(0, "Engine.ShowBand takes a band");
    pass_.showBand(*band->band);
    return Value();
  }
  throw EvalError(0, "Engine has no member '" + std::string(member) + "'");
}

void BuildScript::setEngine(std::string_view member, const Value& v) {
  if (!iequalsAscii(member, "CurY")) throw EvalError(0, "Cannot set Engine." + std::string(member));
  if (!v.isNumber()) throw EvalError(0, "Engine.CurY takes a number");
  // Within the page: a script cannot move the flow above the content's top or below its bottom.
  pass_.flow->setY(std::clamp(v.number(), pass_.flow->contentTop(), pass_.flow->bottom()));
}

MemTable* BuildScript::table(std::string_view dataSet) {
  MemTable* t = pass_.context->source(dataSet);
  if (!t) return nullptr;
  bool known = false;
  // A table is recorded only once, with the row it had when first reached, so later moves by the
  // same handler do not replace the row that gets restored.
  for (const auto& [table, row] : moved_) known = known || table == t;
  if (!known) moved_.emplace_back(t, t->recNo());
  return t;
}

void BuildScript::setVariable(std::string_view name, const Value& v) {
  // Data, as request variables are: a text in quotes loses them, and is never evaluated.
  pass_.context->scriptVariables[std::string(name)] = v.isText() ? Value(Variables::dataText(v.text())) : v;
}

}  // namespace ostrel::engine
