// The built-in functions of report expressions, and the value conversions they share with the
// evaluator. Nothing here reaches files, processes, the network or the host.
#pragma once

#include "engine/Value.h"
#include "platform/DateTime.h"

#include <span>
#include <string>
#include <string_view>

namespace ostrel::engine {

// What a function may ask of the build it runs in.
class FunctionEnv {
 public:
  virtual const FormatSettings& formatSettings() = 0;
  virtual DateTime now() = 0;

 protected:
  ~FunctionEnv() = default;
};

struct FunctionInfo {
  std::string_view name;  // as documented; looked up without regard to case
  int minArgs = 0;
  int maxArgs = 0;
  bool listArgs = false;  // the last argument is a bracketed list, flattened into the arguments
  // Throws EvalError (column 0: the evaluator puts the call's column in) or FormatError.
  Value (*call)(std::span<const Value> args, FunctionEnv& env) = nullptr;
};

// Nullptr for an unknown name. IIF and the aggregates are not in this table: they are part of
// the grammar.
const FunctionInfo* findFunction(std::string_view name);

// Conversions of operands and arguments; each throws EvalError (column 0) when it cannot.
// Null reads as 0, '' and False.
const char* kindName(Value::Kind kind);  // "null", "boolean", "number", "date", "text"
std::string quoted(std::string_view text);  // 'text' for a message, long ones shortened
double toNumber(const Value& v, FunctionEnv& env);     // text is read as a decimal number
long long toInteger(const Value& v, FunctionEnv& env);  // rounds half to even, as Round
std::string toText(const Value& v, FunctionEnv& env);
bool toBoolean(const Value& v);                          // a number is true when not 0
DateTime toDate(const Value& v, FunctionEnv& env);      // a number counts days; text is read

// Delphi's Round: to the nearest integer, halves to the even neighbour (2.5 → 2, 3.5 → 4).
double roundHalfEven(double x);

}  // namespace ostrel::engine
