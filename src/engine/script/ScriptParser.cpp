/*
 * Compiles a report script's text into a Program. compileScript first records the template's
 * pages, bands, objects and data sources as targets, then runs ScriptParser. ScriptParser reads
 * the declarations, routines and main block into slot tables and statement trees on the Program.
 * It extends the report expression parser and also serves as that parser's NameScope, so each name
 * met inside an expression is bound through bind, using the routine, with depth and handler
 * variables current at that point. A Failure thrown anywhere in the parse becomes the
 * CompileResult's error with line and column, and no program is returned.
 */
#include "engine/script/ScriptProgram.h"

#include "engine/ExpressionParser.h"
#include "engine/script/ScriptNames.h"
#include "platform/Text.h"

#include <algorithm>

// Grammar (keywords and names without regard to case; comments //, { } and (* *)):
//
//   program    := [ "program" name ";" ] { declaration } [ "begin" statements "end" ] [ "." ]
//   declaration:= "var" { names ":" type [ "=" expression ] ";" }
//               | "const" { name [ ":" type ] "=" expression ";" }
//               | ( "procedure" | "function" ) name [ "(" params ")" ] [ ":" type ] ";"
//                 ( "forward" ";" | { "var" locals | "const" constants } "begin" statements "end" ";" )
//   params     := [ "var" | "const" | "out" ] names [ ":" type ] { ";" ... }
//   type       := name | "array" [ "[" expression ".." expression "]" ] "of" type
//   statement  := [ "begin" statements "end" | "if" expression "then" statement [ "else" statement ]
//               | "case" expression "of" { labels ":" statement ";" } [ "else" statements ] "end"
//               | "for" name ":=" expression ( "to" | "downto" ) expression "do" statement
//               | "while" expression "do" statement | "repeat" statements "until" expression
//               | "try" statements ( "except" ( handlers | statements ) | "finally" statements ) "end"
//               | "with" expression { "," expression } "do" statement | "raise" [ expression ]
//               | "break" | "continue" | "exit" [ "(" expression ")" ]
//               | expression [ ":=" expression ] ]
//   statements := statement { ";" statement }
//   handlers   := "on" [ name ":" ] class "do" statement { ";" "on" ... } [ ";" ] [ "else" statements ]
//
// Expressions are the report expressions (ExpressionParser.h) with members, indexes and sets.
// Units, types, records, DLL imports and dialogs are refused or skipped: a script runs closed.

namespace ostrel::engine::script {

std::string CompileResult::describe() const {
  return "Script error (line " + std::to_string(error.line) + ", column " + std::to_string(error.column) + "): " +
         error.message;
}

// Keys are stored upper-cased by declare and parseRoutine, so the lookup upper-cases too; -1 when
// no routine has the name.
int Program::findRoutine(std::string_view name) const {
  auto it = routineIndex.find(toUpper(name));
  return it == routineIndex.end() ? -1 : it->second;
}

int Program::findGlobal(std::string_view name) const {
  auto it = globalIndex.find(toUpper(name));
  return it == globalIndex.end() ? -1 : it->second;
}

namespace {

using parsing::Failure;
using parsing::Node;
using parsing::Tok;

// Binds each name at parse time through bind and unbound, which the expression parser calls back,
// so resolution sees the parser's current routine_, withDepth_ and exceptionVariables_.
class ScriptParser final : public parsing::Parser, private NameScope {
 public:
  // The limits are copied with names set to this parser before the base Parser is built, so the
  // expression parser asks this scope about every name it reads.
  ScriptParser(std::string_view text, const Template& report, Program& program, const ParseLimits& limits)
      : Parser(text, withNames(limits, this), true), report_(report), program_(program) {}

