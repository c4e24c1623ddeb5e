#include "engine/script/ScriptObjects.h"

#include "engine/DisplayFormat.h"
#include "engine/Evaluator.h"
#include "engine/script/ScriptCrossTab.h"
#include "engine/TemplateValues.h"
#include "engine/script/ScriptNames.h"
#include "platform/Text.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace ostrel::engine::script {

namespace {

[[noreturn]] void fail(const std::string& message) { throw EvalError(0, message); }

// Fill.Style: bsSolid .. bsDiagCross.
BrushStyle brushStyleOf(const Value& v, FunctionEnv& env) {
  const long long k = toInteger(v, env);
  if (k < 0 || k > static_cast<long long>(BrushStyle::DiagCross)) fail("Not a brush style: " + toText(v, env));
  return static_cast<BrushStyle>(k);
}

// A band's height from a script: a length on a page, in pixels (beyond any paper, not beyond reason).
double bandHeightOf(const Value& v, FunctionEnv& env) {
  const double h = toNumber(v, env);
  if (!std::isfinite(h)) fail("A band's height must be a number of pixels");
  return std::clamp(h, 0.0, 100'000.0);
}

std::string upper(std::string_view s) { return toUpper(s); }

long long index1(std::span<const Value> index, FunctionEnv& env) {
  if (index.size() != 1) fail("Expected one index");
  return toInteger(index[0], env);
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += lines[i] + "\r\n";
  return out;
}

// ---- string lists ----

void checkSize(std::size_t n, MemberEnv& m) {
  if (n > m.limits.maxElements) throw EvalAbort("Script stopped: a list has more than " + std::to_string(m.limits.maxElements) + " items");
}

Value listMember(StringList& list, const std::string& name, std::span<const Value> args, MemberEnv& m) {
  auto arg = [&](std::size_t i) -> const Value& {
    if (i >= args.size()) fail("TStringList." + name + " needs more arguments");
    return args[i];
  };
  if (name == "COUNT") return Value(static_cast<long long>(list.items.size()));
  if (name == "TEXT") return joinLines(list.items);
  if (name == "COMMATEXT") {
    std::string out;
    for (std::size_t i = 0; i < list.items.size(); ++i) out += (i ? "," : "") + list.items[i];
    return out;
  }
  if (name == "ADD") {
    checkSize(list.items.size() + 1, m);
    list.items.push_back(toText(arg(0), m.env));
    chargeStored(m.stored, m.limits, sizeof(std::string) + list.items.back().size());
    return Value(static_cast<long long>(list.items.size()) - 1);
  }
  if (name == "INDEXOF") {
    const std::string s = toText(arg(0), m.env);
    for (std::size_t i = 0; i < list.items.size(); ++i)
      if (equalsIgnoreCase(list.items[i], s)) return Value(static_cast<long long>(i));
    return Value(-1);
  }
  if (name == "SORT") {
    std::stable_sort(list.items.begin(), list.items.end(),
                     [](const std::string& a, const std::string& b) { return toUpper(a) < toUpper(b); });
    return Value();
  }
  if (name == "CLEAR") {
    list.items.clear();
    return Value();
  }
  if (name == "DELETE") {
    const long long i = toInteger(arg(0), m.env);
    if (i < 0 || i >= static_cast<long long>(list.items.size())) fail("List index out of bounds (" + std::to_string(i) + ")");
    list.items.erase(list.items.begin() + i);
    return Value();
  }
  if (name == "INSERT") {
    const long long i = toInteger(arg(0), m.env);
    if (i < 0 || i > static_cast<long long>(list.items.size())) fail("List index out of bounds (" + std::to_string(i) + ")");
    checkSize(list.items.size() + 1, m);
    list.items.insert(list.items.begin() + i, toText(arg(1), m.env));
    chargeStored(m.stored, m.limits, sizeof(std::string) + list.items[static_cast<std::size_t>(i)].size());
    return Value();
  }
  if (name == "FREE" || name == "DESTROY") return Value();
  fail("TStringList has no member '" + name + "'");
}

// ---- a memo's Lines (or Memo): the script's own list behaviour on the object's text ----

bool isLinesPath(const std::string& path) { return path == "LINES." || path == "MEMO."; }

// The memo's lines as the script sees them now: those it set, or the memo's own.
const std::vector<std::string>& currentLines(const ObjectRef& ref, MemberEnv& m) {
  if (const PrintedText* printed = m.host.printedText(*ref.target)) return printed->lines;
  if (const ObjectState* s = m.host.objectChanges(*ref.target); s && s->lines) return *s->lines;
  const MemoView* memo = m.host.object(*ref.target).memo();
  if (!memo) fail(ref.target->name + " has no lines");
  return memo->lines;
}

// The lines to change: copied into the object's state at the first change and changed there
// after, so that a loop of Adds does not copy them each time.
std::vector<std::string>& linesToChange(const ObjectRef& ref, MemberEnv& m) {
  if (PrintedText* printed = m.host.printedText(*ref.target)) {
    printed->changed = true;
    return printed->lines;
  }
  std::optional<std::vector<std::string>> start;
  if (const ObjectState* s = m.host.objectChanges(*ref.target); !s || !s->lines) start = currentLines(ref, m);
  ObjectState& state = m.host.changeObject(*ref.target);
  if (start) state.lines = std::move(start);
  return *state.lines;
}

Value linesMember(const ObjectRef& ref, const std::string& name, std::span<const Value> args, MemberEnv& m) {
  if (name == "COUNT") return Value(static_cast<long long>(currentLines(ref, m).size()));
  StringList list;
  if (name == "TEXT" || name == "COMMATEXT" || name == "INDEXOF") {
    list.items = currentLines(ref, m);
    return listMember(list, name, args, m);
  }
  // The list works on the state's own lines, given back however it ends.
  struct Lent {
    std::vector<std::string>& lines;
    StringList& list;
    ~Lent() { lines.swap(list.items); }
  } lent{linesToChange(ref, m), list};
  lent.lines.swap(list.items);
  return listMember(list, name, args, m);
}

// Memo1.Lines[i], Memo1.Lines.Strings[i], Memo1.Memo[i]: whether `name` on `ref` is a line.
bool namesLine(const ObjectRef& ref, const std::string& name) {
  if (ref.target->kind != Target::Kind::Object) return false;
  return ref.path.empty() ? name == "LINES" || name == "MEMO" : isLinesPath(ref.path) && (name.empty() || name == "STRINGS");
}

std::size_t lineIndex(std::span<const Value> index, std::size_t count, MemberEnv& m) {
  const long long i = index1(index, m.env);
  if (i < 0 || i >= static_cast<long long>(count)) fail("List index out of bounds (" + std::to_string(i) + ")");
  return static_cast<std::size_t>(i);
}

// Exception.CreateFmt(format, [args]): the message as Format makes it.
std::string formatted(std::span<const Value> args, MemberEnv& m) {
  const auto* list =
      args.size() == 2 && args[1].isObject() ? dynamic_cast<const ArrayValue*>(args[1].object().get()) : nullptr;
  if (!list) fail("CreateFmt takes a format and its arguments in brackets");
  std::vector<Value> all{args[0]};
  all.insert(all.end(), list->items.begin(), list->items.end());
  try {
    return toText(findFunction("Format")->call(all, m.env), m.env);
  } catch (const FormatError& e) {
    fail(e.what());
  }
}

// ---- the template's objects ----

unsigned long long bitsOf(const Value& v, FunctionEnv& env) { return toSetBits(v, env); }

Value objectProperty(const ObjectRef& ref, const std::string& name, MemberEnv& m) {
  const Object& o = m.host.object(*ref.target);
  const std::string key = ref.path + name;
  if (key == "NAME") return o.name;
  if (key == "VISIBLE") return m.host.state().visible(*ref.target->object);
  if (key == "LEFT") return o.left;
  if (key == "TOP") return o.top;
  if (key == "WIDTH") return o.width;
  if (key == "HEIGHT") return o.height;
  if (key == "FONT.COLOR") return colorValue(o.font.color);
  if (key == "FONT.STYLE") return Value(std::make_shared<SetValue>(o.font.style));
  if (key == "FONT.SIZE") return o.font.size;
  if (key == "FONT.NAME") return o.font.name;
  if (key == "COLOR" || key == "FILL.BACKCOLOR") return colorValue(o.fill.backColor);
  if (key == "FILL.FORECOLOR") return colorValue(o.fill.foreColor);
  if (key == "FILL.STYLE") return Value(static_cast<int>(o.fill.style));
  if (key == "FRAME.TYP") return Value(std::make_shared<SetValue>(o.frame.sides));
  if (key == "FRAME.COLOR") return colorValue(o.frame.line.color);
  if (key == "FRAME.WIDTH") return o.frame.line.width;
  if (const MemoView* memo = o.memo()) {
    if (key == "TEXT") return joinLines(currentLines(ref, m));
    if (key == "VALUE") {
      const PrintedText* printed = m.host.printedText(*ref.target);
      return printed ? printed->value : Value();
    }
    if (key == "HALIGN") return Value(static_cast<int>(memo->hAlign));
    if (key == "VALIGN") return Value(static_cast<int>(memo->vAlign));
    if (key == "DISPLAYFORMAT.FORMATSTR") return memo->displayFormat.formatStr;
  }
  fail(o.name + " has no property '" + key + "'");
}

void setObjectProperty(const ObjectRef& ref, const std::string& name, const Value& v, MemberEnv& m) {
  const std::string key = ref.path + name;
  ObjectState& s = m.host.changeObject(*ref.target);
  const Object& designed = *ref.target->object;
  const bool memo = designed.memo() != nullptr;
  if (key == "VISIBLE") s.visible = toBoolean(v);
  else if (key == "LEFT") s.left = toNumber(v, m.env);
  else if (key == "TOP") s.top = toNumber(v, m.env);
  else if (key == "WIDTH") s.width = toNumber(v, m.env);
  else if (key == "HEIGHT") s.height = toNumber(v, m.env);
  else if (key == "FONT.COLOR") s.fontColor = toColor(v, m.env);
  else if (key == "FONT.STYLE") s.fontStyle = static_cast<unsigned>(bitsOf(v, m.env) & 15);
  else if (key == "FONT.SIZE") s.fontSize = toNumber(v, m.env);
  else if (key == "FONT.NAME") s.fontName = toText(v, m.env);
  else if (key == "COLOR" || key == "FILL.BACKCOLOR") s.fillColor = toColor(v, m.env), s.fillStyle.reset();  // a solid brush
  else if (key == "FILL.FORECOLOR") s.fillForeColor = toColor(v, m.env);
  else if (key == "FILL.STYLE") s.fillStyle = brushStyleOf(v, m.env);
  else if (key == "FRAME.TYP") s.frameSides = static_cast<unsigned>(bitsOf(v, m.env) & 15);
  else if (key == "FRAME.COLOR") s.frameColor = toColor(v, m.env);
  else if (key == "FRAME.WIDTH") s.frameWidth = toNumber(v, m.env);
  else if (memo && (key == "TEXT" || key == "MEMO.TEXT" || key == "LINES.TEXT")) {
    std::vector<std::string> lines = splitLines(toText(v, m.env));
    checkSize(lines.size(), m);
    chargeStored(m.stored, m.limits, storedSize(v) + lines.size() * sizeof(std::string));
    if (PrintedText* printed = m.host.printedText(*ref.target)) printed->lines = std::move(lines), printed->changed = true;
    else s.lines = std::move(lines);
  }
  else if (memo && key == "HALIGN") s.hAlign = static_cast<HAlign>(std::clamp(toInteger(v, m.env), 0LL, 3LL));
  else if (memo && key == "VALIGN") s.vAlign = static_cast<VAlign>(std::clamp(toInteger(v, m.env), 0LL, 2LL));
  else if (memo && key == "DISPLAYFORMAT.FORMATSTR") s.formatStr = toText(v, m.env);
  else fail(designed.name + ": cannot set '" + key + "'");
}

Value bandProperty(const ObjectRef& ref, const std::string& name, MemberEnv& m) {
  const Band& band = *ref.target->band;
  const std::string key = ref.path + name;
  const Fill& fill = m.host.state().fill(band);
  if (key == "COLOR" || key == "FILL.BACKCOLOR") return colorValue(fill.backColor);
  if (key == "FILL.FORECOLOR") return colorValue(fill.foreColor);
  if (key == "FILL.STYLE") return Value(static_cast<int>(fill.style));
  const Frame& frame = m.host.state().frame(band);
  if (key == "FRAME.TYP") return Value(std::make_shared<SetValue>(frame.sides));
  if (key == "FRAME.COLOR") return colorValue(frame.line.color);
  if (key == "FRAME.WIDTH") return frame.line.width;
  if (!ref.path.empty()) fail(band.name + " has no property '" + key + "'");
  if (name == "NAME") return band.name;
  if (name == "VISIBLE") return m.host.state().visible(band);
  if (name == "STARTNEWPAGE") return m.host.state().startsNewPage(band);
  if (name == "HEIGHT") return m.host.state().height(band);
  if (name == "TOP") return band.top;
  if (name == "LEFT") return band.left;
  if (name == "WIDTH") return band.width;
  fail(band.name + " has no property '" + name + "'");
}

void setBandProperty(const ObjectRef& ref, const std::string& name, const Value& v, MemberEnv& m) {
  const Band& band = *ref.target->band;
  const std::string key = ref.path + name;
  if (key == "COLOR" || key == "FILL.BACKCOLOR" || key == "FILL.FORECOLOR" || key == "FILL.STYLE") {
    BandState& s = m.host.state().of(band);
    if (!s.fill) s.fill = band.fill;
    // As on objects: a colour makes the band a solid brush of it.
    if (key == "FILL.FORECOLOR") s.fill->foreColor = toColor(v, m.env);
    else if (key == "FILL.STYLE") s.fill->type = FillType::Brush, s.fill->style = brushStyleOf(v, m.env);
    else s.fill->type = FillType::Brush, s.fill->style = BrushStyle::Solid, s.fill->backColor = toColor(v, m.env);
    return;
  }
  if (key == "FRAME.TYP" || key == "FRAME.COLOR" || key == "FRAME.WIDTH") {
    BandState& s = m.host.state().of(band);
    if (!s.frame) s.frame = band.frame;
    Frame& f = *s.frame;
    if (key == "FRAME.TYP") {
      f.sides = static_cast<unsigned>(bitsOf(v, m.env) & 15);
      return;
    }
    // As on objects: the sides follow the frame's line unless the template gave a side its own look.
    for (FrameLine* line : {&f.left, &f.right, &f.top, &f.bottom, &f.line}) {
      if (line != &f.line && !(*line == f.line)) continue;
      if (key == "FRAME.COLOR") line->color = toColor(v, m.env);
      else line->width = toNumber(v, m.env);
    }
    return;
  }
  if (!ref.path.empty()) fail(band.name + ": cannot set '" + key + "'");
  if (name == "VISIBLE") m.host.state().of(band).visible = toBoolean(v);
  else if (name == "STARTNEWPAGE") m.host.state().of(band).startNewPage = toBoolean(v);
  else if (name == "HEIGHT") m.host.state().of(band).height = bandHeightOf(v, m.env);
  else fail(band.name + ": cannot set '" + name + "'");
}

Value dataSetMember(const ObjectRef& ref, const std::string& name, MemberEnv& m) {
  MemTable* t = m.host.table(ref.target->name);
  if (!t) fail("No data source named " + ref.target->name);
  const long long rows = t->active() ? t->recordCount() : 0;
  const auto past = std::find(m.pastEnd.begin(), m.pastEnd.end(), t);
  if (name == "EOF") return rows == 0 || past != m.pastEnd.end();
  if (name == "BOF") return t->recNo() <= 0;
  if (name == "RECNO") return Value(static_cast<long long>(t->recNo()) + 1);
  if (name == "RECORDCOUNT") return Value(rows);
  if (name == "FIRST") {
    if (rows > 0) t->moveTo(0);
    if (past != m.pastEnd.end()) m.pastEnd.erase(past);
    return Value();
  }
  if (name == "NEXT") {
    // Past the last row Eof holds; the table keeps its last row for the build.
    if (t->recNo() + 1 < rows) t->moveTo(t->recNo() + 1);
    else if (past == m.pastEnd.end()) m.pastEnd.push_back(t);
    return Value();
  }
  fail(ref.target->name + " has no member '" + name + "'");
}

}  // namespace

void chargeStored(std::size_t& stored, const ScriptLimits& limits, std::size_t bytes) {
  stored += bytes;
  if (stored > limits.maxStored)
    throw EvalAbort("Script stopped: arrays and lists took more than " + std::to_string(limits.maxStored / (1024 * 1024)) + " MB");
}

std::size_t storedSize(const Value& v) { return sizeof(Value) + (v.isText() ? v.text().size() : 0); }

Value colorValue(Color c) {
  if (c.isNone()) return Value(0x1FFFFFFFLL);
  return Value(static_cast<long long>(c.r) | (static_cast<long long>(c.g) << 8) | (static_cast<long long>(c.b) << 16));
}

Color toColor(const Value& v, FunctionEnv& env) {
  const std::optional<Color> c = parseColor(std::to_string(toInteger(v, env)));
  if (!c) fail("Not a colour: " + toText(v, env));
  return *c;
}

unsigned long long toSetBits(const Value& v, FunctionEnv& env) {
  if (v.isObject())
    if (const auto* set = dynamic_cast<const SetValue*>(v.object().get())) return set->bits;
  return static_cast<unsigned long long>(toInteger(v, env));
}

bool hasMember(const Value& object, std::string_view nameIn) {
  if (!object.isObject()) return false;
  const std::string name = upper(nameIn);
  const auto among = [&](std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  const auto listMember = [&] {
    return among({"COUNT", "TEXT", "COMMATEXT", "ADD", "INDEXOF", "SORT", "CLEAR", "DELETE", "INSERT", "FREE",
                  "DESTROY", "STRINGS"});
  };
  ScriptObject* o = object.object().get();
  if (dynamic_cast<StringList*>(o)) return listMember();
  if (dynamic_cast<ExceptionValue*>(o)) return among({"MESSAGE", "CLASSNAME"});
  if (const auto* cls = dynamic_cast<ClassRef*>(o))
    return name == "CREATE" || (name == "CREATEFMT" && isExceptionClass(upper(cls->name)));
  const auto* ref = dynamic_cast<ObjectRef*>(o);
  if (!ref) return false;
  const std::string& path = ref->path;
  switch (ref->target->kind) {
    case Target::Kind::Object: {
      const Object& designed = *ref->target->object;
      if (isLinesPath(path)) return listMember();
      if (path.empty() && designed.crossTab() && name == "ADDVALUE") return true;
      if (path.empty())
        return among({"FONT", "FRAME", "FILL", "MEMO", "LINES", "DISPLAYFORMAT", "NAME", "VISIBLE", "LEFT", "TOP", "WIDTH",
                      "HEIGHT", "COLOR"}) ||
               (designed.memo() && among({"TEXT", "VALUE", "HALIGN", "VALIGN"}));
      if (path == "FONT.") return among({"COLOR", "STYLE", "SIZE", "NAME"});
      if (path == "FRAME.") return among({"TYP", "COLOR", "WIDTH"});
      if (path == "FILL.") return among({"BACKCOLOR", "FORECOLOR", "STYLE"});
      return path == "DISPLAYFORMAT." && designed.memo() && name == "FORMATSTR";
    }
    case Target::Kind::Band:
      if (path == "FILL.") return among({"BACKCOLOR", "FORECOLOR", "STYLE"});
      if (path == "FRAME.") return among({"TYP", "COLOR", "WIDTH"});
      return path.empty() && among({"FILL", "FRAME", "COLOR", "NAME", "VISIBLE", "STARTNEWPAGE", "HEIGHT", "TOP", "LEFT", "WIDTH"});
    case Target::Kind::Page: return name == "NAME";
    case Target::Kind::DataSet:
      return among({"EOF", "BOF", "RECNO", "RECORDCOUNT", "FIRST", "NEXT", "VALUE", "FIELDBYNAME"});
    case Target::Kind::Engine:
      return among({"CURY", "FREESPACE", "PAGENO", "TOTALPAGES", "FINALPASS", "CURLINE", "NEWPAGE", "NEWCOLUMN",
                    "STOPREPORT", "SHOWBAND"});
    case Target::Kind::Report: return name == "VARIABLES";
  }
  return false;
}

Value getMember(const Value& object, std::string_view nameIn, std::span<const Value> args, bool call, MemberEnv& m) {
  const std::string name = upper(nameIn);
  if (object.isNull()) {
    if (name == "FREE") return Value();
    fail("'" + std::string(nameIn) + "' of a nil object");
  }
  if (!object.isObject()) fail("A " + std::string(kindName(object.kind())) + " has no member '" + std::string(nameIn) + "'");
  ScriptObject* o = object.object().get();
  if (auto* list = dynamic_cast<StringList*>(o)) return listMember(*list, name, args, m);
  if (auto* e = dynamic_cast<ExceptionValue*>(o)) {
    if (name == "MESSAGE") return e->message;
    if (name == "CLASSNAME") return e->className;
    fail(e->className + " has no member '" + std::string(nameIn) + "'");
  }
  if (auto* cls = dynamic_cast<ClassRef*>(o)) {
    const std::string c = upper(cls->name);
    if (name == "CREATEFMT" && isExceptionClass(c))
      return Value(std::make_shared<ExceptionValue>(cls->name, formatted(args, m)));
    if (name != "CREATE") fail(cls->name + " has no member '" + std::string(nameIn) + "'");
    if (c == "TSTRINGLIST" || c == "TSTRINGS") return Value(std::make_shared<StringList>());
    if (isExceptionClass(c))
      return Value(std::make_shared<ExceptionValue>(cls->name, args.empty() ? cls->name : toText(args[0], m.env)));
    fail("Objects of class " + cls->name + " cannot be made in a report script");
  }
  auto* ref = dynamic_cast<ObjectRef*>(o);
  if (!ref) fail(o->typeName() + " has no member '" + std::string(nameIn) + "'");
  switch (ref->target->kind) {
    case Target::Kind::Object:
      if (ref->path.empty() && ref->target->object->crossTab())
        if (std::optional<Value> v = crossTabMember(*ref, name, args, m)) return *v;
      if (ref->path.empty() && (name == "FONT" || name == "FRAME" || name == "FILL" || name == "MEMO" || name == "LINES" ||
                                name == "DISPLAYFORMAT"))
        return Value(std::make_shared<ObjectRef>(*ref->target, name + "."));
      if (isLinesPath(ref->path)) return linesMember(*ref, name, args, m);
      return objectProperty(*ref, name, m);
    case Target::Kind::Band:
      if (ref->path.empty() && (name == "FILL" || name == "FRAME"))
        return Value(std::make_shared<ObjectRef>(*ref->target, name + "."));
      return bandProperty(*ref, name, m);
    case Target::Kind::Page:
      if (name == "NAME") return ref->target->name;
      break;
    case Target::Kind::DataSet: return dataSetMember(*ref, name, m);
    case Target::Kind::Engine: {
      const Target* band = nullptr;
      if (!args.empty() && args[0].isObject())
        if (auto* b = dynamic_cast<ObjectRef*>(args[0].object().get())) band = b->target;
      return m.host.engine(name, args, band);
    }
    case Target::Kind::Report:
      if (name == "ENGINE") fail("Write Engine." + std::string("...") + " rather than Report.Engine");
      break;
  }
  (void)call;
  fail(ref->target->name + " has no member '" + std::string(nameIn) + "'");
}

void setMember(const Value& object, std::string_view nameIn, const Value& v, MemberEnv& m) {
  const std::string name = upper(nameIn);
  auto* ref = object.isObject() ? dynamic_cast<ObjectRef*>(object.object().get()) : nullptr;
  if (!ref) {
    if (auto* e = object.isObject() ? dynamic_cast<ExceptionValue*>(object.object().get()) : nullptr; e && name == "MESSAGE") {
      e->message = toText(v, m.env);
      return;
    }
    if (object.isObject())
      if (auto* list = dynamic_cast<StringList*>(object.object().get()); list && name == "TEXT") {
        list->items = splitLines(toText(v, m.env));
        checkSize(list->items.size(), m);
        chargeStored(m.stored, m.limits, storedSize(v) + list->items.size() * sizeof(std::string));
        return;
      }
    fail("Cannot set '" + std::string(nameIn) + "' of " + (object.isObject() ? object.object()->typeName() : kindName(object.kind())));
  }
  switch (ref->target->kind) {
    case Target::Kind::Object: return setObjectProperty(*ref, name, v, m);
    case Target::Kind::Band: return setBandProperty(*ref, name, v, m);
    case Target::Kind::Engine: return m.host.setEngine(name, v);
    default: break;
  }
  fail("Cannot set '" + std::string(nameIn) + "' of " + ref->target->name);
}

Value getIndexed(const Value& object, std::string_view nameIn, std::span<const Value> index, MemberEnv& m) {
  const std::string name = upper(nameIn);
  if (object.isText() && name.empty()) {  // s[i]: the i-th character, counted from 1
    const long long i = index1(index, m.env);
    const Value args[] = {object, Value(i), Value(1)};
    return findFunction("Copy")->call(std::span<const Value>(args), m.env);
  }
  ScriptObject* o = object.isObject() ? object.object().get() : nullptr;
  if (auto* a = dynamic_cast<ArrayValue*>(o); a && name.empty()) {
    const long long i = index1(index, m.env) - a->low;
    if (i < 0 || i >= static_cast<long long>(a->items.size())) fail("Array index out of bounds (" + std::to_string(i + a->low) + ")");
    return a->items[static_cast<std::size_t>(i)];
  }
  if (auto* list = dynamic_cast<StringList*>(o); list && (name.empty() || name == "STRINGS")) {
    const long long i = index1(index, m.env);
    if (i < 0 || i >= static_cast<long long>(list->items.size())) fail("List index out of bounds (" + std::to_string(i) + ")");
    return list->items[static_cast<std::size_t>(i)];
  }
  if (auto* ref = dynamic_cast<ObjectRef*>(o)) {
    if (namesLine(*ref, name)) {
      const std::vector<std::string>& lines = currentLines(*ref, m);
      return lines[lineIndex(index, lines.size(), m)];
    }
    if (index.size() != 1) fail("Expected one index");
    if (ref->target->kind == Target::Kind::Report && name == "VARIABLES") {
      const std::optional<Value> v = m.host.context().variable(toText(index[0], m.env));
      return v ? *v : Value();
    }
    if (ref->target->kind == Target::Kind::DataSet && (name == "VALUE" || name == "FIELDBYNAME")) {
      const std::optional<Value> v = m.host.context().field(ref->target->name, toText(index[0], m.env));
      if (!v) fail("Unknown field " + ref->target->name + ".\"" + toText(index[0], m.env) + "\"");
      return *v;
    }
  }
  fail("Cannot index " + (o ? o->typeName() : std::string(kindName(object.kind()))) +
       (name.empty() ? std::string() : "." + std::string(nameIn)));
}

void setIndexed(const Value& object, std::string_view nameIn, std::span<const Value> index, const Value& v, MemberEnv& m) {
  const std::string name = upper(nameIn);
  ScriptObject* o = object.isObject() ? object.object().get() : nullptr;
  if (auto* a = dynamic_cast<ArrayValue*>(o); a && name.empty()) {
    const long long i = index1(index, m.env) - a->low;
    if (i < 0 || i >= static_cast<long long>(a->items.size())) fail("Array index out of bounds (" + std::to_string(i + a->low) + ")");
    chargeStored(m.stored, m.limits, storedSize(v));
    a->items[static_cast<std::size_t>(i)] = v;
    return;
  }
  if (auto* list = dynamic_cast<StringList*>(o); list && (name.empty() || name == "STRINGS")) {
    const long long i = index1(index, m.env);
    if (i < 0 || i >= static_cast<long long>(list->items.size())) fail("List index out of bounds (" + std::to_string(i) + ")");
    list->items[static_cast<std::size_t>(i)] = toText(v, m.env);
    chargeStored(m.stored, m.limits, storedSize(v));
    return;
  }
  if (auto* ref = dynamic_cast<ObjectRef*>(o); ref && namesLine(*ref, name)) {
    const std::size_t i = lineIndex(index, currentLines(*ref, m).size(), m);
    linesToChange(*ref, m)[i] = toText(v, m.env);
    chargeStored(m.stored, m.limits, storedSize(v));
    return;
  }
  if (auto* ref = dynamic_cast<ObjectRef*>(o); ref && ref->target->kind == Target::Kind::Report && name == "VARIABLES") {
    if (index.size() != 1) fail("Expected one index");
    m.host.setVariable(toText(index[0], m.env), v);
    return;
  }
  fail("Cannot assign to an index of " + (o ? o->typeName() : std::string(kindName(object.kind()))));
}

}  // namespace ostrel::engine::script
