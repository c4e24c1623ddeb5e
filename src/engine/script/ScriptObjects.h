// The values only scripts make: arrays, string lists, references to the template's objects
// (with their properties as this build has changed them) and class names; and their members.
#pragma once

#include "engine/Functions.h"
#include "engine/script/ScriptProgram.h"
#include "engine/script/ScriptRuntime.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::engine::script {

class ArrayValue final : public ScriptObject {
 public:
  std::string typeName() const override { return "array"; }
  long long low = 0;  // index of items[0]
  std::vector<Value> items;
  Value element;  // what SetLength fills new items with
};

class StringList final : public ScriptObject {
 public:
  std::string typeName() const override { return "TStringList"; }
  std::vector<std::string> items;
};

// A band, object, page or data source of the template, Report or Engine; `path` reaches a part
// of it ("Font.", "Frame.", "Fill.", "Memo.", "DisplayFormat.").
class ObjectRef final : public ScriptObject {
 public:
  ObjectRef(const Target& t, std::string p) : target(&t), path(std::move(p)) {}
  std::string typeName() const override { return target->name; }
  const Target* target;
  std::string path;
};

// A class named in the script: TStringList.Create, Exception.Create('...').
class ClassRef final : public ScriptObject {
 public:
  explicit ClassRef(std::string n) : name(std::move(n)) {}
  std::string typeName() const override { return name; }
  std::string name;
};

// An exception: Exception.Create('...'), or the E of "on E: Exception do"; Message and ClassName.
class ExceptionValue final : public ScriptObject {
 public:
  ExceptionValue(std::string c, std::string m) : className(std::move(c)), message(std::move(m)) {}
  std::string typeName() const override { return className; }
  std::string className, message;
};

// What members need beyond the value: the build, the limits and value conversions.
struct MemberEnv {
  ScriptHost& host;
  const ScriptLimits& limits;
  FunctionEnv& env;
  // Tables walked past their last row by Next: a table has no row after its last, so Eof is
  // kept here until First.
  std::vector<const MemTable*>& pastEnd;
  std::size_t& stored;  // bytes stored into arrays and lists so far (ScriptLimits::maxStored)
};

// Counts `bytes` stored into an array or list; past ScriptLimits::maxStored the build stops.
void chargeStored(std::size_t& stored, const ScriptLimits& limits, std::size_t bytes);
// What storing `v` in an item costs.
std::size_t storedSize(const Value& v);

// Whether getMember of `name` on `object` reaches a member of it (a property, a part such as
// Font, or a method), rather than failing for a name the object does not have.
bool hasMember(const Value& object, std::string_view name);
// object.name or object.name(args). Throws EvalError (column 0) for what the object lacks.
Value getMember(const Value& object, std::string_view name, std::span<const Value> args, bool call, MemberEnv& m);
void setMember(const Value& object, std::string_view name, const Value& v, MemberEnv& m);
// object.name[index] (`name` empty: the object's default indexed property, as List[i]).
Value getIndexed(const Value& object, std::string_view name, std::span<const Value> index, MemberEnv& m);
void setIndexed(const Value& object, std::string_view name, std::span<const Value> index, const Value& v, MemberEnv& m);

// TColor numbers (0x00BBGGRR) to and from colours.
Value colorValue(Color c);
Color toColor(const Value& v, FunctionEnv& env);
// A set, or a number taken as its bits.
unsigned long long toSetBits(const Value& v, FunctionEnv& env);

}  // namespace ostrel::engine::script