  // Order kept: an optional "program" header, then declarations in any order, then an optional
  // main block, an optional dot and the end of the text.
  void parseProgram() {
    // Reads the first token into tok_; every check below looks at tok_ before consuming it.
    advance();
    if (word("program")) {
      advance();
      expectName();
      expect(Tok::Semicolon, "';'");
    }
    // Declarations repeat until a word that starts none of them; "uses" and "type" fail here
    // rather than being skipped.
    while (true) {
      if (word("var")) parseVars(nullptr);
      else if (word("const")) parseConsts(nullptr);
      else if (word("procedure") || word("function")) parseRoutine();
      else if (word("uses")) fail(tok_.offset, "A script cannot use units");
      else if (word("type")) fail(tok_.offset, "Type declarations are not supported in report scripts");
      else break;
    }
    // The main block is optional, so a script made only of routines compiles with an empty main.
    if (word("begin")) {
      advance();
      program_.main = parseStatements({"end"});
      expectWord("end");
    }
    if (tok_.kind == Tok::Dot) advance();
    // Any token after the main block or the final dot is an error, for example a second "begin".
    if (tok_.kind != Tok::End) fail(tok_.offset, "Expected 'begin', a declaration or the end of the script but found " + describe(tok_));
    // A routine still not defined here was only declared "forward"; the error points at the line
    // of that declaration.
    for (const auto& r : program_.routines)
      if (!r->defined) failLine(r->line, "Routine " + r->name + " is declared forward but never defined");
  }

 private:
  static ParseLimits withNames(ParseLimits limits, NameScope* names) {
    limits.names = names;
    return limits;
  }

  // Only the line is known for these errors, so the column is reported as 1.
  [[noreturn]] void failLine(int line, std::string message) { throw Failure{line, 1, std::move(message)}; }

  // Only Name tokens match, compared without regard to ASCII case, so a string literal 'begin' is
  // never taken for the keyword.
  bool word(const char* w) const { return tok_.kind == Tok::Name && iequalsAscii(tok_.text, w); }
  void expectWord(const char* w) {
    if (!word(w)) fail(tok_.offset, std::string("Expected '") + w + "' but found " + describe(tok_));
    advance();
  }
  // Refuses keywords of both the script and the expression grammar, so "var begin: Integer;" fails
  // here.
  std::string expectName() {
    if (tok_.kind != Tok::Name || parsing::isScriptKeyword(tok_.text) || parsing::isKeyword(tok_.text))
      fail(tok_.offset, "Expected a name but found " + describe(tok_));
    std::string name = std::move(tok_.text);
    advance();
    return name;
  }
  // columnOf is called for its effect on line_, which then holds the line of the current token.
  int lineHere() {
    columnOf(tok_.offset);
    return line_;
  }

  // ---- declarations ----

  TypeSpec parseType() {
    // Returns the slot's starting value and shape; the name of a type it does not list is still
    // accepted and starts as Null.
    TypeSpec t;
    if (word("array")) {
      advance();
      t.array = true;
      if (tok_.kind == Tok::LBracket) {
        advance();
        t.low = constantInteger();
        expect(Tok::DotDot, "'..'");
        t.high = constantInteger();
        expect(Tok::RBracket, "']'");
        // The element count is high - low + 1: [1..10] holds 10, [0..999999] holds 1000000 and
        // passes, and [0..1000000] fails, as does any high below low.
        if (t.high < t.low || t.high - t.low >= 1'000'000) fail(tok_.offset, "Array bounds must hold 1 to 1000000 elements");
      }
      expectWord("of");
      const TypeSpec element = parseType();
      // Only the element's initial value is kept, so an element that is itself an array is
      // refused.
      if (element.array) fail(tok_.offset, "Arrays of arrays are not supported in report scripts");
      t.element = element.initial;
      return t;
    }
    const std::string name = expectName();
    const std::string u = toUpper(name);
    static const char* const numbers[] = {"INTEGER", "INT64", "LONGINT", "CARDINAL", "WORD", "BYTE", "SMALLINT",
                                          "SHORTINT", "LONGWORD", "EXTENDED", "DOUBLE", "SINGLE", "REAL", "CURRENCY"};
    static const char* const texts[] = {"STRING", "CHAR", "ANSISTRING", "WIDESTRING", "UNICODESTRING", "ANSICHAR", "WIDECHAR"};
    // Numbers start at 0, texts at '', Boolean at False and date types at an empty DateTime, while
    // TStringList and TStrings only set the stringList flag.
    if (std::find(std::begin(numbers), std::end(numbers), u) != std::end(numbers)) t.initial = Value(0);
    else if (std::find(std::begin(texts), std::end(texts), u) != std::end(texts)) t.initial = Value(std::string());
    else if (u == "BOOLEAN") t.initial = Value(false);
    else if (u == "TDATETIME" || u == "TDATE" || u == "TTIME") t.initial = Value(DateTime{});
    else if (u == "TSTRINGLIST" || u == "TSTRINGS") t.stringList = true;
    return t;  // Variant and object types start as Null (nil)
  }

