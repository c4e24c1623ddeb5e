// The script language from a file of cases: each script runs its main block against a small
// host, and what it prints (Set('Out', ...)), logs, aborts with or fails to compile with is
// compared with the case.
#include "engine/DisplayFormat.h"
#include "engine/ReportLog.h"
#include "engine/script/ScriptProgram.h"
#include "engine/script/ScriptRuntime.h"
#include "platform/CallContext.h"
#include "platform/Codec.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace ostrel::engine::script {
namespace {

struct Case {
  std::string name;
  std::string script;
  std::map<std::string, std::vector<std::string>> expected;  // "output", "log", "abort", "error"
};

std::vector<Case> readCases(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::vector<Case> cases;
  std::string line, section;
  while (std::getline(in, line)) {
    if (line.starts_with("=== ")) {
      cases.push_back({line.substr(4), {}, {}});
      section.clear();
    } else if (line.starts_with("--- ")) {
      section = line.substr(4);
      cases.back().expected[section];
    } else if (cases.empty()) {
      continue;  // the file's own comments
    } else if (section.empty()) {
      cases.back().script += line + "\n";
    } else {
      cases.back().expected[section].push_back(line);
    }
  }
  for (Case& c : cases)
    for (auto& [name, lines] : c.expected)
      while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return cases;
}

class Variables final : public EvalContext {
 public:
  std::map<std::string, Value> values;
  std::optional<Value> field(std::string_view, std::string_view) override { return std::nullopt; }
  std::optional<Value> variable(std::string_view name) override {
    auto it = values.find(toUpper(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  Value aggregate(const Expr&) override { return Value(); }
};

// Everything a main block without a template can reach: variables, and "Out" as its output.
class Host final : public ScriptHost {
 public:
  Variables variables;
  std::vector<std::string> output;
  BuildState buildState;

  EvalContext& context() override { return variables; }
  const Object& object(const Target& t) override { return *t.object; }
  ObjectState& changeObject(const Target& t) override { return buildState.of(*t.object); }
  const ObjectState* objectChanges(const Target& t) override { return buildState.find(*t.object); }
  PrintedText* printedText(const Target&) override { return nullptr; }
  BuildState& state() override { return buildState; }
  Value engine(std::string_view member, std::span<const Value>, const Target*) override {
    if (iequalsAscii(member, "FinalPass")) return true;
    throw EvalError(0, "No Engine." + std::string(member) + " here");
  }
  void setEngine(std::string_view member, const Value&) override { throw EvalError(0, "No Engine." + std::string(member) + " here"); }
  MemTable* table(std::string_view) override { return nullptr; }
  void setVariable(std::string_view name, const Value& v) override {
    if (iequalsAscii(name, "Out")) output.push_back(valueToText(v, userLocale()));
    else variables.values[toUpper(name)] = v;
  }
  bool finalPass() const override { return true; }
};

TEST(ScriptLanguage, CasesRunAsWritten) {
  const std::vector<Case> cases = readCases(std::string(OSTREL_FIXTURES) + "/scripts/language.cases");
  ASSERT_GT(cases.size(), 20u);
  const Template report;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompileResult compiled = compileScript(c.script, report);
    auto error = c.expected.find("error");
    if (error != c.expected.end()) {
      ASSERT_FALSE(compiled.program);
      EXPECT_EQ(std::vector<std::string>{compiled.describe()}, error->second);
      continue;
    }
    ASSERT_TRUE(compiled.program) << compiled.describe();
    ReportLog log;
    ScriptLimits limits;
    limits.maxSteps = 100'000;
    limits.maxStored = 8 * 1024 * 1024;
    ScriptRuntime runtime(*compiled.program, log, limits);
    Host host;
    runtime.attach(&host);
    std::vector<std::string> aborted;
    try {
      runtime.startPass();
    } catch (const EvalAbort& e) {
      aborted.push_back(e.what());
    }
    auto expected = [&](const char* section) {
      auto it = c.expected.find(section);
      return it == c.expected.end() ? std::vector<std::string>{} : it->second;
    };
    EXPECT_EQ(aborted, expected("abort"));
    if (c.expected.count("output")) {
      EXPECT_EQ(host.output, expected("output"));
    }
    std::vector<std::string> logged = log.lines();
    EXPECT_EQ(logged, expected("log"));
  }
}

}  // namespace
}  // namespace ostrel::engine::script

namespace ostrel::engine::script {
namespace {

// Every character of a valid script replaced in turn: each variant compiles or fails with a
// place, and one that compiles runs to its end or its limits, never crashing.
TEST(ScriptLanguage, CorruptedScriptsFailCleanly) {
  const std::string valid =
      "var a: array[1..3] of Integer; s: String; l: TStringList;\n"
      "function F(var x: Integer; y: String): String;\n"
      "begin x := x + 1; Result := y + IntToStr(x); end;\n"
      "begin\n"
      "  l := TStringList.Create; s := 'q';\n"
      "  case a[1] of 0..2: s := F(a[2], s); else s := ''; end;\n"
      "  try while a[2] < 5 do s := F(a[2], s) except s := ExceptionMessage; end;\n"
      "  try raise EConvertError.Create(s) except on E: EListError do s := ''; on E: Exception do s := E.Message else raise; end;\n"
      "  with l do begin Add(s); Set('Out', Count); end;\n"
      "end.";
  const Template report;
  ASSERT_TRUE(compileScript(valid, report).program) << compileScript(valid, report).describe();
  const char replacements[] = {'(', ')', ';', '\'', '{', '[', '.', 'x', ' ', '0', ':', '#', '$', '<'};
  int compiled = 0;
  for (std::size_t i = 0; i < valid.size(); ++i)
    for (char c : replacements) {
      std::string text = valid;
      text[i] = c;
      CompileResult r = compileScript(text, report);
      if (!r.program) {
        EXPECT_GE(r.error.line, 1) << text;
        EXPECT_GE(r.error.column, 1) << text;
        EXPECT_FALSE(r.error.message.empty()) << text;
        continue;
      }
      ++compiled;
      ReportLog log;
      ScriptLimits limits;
      limits.maxSteps = 10'000;
      ScriptRuntime runtime(*r.program, log, limits);
      Host host;
      runtime.attach(&host);
      try {
        runtime.startPass();
      } catch (const EvalAbort&) {
      }
    }
  EXPECT_GT(compiled, 0);
}

// A loop inside one event never reaches the build's check before each band: the script itself
// ends once the build's request has stopped, whatever steps remain.
TEST(ScriptLanguage, AStoppedBuildStopsTheScript) {
  const CompileResult r = compileScript("var i: Integer;\nbegin\n  while True do i := i + 1;\nend.", Template{});
  ASSERT_TRUE(r.program) << r.describe();
  CallContext request;
  request.cancel();
  ReportLog log;
  ScriptLimits limits;
  limits.stop = &request;
  ScriptRuntime runtime(*r.program, log, limits);
  Host host;
  runtime.attach(&host);
  try {
    runtime.startPass();
    FAIL() << "the script ran to its end";
  } catch (const EvalAbort& e) {
    EXPECT_EQ(std::string(e.what()), "Script stopped with the build (time limit or cancellation) in the main block (line 3)");
  }
  EXPECT_LE(runtime.steps(), 2);
}

TEST(ScriptLanguage, NestingIsLimited) {
  std::string deep = "begin\n";
  for (int i = 0; i < 500; ++i) deep += "begin ";
  for (int i = 0; i < 500; ++i) deep += "end; ";
  deep += "\nend.";
  const CompileResult r = compileScript(deep, Template{});
  ASSERT_FALSE(r.program);
  EXPECT_EQ(r.error.message, "Statements are nested too deeply (more than 100 levels)");
}

}  // namespace
}  // namespace ostrel::engine::script
