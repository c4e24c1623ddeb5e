#include "engine/script/ScriptNames.h"

#include "platform/Codec.h"
#include "platform/Text.h"

#include <string_view>

namespace ostrel::engine::script {

namespace {

struct NamedConstant {
  std::string_view name;  // in capitals
  long long value;
};

// TColor values (0x00BBGGRR; system colours 0xFF0000nn, as the template reads them).
constexpr NamedConstant kConstants[] = {
    {"CLBLACK", 0x000000}, {"CLMAROON", 0x000080}, {"CLGREEN", 0x008000}, {"CLOLIVE", 0x008080},
    {"CLNAVY", 0x800000}, {"CLPURPLE", 0x800080}, {"CLTEAL", 0x808000}, {"CLGRAY", 0x808080},
    {"CLGREY", 0x808080}, {"CLSILVER", 0xC0C0C0}, {"CLRED", 0x0000FF}, {"CLLIME", 0x00FF00},
    {"CLYELLOW", 0x00FFFF}, {"CLBLUE", 0xFF0000}, {"CLFUCHSIA", 0xFF00FF}, {"CLAQUA", 0xFFFF00},
    {"CLWHITE", 0xFFFFFF}, {"CLLTGRAY", 0xC0C0C0}, {"CLDKGRAY", 0x808080}, {"CLMONEYGREEN", 0xC0DCC0},
    {"CLSKYBLUE", 0xF0CAA6}, {"CLCREAM", 0xF0FBFF}, {"CLMEDGRAY", 0xA4A0A0}, {"CLNONE", 0x1FFFFFFF},
    {"CLDEFAULT", 0x20000000}, {"CLWINDOW", -16777211}, {"CLWINDOWTEXT", -16777208}, {"CLBTNFACE", -16777201},
    // set members are ordinals: [fsBold, fsItalic] has bits 0 and 1
    {"FSBOLD", 0}, {"FSITALIC", 1}, {"FSUNDERLINE", 2}, {"FSSTRIKEOUT", 3},
    {"FTLEFT", 0}, {"FTRIGHT", 1}, {"FTTOP", 2}, {"FTBOTTOM", 3},
    {"RFREPLACEALL", 0}, {"RFIGNORECASE", 1},
    {"HALEFT", 0}, {"HARIGHT", 1}, {"HACENTER", 2}, {"HABLOCK", 3},
    {"VATOP", 0}, {"VACENTER", 1}, {"VABOTTOM", 2},
    {"BSSOLID", 0}, {"BSCLEAR", 1}, {"BSHORIZONTAL", 2}, {"BSVERTICAL", 3},
    {"BSFDIAGONAL", 4}, {"BSBDIAGONAL", 5}, {"BSCROSS", 6}, {"BSDIAGCROSS", 7},
};

struct NamedIntrinsic {
  std::string_view name;
  Intrinsic routine;
};

constexpr NamedIntrinsic kIntrinsics[] = {
    {"INC", Intrinsic::Inc}, {"DEC", Intrinsic::Dec}, {"SETLENGTH", Intrinsic::SetLength},
    {"DELETE", Intrinsic::Delete}, {"INSERT", Intrinsic::Insert}, {"LENGTH", Intrinsic::Length},
    {"HIGH", Intrinsic::High}, {"LOW", Intrinsic::Low}, {"ASSIGNED", Intrinsic::Assigned},
    {"SET", Intrinsic::SetVar}, {"GET", Intrinsic::GetVar}, {"SHOWMESSAGE", Intrinsic::ShowMessage},
    {"MESSAGEDLG", Intrinsic::ShowMessage}, {"INPUTBOX", Intrinsic::ShowMessage}, {"INPUTQUERY", Intrinsic::ShowMessage},
    {"EXCEPTIONMESSAGE", Intrinsic::ExceptionMessage}, {"FREEANDNIL", Intrinsic::FreeAndNil},
};

// Exception classes and the class each derives from, in capitals.
struct ExceptionClass {
  std::string_view name, parent;
};
constexpr ExceptionClass kExceptions[] = {
    {"EXCEPTION", ""},           {"EABORT", "EXCEPTION"},    {"ECONVERTERROR", "EXCEPTION"},
    {"ELISTERROR", "EXCEPTION"}, {"EVARIANTERROR", "EXCEPTION"}, {"EEXTERNAL", "EXCEPTION"},
    {"EINTERROR", "EEXTERNAL"},  {"EDIVBYZERO", "EINTERROR"}, {"ERANGEERROR", "EINTERROR"},
    {"EINTOVERFLOW", "EINTERROR"}, {"EMATHERROR", "EEXTERNAL"}, {"EZERODIVIDE", "EMATHERROR"},
};

const ExceptionClass* exceptionClass(std::string_view upperName) {
  for (const ExceptionClass& c : kExceptions)
    if (c.name == upperName) return &c;
  return nullptr;
}

bool isClassName(const std::string& u) {
  return u.starts_with("TFRX") || u == "TSTRINGLIST" || u == "TSTRINGS" || u == "TOBJECT" || u == "TCOMPONENT" ||
         isExceptionClass(u);
}

class ProgramNames final : public NameScope {
 public:
  explicit ProgramNames(const Program& program) : program_(program) {}
  std::optional<Bound> bind(std::string_view name, bool call) override {
    if (!call)
      if (const int g = program_.findGlobal(name); g >= 0) return Bound{Expr::Binding::Global, g, {}};
    if (const int r = program_.findRoutine(name); r >= 0) return Bound{Expr::Binding::Routine, r, {}};
    if (call && iequalsAscii(name, "Get")) return Bound{Expr::Binding::Intrinsic, static_cast<int>(Intrinsic::GetVar), {}};
    return std::nullopt;
  }

 private:
  const Program& program_;
};

}  // namespace

std::optional<NameScope::Bound> bindLibraryName(const std::string& upperName, bool call) {
  for (const NamedIntrinsic& i : kIntrinsics)
    if (i.name == upperName) return NameScope::Bound{Expr::Binding::Intrinsic, static_cast<int>(i.routine), {}};
  if (isClassName(upperName))
    return NameScope::Bound{Expr::Binding::Intrinsic, static_cast<int>(call ? Intrinsic::Cast : Intrinsic::ClassRef), {}};
  if (!call)
    for (const NamedConstant& c : kConstants)
      if (c.name == upperName) return NameScope::Bound{Expr::Binding::None, -1, Value(c.value)};
  return std::nullopt;
}

bool isExceptionClass(const std::string& upperName) { return exceptionClass(upperName) != nullptr; }

bool exceptionIs(const std::string& raised, const std::string& handler) {
  const std::string want = toUpper(handler);
  for (const ExceptionClass* c = exceptionClass(toUpper(raised)); c; c = exceptionClass(c->parent))
    if (c->name == want) return true;
  return want == "EXCEPTION" || want == "TOBJECT";  // a class the runtime does not know is still an Exception
}

std::string exceptionClassOf(const std::string& message) {
  auto has = [&](std::string_view part) { return message.find(part) != std::string::npos; };
  if (has("Division by zero")) return "EDivByZero";
  if (has("is not a valid")) return "EConvertError";
  if (has("List index out of bounds")) return "EListError";
  if (has("index out of bounds")) return "ERangeError";
  return "Exception";
}

std::unique_ptr<NameScope> makeProgramNames(const Program& program) { return std::make_unique<ProgramNames>(program); }

}  // namespace ostrel::engine::script