  // Only a number literal, optionally behind one unary minus, passes; -5 parses as Negate over 5
  // and returns -5, and 2.7 is truncated to 2.
  long long constantInteger() {
    Node e = parseExpression();
    bool negative = false;
    const Expr* v = e.get();
    if (v->kind == Expr::Kind::Unary && v->unary == UnaryOp::Negate) {
      negative = true;
      v = v->operands[0].get();
    }
    if (v->kind != Expr::Kind::Literal || !v->literal.isNumber()) failAt(e->column, "Array bounds must be whole numbers");
    const double n = v->literal.number();
    return static_cast<long long>(negative ? -n : n);
  }

  // var sections: globals when `routine` is null, else the routine's locals.
  void parseVars(Routine* routine) {
    // Skips the "var" word; the section then runs over "names : type [= value];" groups.
    advance();
    // The section ends at a token that is not a name, or at a script keyword such as begin, const
    // or procedure.
    while (tok_.kind == Tok::Name && !parsing::isScriptKeyword(tok_.text)) {
      std::vector<std::string> names{expectName()};
      while (tok_.kind == Tok::Comma) {
        advance();
        names.push_back(expectName());
      }
      expect(Tok::Colon, "':'");
      const TypeSpec type = parseType();
      ExprPtr initial;
      // The initial value is parsed once for the whole name list and copied below for each name.
      if (tok_.kind == Tok::Equal) {
        advance();
        initial = parseExpression();
      }
      // Each name gets its own slot; a global's initial value becomes a (slot, literal) entry in
      // program_.constants, the same list that "const" fills.
      for (const std::string& name : names) {
        const int slot = declare(routine, name, type);
        if (initial) {
          // A local with an initial value is refused only after its slot has been declared; the
          // whole parse stops anyway.
          if (routine) failAt(initial->column, "Local variables cannot have initial values");
          program_.constants.emplace_back(slot, cloneLiteral(*initial));
        }
      }
      expect(Tok::Semicolon, "';'");
    }
  }

  // An initial value shared by several names is parsed once; each gets the same tree again.
  ExprPtr cloneLiteral(const Expr& e) {
    // "var a, b: Integer = 5;" gives two entries, each with its own Literal 5; "= 1 + 2" is not a
    // Literal and fails.
    if (e.kind != Expr::Kind::Literal) failAt(e.column, "An initial value must be a constant");
    auto copy = std::make_unique<Expr>();
    copy->kind = Expr::Kind::Literal;
    copy->column = e.column;
    copy->literal = e.literal;
    return copy;
  }

  // Constants become global slots with their value in program_.constants; unlike a var initial
  // value, the value may be any expression.
  void parseConsts(Routine* routine) {
    advance();
    while (tok_.kind == Tok::Name && !parsing::isScriptKeyword(tok_.text)) {
      const std::string name = expectName();
      TypeSpec type;
      if (tok_.kind == Tok::Colon) {
        advance();
        type = parseType();
      }
      expect(Tok::Equal, "'='");
      Node value = parseExpression();
      expect(Tok::Semicolon, "';'");
      // The value is parsed before a local constant is refused, so the error column points at the
      // value.
      if (routine) failAt(value->column, "Local constants are not supported; declare them before the routines");
      const int slot = declare(nullptr, name, type);
      program_.constants.emplace_back(slot, std::move(value));
    }
  }

  // Locals are checked for duplicates only within this routine's slots, so a local may share a
  // name with a global; globals clash with both globals and routines. Returns the new slot's
  // index.
  int declare(Routine* routine, const std::string& name, const TypeSpec& type) {
    const std::string key = toUpper(name);
    if (routine) {
      for (const std::string& n : routine->slotNames)
        if (toUpper(n) == key) fail(tok_.offset, "'" + name + "' is declared twice");
      routine->slotNames.push_back(name);
      routine->slots.push_back(type);
      return static_cast<int>(routine->slots.size()) - 1;
    }
    if (program_.globalIndex.count(key) || program_.routineIndex.count(key)) fail(tok_.offset, "'" + name + "' is declared twice");
    program_.globalNames.push_back(name);
    program_.globals.push_back(type);
    const int slot = static_cast<int>(program_.globals.size()) - 1;
    program_.globalIndex.emplace(key, slot);
    return slot;
  }

