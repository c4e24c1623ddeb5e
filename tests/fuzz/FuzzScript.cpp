// A template's script is stored text from a customer's backend: compiling it must refuse or
// succeed, never crash or hang, and a script that compiles runs its main block within small
// limits against a host that answers like a build does, so that the interpreter is fuzzed too.
// The script sees a small template's page, bands, memos and data source by name.
#include "engine/BuildState.h"
#include "engine/ReportLog.h"
#include "engine/TemplateLoader.h"
#include "engine/script/ScriptProgram.h"
#include "engine/script/ScriptRuntime.h"
#include "platform/Codec.h"
#include "platform/MemTable.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace ostrel::engine;
using namespace ostrel::engine::script;

constexpr std::string_view kTemplate = R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0" ScriptLanguage="PascalScript" ScriptText.Text="begin end.">
  <Datasets><item DataSet="Rows" DataSetName="fDataSet"/></Datasets>
  <Variables/>
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297">
    <TfrxReportTitle Name="ReportTitle1" Top="18" Width="718" Height="22">
      <TfrxMemoView Name="Memo1" Width="400" Height="18" Text="Hello [Total]"/>
    </TfrxReportTitle>
    <TfrxMasterData Name="MasterData1" Top="64" Width="718" Height="19" DataSetName="fDataSet">
      <TfrxMemoView Name="Memo2" Width="200" Height="19" DataSetName="fDataSet" DataField="NAME"/>
      <TfrxPictureView Name="Picture1" Left="220" Width="40" Height="19"/>
    </TfrxMasterData>
  </TfrxReportPage>
</TfrxReport>)";

const Template& report() {
  static const Template loaded = [] {
    ReportLog log;
    return loadTemplate(kTemplate, log);
  }();
  return loaded;
}

// Fields answer a number, variables a text; what the script sets is kept as a variable.
class Context final : public EvalContext {
 public:
  std::optional<Value> field(std::string_view, std::string_view name) override { return Value(static_cast<double>(name.size())); }
  std::optional<Value> variable(std::string_view name) override {
    if (name.empty() || name.size() > 8) return std::nullopt;
    return Value(std::string(name));
  }
  Value aggregate(const Expr&) override { return Value(2.0); }
};

class Host final : public ScriptHost {
 public:
  Context values;
  BuildState buildState;

  EvalContext& context() override { return values; }
  const Object& object(const Target& t) override { return buildState.apply(*t.object); }
  ObjectState& changeObject(const Target& t) override { return buildState.of(*t.object); }
  const ObjectState* objectChanges(const Target& t) override { return buildState.find(*t.object); }
  PrintedText* printedText(const Target&) override { return nullptr; }
  BuildState& state() override { return buildState; }
  Value engine(std::string_view member, std::span<const Value> args, const Target* band) override {
    if (ostrel::iequalsAscii(member, "FinalPass")) return true;
    if (ostrel::iequalsAscii(member, "PageNo") || ostrel::iequalsAscii(member, "TotalPages")) return 1;
    if (ostrel::iequalsAscii(member, "CurY") || ostrel::iequalsAscii(member, "FreeSpace")) return 100.0;
    if (ostrel::iequalsAscii(member, "NewPage") || ostrel::iequalsAscii(member, "StopReport")) return Value();
    if (ostrel::iequalsAscii(member, "ShowBand")) {
      if (args.size() != 1 || !band || band->kind != Target::Kind::Band) throw EvalError(0, "Engine.ShowBand takes a band");
      return Value();
    }
    throw EvalError(0, "Engine has no member '" + std::string(member) + "'");
  }
  void setEngine(std::string_view member, const Value&) override {
    throw EvalError(0, "Engine." + std::string(member) + " cannot be set");
  }
  ostrel::MemTable* table(std::string_view) override { return nullptr; }
  void setVariable(std::string_view, const Value&) override {}
  bool finalPass() const override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const CompileResult compiled = compileScript(std::string_view(reinterpret_cast<const char*>(data), size), report());
  if (!compiled.program) {
    (void)compiled.describe();
    return 0;
  }
  ReportLog log;
  // As a request's deadline would: a long script is bounded, only a single step that runs on
  // and on (or grows without end) is a finding.
  ostrel::CallContext request(std::chrono::seconds(2));
  ScriptLimits limits;
  limits.stop = &request;
  limits.maxSteps = 20'000;
  limits.maxElements = 100'000;
  limits.maxStored = 16 * 1024 * 1024;
  ScriptRuntime runtime(*compiled.program, log, limits);
  Host host;
  runtime.attach(&host);
  try {
    runtime.startPass();
    // Every routine is also an event handler a template object may name.
    for (const auto& routine : compiled.program->routines) runtime.fire(routine->name, &report().pages.front().bands.front().objects.front());
  } catch (const EvalAbort&) {
  }
  return 0;
}