  // The header is parsed into a fresh Routine. Parameters fill the first slots, byRef runs
  // parallel to them and a function's Result comes next. "function F(a, b: Integer): Integer"
  // gives a = 0, b = 1, params = 2 and Result = 2.
  void parseRoutine() {
    const bool function = word("function");
    const int line = lineHere();
    advance();
    const std::string name = expectName();
    auto routine = std::make_unique<Routine>();
    routine->name = name;
    routine->function = function;
    routine->line = line;
    if (tok_.kind == Tok::LParen) {
      advance();
      while (tok_.kind != Tok::RParen) {
        bool byRef = false;
        // var and out parameters are by reference; const is treated like a plain parameter.
        if (word("var") || word("out")) byRef = true, advance();
        else if (word("const")) advance();
        std::vector<std::string> names{expectName()};
        while (tok_.kind == Tok::Comma) {
          advance();
          names.push_back(expectName());
        }
        TypeSpec type;
        if (tok_.kind == Tok::Colon) {
          advance();
          type = parseType();
        }
        for (const std::string& n : names) {
          declare(routine.get(), n, type);
          routine->byRef.push_back(byRef);
        }
        // Groups are separated by ';'; without one the list ends and ')' must follow.
        if (tok_.kind != Tok::Semicolon) break;
        advance();
      }
      expect(Tok::RParen, "')'");
    }
    // Counted before Result is declared, so params excludes it.
    routine->params = static_cast<int>(routine->slots.size());
    if (function) {
      expect(Tok::Colon, "':' and the function's type");
      const TypeSpec type = parseType();
      routine->result = declare(routine.get(), "Result", type);
    }
    expect(Tok::Semicolon, "';'");

    // A forward declaration, then the body under the same name.
    const std::string key = toUpper(name);
    Routine* current = nullptr;
    // A second header for the same name must follow a forward declaration. Only the parameter
    // count and function-ness are compared, not the types, and the new slots replace the forward
    // ones.
    if (auto it = program_.routineIndex.find(key); it != program_.routineIndex.end()) {
      current = program_.routines[static_cast<std::size_t>(it->second)].get();
      if (current->defined) fail(tok_.offset, "'" + name + "' is declared twice");
      if (current->params != routine->params || current->function != routine->function)
        fail(tok_.offset, "'" + name + "' does not match its forward declaration");
      current->slots = std::move(routine->slots);
      current->slotNames = std::move(routine->slotNames);
      current->byRef = std::move(routine->byRef);
    } else {
      // A new routine is registered before its body is parsed, so the body can call it recursively
      // by name.
      if (program_.globalIndex.count(key)) fail(tok_.offset, "'" + name + "' is declared twice");
      program_.routineIndex.emplace(key, static_cast<int>(program_.routines.size()));
      program_.routines.push_back(std::move(routine));
      current = program_.routines.back().get();
    }
    // A forward routine stays undefined until a later header with a body; parseProgram reports any
    // left undefined.
    if (word("forward")) {
      advance();
      expect(Tok::Semicolon, "';'");
      return;
    }
    if (word("external")) fail(tok_.offset, "A script cannot call libraries");
    current->defined = true;
    // Set for the body so bind finds locals and Exit(value) is accepted; cleared at the end of the
    // body.
    routine_ = current;
    // Local sections are parsed with the routine set, so "var" adds locals and "const" fails.
    while (word("var") || word("const")) {
      if (word("var")) parseVars(current);
      else parseConsts(current);
    }
    expectWord("begin");
    std::vector<StmtPtr> body = parseStatements({"end"});
    expectWord("end");
    expect(Tok::Semicolon, "';'");
    current->body = std::move(body);
    routine_ = nullptr;
  }

  // ---- statements ----

  struct Depth {
    // Each parseStatement holds one Depth, so nested statements count up and more than
    // limits_.maxDepth stops the parse; leaving a statement counts down again.
    ScriptParser& p;
    Depth(ScriptParser& parser) : p(parser) {
      if (++p.statementDepth_ > p.limits_.maxDepth)
        p.fail(p.tok_.offset, "Statements are nested too deeply (more than " + std::to_string(p.limits_.maxDepth) + " levels)");
    }
    ~Depth() { --p.statementDepth_; }
  };

  // Statements separated by ';' up to one of the `ends` words (not consumed).
  std::vector<StmtPtr> parseStatements(std::initializer_list<const char*> ends) {
    // An end word stops the list without being consumed, and so does the end of the text, which
    // makes the caller's expectWord fail instead.
    std::vector<StmtPtr> list;
    while (true) {
      bool atEnd = tok_.kind == Tok::End;
      for (const char* e : ends) atEnd = atEnd || word(e);
      if (atEnd) break;
      StmtPtr s = parseStatement();
      // Empty statements from stray semicolons are dropped from the list.
      if (s->kind != Stmt::Kind::Empty) list.push_back(std::move(s));
      if (tok_.kind == Tok::Semicolon) {
        advance();
        continue;
      }
      bool closes = false;
      for (const char* e : ends) closes = closes || word(e);
      // Two statements without ';' between them, "x := 1 y := 2", fail here.
      if (!closes) fail(tok_.offset, "Expected ';' but found " + describe(tok_));
    }
    return list;
  }

  // The line recorded is that of the statement's first token, taken before it is consumed.
  std::unique_ptr<Stmt> make(Stmt::Kind kind) {
    auto s = std::make_unique<Stmt>();
    s->kind = kind;
    s->line = lineHere();
    return s;
  }

  StmtPtr parseStatement() {
    Depth depth(*this);
    // No token is consumed, so "begin ; end", "if c then else S" and a ';' before "end" all parse.
    if (tok_.kind == Tok::Semicolon || word("end") || word("until") || word("else") || word("except") || word("finally"))
      return make(Stmt::Kind::Empty);
    if (word("begin")) {
      auto s = make(Stmt::Kind::Block);
      advance();
      s->body = parseStatements({"end"});
      expectWord("end");
      return s;
    }
    if (word("if")) {
      auto s = make(Stmt::Kind::If);
      advance();
      s->value = parseExpression();
      expectWord("then");
      s->body.push_back(parseStatement());
      // The nearest "if" takes the "else", since the inner if statement is parsed first.
      if (word("else")) {
        advance();
        s->other.push_back(parseStatement());
      }
      return s;
    }
    if (word("case")) return parseCase();
    if (word("for")) {
      auto s = make(Stmt::Kind::For);
      advance();
      // With the flag set, bind resolves the loop variable outside any with object, so it stays a
      // declared variable.
      loopVariable_ = true;
      Node var = parseExpression();
      loopVariable_ = false;
      // "for Memo1.Tag := ..." or a routine name is refused; only a local or global slot can
      // count.
      if (var->kind != Expr::Kind::Variable || (var->binding != Expr::Binding::Local && var->binding != Expr::Binding::Global))
        failAt(var->column, "The loop variable must be a declared variable");
      s->target = std::move(var);
      expect(Tok::Assign, "':='");
      s->value = parseExpression();
      if (word("downto")) s->downto = true;
      else if (!word("to")) fail(tok_.offset, "Expected 'to' or 'downto' but found " + describe(tok_));
      advance();
      s->limit = parseExpression();
      expectWord("do");
      s->body.push_back(parseStatement());
      return s;
    }
    if (word("while")) {
      auto s = make(Stmt::Kind::While);
      advance();
      s->value = parseExpression();
      expectWord("do");
      s->body.push_back(parseStatement());
      return s;
    }
    if (word("repeat")) {
      auto s = make(Stmt::Kind::Repeat);
      advance();
      s->body = parseStatements({"until"});
      expectWord("until");
      s->value = parseExpression();
      return s;
    }
    if (word("try")) {
      auto s = make(Stmt::Kind::Try);
      advance();
      // The try body ends at either word; "finally" sets the flag, and both a plain except block
      // and a finally block go into other.
      s->body = parseStatements({"except", "finally"});
      s->finally = word("finally");
      if (!word("except") && !s->finally) fail(tok_.offset, "Expected 'except' or 'finally' but found " + describe(tok_));
      advance();
      if (!s->finally && word("on")) parseHandlers(*s);
      else s->other = parseStatements({"end"});
      expectWord("end");
      return s;
    }
    if (word("with")) {
      auto s = make(Stmt::Kind::With);
      advance();
      s->target = parseExpression();
      // "with a, b do S" becomes two nested With statements. b is parsed at one extra depth, so it
      // can be a member of a, and S at two.
      if (tok_.kind == Tok::Comma) {  // with a, b do: one inside the other
        advance();
        ++withDepth_;
        auto inner = std::make_unique<Stmt>();
        inner->kind = Stmt::Kind::With;
        inner->line = s->line;
        inner->target = parseExpression();
        expectWord("do");
        ++withDepth_;
        inner->body.push_back(parseStatement());
        withDepth_ -= 2;
        s->body.push_back(std::move(inner));
        return s;
      }
      expectWord("do");
      ++withDepth_;
      s->body.push_back(parseStatement());
      --withDepth_;
      return s;
    }
    if (word("raise")) {
      auto s = make(Stmt::Kind::Raise);
      advance();
      // Without an expression the value stays null; a following ';', end or else marks a bare
      // raise.
      if (tok_.kind != Tok::Semicolon && !word("end") && !word("else")) s->value = parseExpression();
      return s;
    }
    if (word("break") || word("continue")) {
      auto s = make(word("break") ? Stmt::Kind::Break : Stmt::Kind::Continue);
      advance();
      return s;
    }
    if (word("exit")) {
      auto s = make(Stmt::Kind::Exit);
      advance();
      if (tok_.kind == Tok::LParen) {
        advance();
        // Checked after '(' is consumed, so the error points inside the parentheses.
        if (!routine_ || !routine_->function) fail(tok_.offset, "Exit with a value is only allowed in a function");
        s->value = parseExpression();
        expect(Tok::RParen, "')'");
      }
      return s;
    }
    // Anything else is an expression statement: an assignment when ':=' follows, otherwise it must
    // be callable.
    auto s = make(Stmt::Kind::Call);
    Node e = parseExpression();
    if (tok_.kind == Tok::Assign) {
      checkAssignable(*e);
      advance();
      s->kind = Stmt::Kind::Assign;
      s->target = std::move(e);
      s->value = parseExpression();
      return s;
    }
    // A member counts even without parentheses, as in List.Clear. A bare name counts only when
    // bound to a routine, an intrinsic or a with object, so "x;" for a variable x fails.
    const bool callable = e->kind == Expr::Kind::Call || e->kind == Expr::Kind::Member ||
                          (e->kind == Expr::Kind::Variable &&
                           (e->binding == Expr::Binding::Routine || e->binding == Expr::Binding::Intrinsic ||
                            e->binding == Expr::Binding::With));
    if (!callable) failAt(e->column, "Expected a statement: an assignment ':=' or a call");
    s->value = std::move(e);
    return s;
  }

  // except on [E :] EClass do statement { ";" on ... } [ ";" ] [ "else" statements ]
  void parseHandlers(Stmt& s) {
    // "on E: Exception do": the first name is the class unless a ':' follows, in which case it was
    // the variable. at moves to the class name so an unknown class is reported there.
    while (word("on")) {
      advance();
      ExceptHandler h;
      std::size_t at = tok_.offset;
      std::string name = expectName(), variable;
      if (tok_.kind == Tok::Colon) {
        advance();
        variable = std::move(name);
        at = tok_.offset;
        name = expectName();
      }
      if (!isExceptionClass(toUpper(name))) fail(at, "Unknown exception class '" + name + "'");
      h.className = std::move(name);
      expectWord("do");
      // The variable is made after "do" and is visible only while its handler's one statement is
      // parsed, then popped.
      if (!variable.empty()) h.variable = exceptionVariable(variable, columnOf(at));
      h.body = parseStatement();
      if (h.variable) exceptionVariables_.pop_back();
      s.handlers.push_back(std::move(h));
      // The ';' after a handler is optional before "end" or "else".
      if (tok_.kind == Tok::Semicolon) advance();
      else if (!word("end") && !word("else")) fail(tok_.offset, "Expected ';' but found " + describe(tok_));
    }
    if (word("else")) {
      advance();
      s.other = parseStatements({"end"});
    }
  }

  // The E of "on E: EClass do": a slot of its own (a hidden local, or a hidden global in the
  // main block), named only inside its handler.
  ExprPtr exceptionVariable(const std::string& name, int column) {
    // Each handler gets a new slot, even when two handlers use the same name E.
    auto v = std::make_unique<Expr>();
    v->kind = Expr::Kind::Variable;
    v->name = name;
    v->column = column;
    // A leading space: no name the script writes finds the slot by its name.
    if (routine_) {
      routine_->slotNames.push_back(" " + name);
      routine_->slots.emplace_back();
      v->binding = Expr::Binding::Local;
      v->index = static_cast<int>(routine_->slots.size()) - 1;
    } else {
      program_.globalNames.push_back(" " + name);
      program_.globals.emplace_back();
      v->binding = Expr::Binding::Global;
      v->index = static_cast<int>(program_.globals.size()) - 1;
    }
    // bindOutside looks here first for names that are not calls, innermost handler first.
    exceptionVariables_.emplace_back(toUpper(name), Bound{v->binding, v->index, {}});
    return v;
  }

  // Allowed targets: a member read without a call, an indexed item, or a local, global or
  // with-bound variable. "F() := 1" and assigning to a routine or report object name fail. Inside
  // function F, "F := 3" binds to Result, so it passes.
  void checkAssignable(const Expr& e) {
    switch (e.kind) {
      case Expr::Kind::Member:
        if (!e.call) return;
        break;
      case Expr::Kind::Index: return;
      case Expr::Kind::Variable:
        if (e.binding == Expr::Binding::Local || e.binding == Expr::Binding::Global || e.binding == Expr::Binding::With)
          return;
        break;
      default: break;
    }
    failAt(e.column, "Cannot assign to this");
  }

  // "1, 3..5: S" gives labels [1, Range(3, 5)], the range taking its low bound's column. The ';'
  // after the last arm is optional, and an else part runs up to "end".
  StmtPtr parseCase() {
    auto s = make(Stmt::Kind::Case);
    advance();
    s->value = parseExpression();
    expectWord("of");
    while (!word("end") && !word("else")) {
      CaseArm arm;
      while (true) {
        Node low = parseExpression();
        if (tok_.kind == Tok::DotDot) {
          auto range = std::make_unique<Expr>();
          range->kind = Expr::Kind::Range;
          range->column = low->column;
          advance();
          range->operands.push_back(std::move(low));
          range->operands.push_back(parseExpression());
          arm.labels.push_back(std::move(range));
        } else {
          arm.labels.push_back(std::move(low));
        }
        if (tok_.kind != Tok::Comma) break;
        advance();
      }
      expect(Tok::Colon, "':'");
      arm.body = parseStatement();
      s->arms.push_back(std::move(arm));
      if (tok_.kind == Tok::Semicolon) advance();
      else if (!word("end") && !word("else")) fail(tok_.offset, "Expected ';' but found " + describe(tok_));
    }
    if (word("else")) {
      advance();
      s->other = parseStatements({"end"});
    }
    expectWord("end");
    return s;
  }

  // ---- names ----

  std::optional<Bound> bind(std::string_view name, bool call) override {
    // Outside with, in a for variable, or for a constant, the ordinary binding is used. Inside
    // with, every other name becomes a With binding, even one with no outer binding.
    std::optional<Bound> outside = bindOutside(name, call);
    if (withDepth_ == 0 || loopVariable_ || (outside && outside->constant)) return outside;
    // Inside `with` the objects' members come first, innermost first; which object has the
    // member is known only when it runs.
    WithName w;
    w.depth = withDepth_;
    // The outer binding, or for a call the library function, is kept as the fallback for when no
    // with object has the member.
    if (outside) w.binding = outside->binding, w.index = outside->index;
    else if (call) w.function = findFunction(name);
    program_.withNames.push_back(w);
    return Bound{Expr::Binding::With, static_cast<int>(program_.withNames.size()) - 1, {}};
  }

  // Search order: handler variables (not for calls), the function's own name as Result (not for
  // calls), the routine's slots, globals, routines, library names, report targets. An earlier kind
  // hides a later one of the same name.
  std::optional<Bound> bindOutside(std::string_view name, bool call) {
    const std::string key = toUpper(name);
    if (!call)
      for (auto it = exceptionVariables_.rbegin(); it != exceptionVariables_.rend(); ++it)
        if (it->first == key) return it->second;
    if (routine_) {
      // Inside function F, a bare F reads or writes Result, while F(...) is a call and reaches the
      // routine index below.
      if (!call && routine_->function && key == toUpper(routine_->name)) return Bound{Expr::Binding::Local, routine_->result, {}};
      for (std::size_t i = 0; i < routine_->slotNames.size(); ++i)
        if (toUpper(routine_->slotNames[i]) == key) return Bound{Expr::Binding::Local, static_cast<int>(i), {}};
    }
    if (auto it = program_.globalIndex.find(key); it != program_.globalIndex.end())
      return Bound{Expr::Binding::Global, it->second, {}};
    if (auto it = program_.routineIndex.find(key); it != program_.routineIndex.end())
      return Bound{Expr::Binding::Routine, it->second, {}};
    if (std::optional<Bound> b = bindLibraryName(key, call)) return b;
    if (int target = findTarget(key); target >= 0) return Bound{Expr::Binding::Object, target, {}};
    return std::nullopt;
  }

  void unbound(const Expr& e) override {
    // A name nothing binds passes only if it is a library function that can take no arguments or a
    // report variable; otherwise it fails with "Unknown identifier".
    if (const FunctionInfo* f = findFunction(e.name); f && f->minArgs == 0) return;
    for (const ReportVariable& v : report_.variables)
      if (equalsIgnoreCase(v.name, e.name)) return;
    failAt(e.column, "Unknown identifier '" + e.name + "'");
  }

  int findTarget(const std::string& key) {
    // The upper-cased index is built on first use, since targets are collected before parsing.
    // With duplicate names, emplace keeps the first, so Report and Engine win over pages of the
    // same name.
    if (targets_.empty())
      for (std::size_t i = 0; i < program_.targets.size(); ++i) targets_.emplace(toUpper(program_.targets[i].name), static_cast<int>(i));
    auto it = targets_.find(key);
    return it == targets_.end() ? -1 : it->second;
  }

  const Template& report_;
  Program& program_;
  Routine* routine_ = nullptr;  // the routine whose body is being parsed
  // How many with objects enclose the name being parsed; bind records it in each WithName.
  int withDepth_ = 0;
  bool loopVariable_ = false;  // a for loop's variable is a declared one, never a with-object's member
  int statementDepth_ = 0;
  std::vector<std::pair<std::string, Bound>> exceptionVariables_;  // E of the handlers being parsed, innermost last
  std::unordered_map<std::string, int> targets_;
};

void collectTargets(const Template& report, Program& program) {
  // targetOf maps a page, band or object's address to its target index; Report, Engine and data
  // sets have no key.
  auto add = [&](Target t, const void* key) {
    if (key) program.targetOf.emplace(key, static_cast<int>(program.targets.size()));
    program.targets.push_back(std::move(t));
  };
  add(Target{Target::Kind::Report, "Report", nullptr, nullptr, nullptr, 0}, nullptr);
  add(Target{Target::Kind::Engine, "Engine", nullptr, nullptr, nullptr, 0}, nullptr);
  // Order: Report, Engine, then each page followed by its bands, and each band by its objects,
  // which also keep their index within the band.
  for (const Page& page : report.pages) {
    add(Target{Target::Kind::Page, page.name, &page, nullptr, nullptr, 0}, &page);
    for (const Band& band : page.bands) {
      add(Target{Target::Kind::Band, band.name, &page, &band, nullptr, 0}, &band);
      for (std::size_t i = 0; i < band.objects.size(); ++i)
        add(Target{Target::Kind::Object, band.objects[i].name, &page, &band, &band.objects[i], i}, &band.objects[i]);
    }
  }
  // Data sets come from the template's list and from the bands; a name is added only when no
  // target already has it, ignoring case. Empty names are skipped, so duplicates are added once.
  std::vector<std::string> dataSets = report.datasets;
  for (const Page& page : report.pages)
    for (const Band& band : page.bands)
      if (!band.dataSetName.empty()) dataSets.push_back(band.dataSetName);
  for (const std::string& name : dataSets) {
    bool known = false;
    for (const Target& t : program.targets) known = known || equalsIgnoreCase(t.name, name);
    if (!known && !name.empty()) add(Target{Target::Kind::DataSet, name, nullptr, nullptr, nullptr, 0}, nullptr);
  }
}

}  // namespace

// The returned Program's targets point into `report`, so they stay valid only while the template
// lives.
CompileResult compileScript(std::string_view text, const Template& report, const CompileLimits& limits) {
  CompileResult result;
  auto program = std::make_unique<Program>();
  collectTargets(report, *program);
  // Only depth and length are taken from the compile limits; the parser adds itself as the name
  // scope.
  ParseLimits parse;
  parse.maxDepth = limits.maxDepth;
  parse.maxLength = limits.maxLength;
  try {
    ScriptParser(text, report, *program, parse).parseProgram();
  } catch (Failure& f) {
    // On failure the result carries only the error; its program stays empty.
    result.error = ParseError{f.column, std::move(f.message), f.line};
    return result;
  }
  // The names table is built only after a complete parse, from the final slots and routines.
  program->names_ = makeProgramNames(*program);
  result.program = std::move(program);
  return result;
}

}  // namespace ostrel::engine::script
