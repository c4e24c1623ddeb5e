// The lexer and parser shared by expressions (Expression.cpp) and scripts (script/ScriptParser):
// one grammar, so a script's expressions mean what the same text means in a memo. Internal to
// the engine; the contract is Expression.h.
#pragma once

#include "engine/Expression.h"
#include "engine/Functions.h"
#include "platform/Codec.h"
#include "platform/Text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace ostrel::engine::parsing {

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline bool isNameStart(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Bytes of non-ASCII characters count as letters: designers name variables in Cyrillic.
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u >= 0x80;
}
inline bool isNameChar(char c) { return isNameStart(c) || isDigit(c); }
inline bool isBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

inline const char* const kKeywords[] = {"not", "div", "mod", "and", "shl", "shr", "or", "xor", "in", "true", "false", "null"};

inline bool isKeyword(std::string_view name) {
  for (const char* k : kKeywords)
    if (iequalsAscii(name, k)) return true;
  return false;
}

// Words that end an expression inside a script's statements, and may name nothing else.
inline const char* const kScriptKeywords[] = {
    "begin", "end", "if", "then", "else", "case", "of", "for", "to", "downto", "do", "while", "repeat",
    "until", "var", "const", "procedure", "function", "try", "except", "finally", "raise", "with",
    "program", "uses", "type", "array", "record", "forward", "nil", "on"};

inline bool isScriptKeyword(std::string_view name) {
  for (const char* k : kScriptKeywords)
    if (iequalsAscii(name, k)) return true;
  return false;
}

// Names the layout engine answers as system variables; never band names of an aggregate.
inline bool isSystemVariable(std::string_view name) {
  for (const char* s : {"Date", "Time", "Page", "Page#", "TotalPages", "TotalPages#", "Line", "Line#", "CopyName#"})
    if (iequalsAscii(name, s)) return true;
  return false;
}

enum class Tok {
  End, Number, Text, Name, QuotedName, LParen, RParen, LBracket, RBracket, Comma, Dot, DotDot,
  Plus, Minus, Star, Slash, Equal, NotEqual, Less, Greater, LessEqual, GreaterEqual,
  Assign, Colon, Semicolon,  // scripts only
};

struct Token {
  Tok kind = Tok::End;
  std::size_t offset = 0;  // in bytes
  std::size_t end = 0;
  std::string text;  // Text: the decoded text; Name, QuotedName: the name
  double number = 0;
};

struct Failure {
  int line;  // 0 outside scripts
  int column;
  std::string message;
};

using Node = std::unique_ptr<Expr>;

class Parser {
 public:
  // `script`: the source is a script's program; its expressions may hold members, indexes and
  // sets, and the script's own words end them.
  Parser(std::string_view src, const ParseLimits& limits, bool script = false)
      : src_(src), limits_(limits), script_(script) {}
  virtual ~Parser() = default;

  Node parse() {
    if (src_.size() > limits_.maxLength)
      failAt(1, "Expression is longer than " + std::to_string(limits_.maxLength) + " bytes");
    advance();
    if (tok_.kind == Tok::End) failAt(1, "Expression is empty");
    Node e = parseExpression();
    requireValue(*e);
    if (tok_.kind != Tok::End) fail(tok_.offset, "Unexpected " + describe(tok_));
    return e;
  }

 protected:
  [[noreturn]] void failAt(int column, std::string message) { throw Failure{script_ ? line_ : 0, column, std::move(message)}; }
  [[noreturn]] void fail(std::size_t offset, std::string message) { failAt(columnOf(offset), std::move(message)); }

  // Offsets mostly grow as parsing goes on, so counting resumes where it last stopped: a long
  // expression must not cost time quadratic in its length.
  int columnOf(std::size_t offset) {
    offset = std::min(offset, src_.size());
    if (offset < columnOffset_) {
      columnOffset_ = 0;
      column_ = 1;
      line_ = 1;
    }
    for (; columnOffset_ < offset; ++columnOffset_) {
      if (script_ && src_[columnOffset_] == '\n') {
        ++line_;
        column_ = 1;  // a script counts columns per line
      } else if ((static_cast<unsigned char>(src_[columnOffset_]) & 0xC0) != 0x80) {
        ++column_;
      }
    }
    return column_;
  }

  std::string describe(const Token& t) const {
    if (t.kind == Tok::End) return "end of expression";
    std::string_view s = src_.substr(t.offset, t.end - t.offset);
    if (s.size() <= 30) return "'" + std::string(s) + "'";
    std::size_t cut = 30;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;  // keep characters whole
    return "'" + std::string(s.substr(0, cut)) + "...'";
  }

  Node make(Expr::Kind kind, std::size_t offset) {
    auto e = std::make_unique<Expr>();
    e->kind = kind;
    e->column = columnOf(offset);
    return e;
  }

  // ---- lexer ----

  // Blanks, and in scripts comments: // to the line's end, { ... } and (* ... *).
  void skipBlanks() {
    while (pos_ < src_.size()) {
      if (isBlank(src_[pos_])) {
        ++pos_;
        continue;
      }
      if (!script_) return;
      const std::string_view rest = src_.substr(pos_);
      std::size_t end;
      if (rest.starts_with("//")) end = rest.find('\n');
      else if (rest.starts_with("{")) end = rest.find('}');
      else if (rest.starts_with("(*")) end = rest.find("*)", 2);
      else return;
      if (end == std::string_view::npos) {
        if (rest.starts_with("//")) {
          pos_ = src_.size();
          return;
        }
        fail(pos_, "Comment is not closed");
      }
      pos_ += end + (rest.starts_with("(*") ? 2 : 1);
    }
  }

  void advance() {
    skipBlanks();
    tok_ = Token{};
    tok_.offset = pos_;
    if (pos_ >= src_.size()) {
      tok_.end = pos_;
      return;
    }
    const char c = src_[pos_];
    const char next = pos_ + 1 < src_.size() ? src_[pos_ + 1] : '\0';
    if (isDigit(c) || (c == '$' && isHexDigit(next))) {
      lexNumber();
    } else if (c == '\'' || c == '#') {
      lexText();
    } else if (isNameStart(c)) {
      std::size_t p = pos_;
      while (p < src_.size() && isNameChar(src_[p])) ++p;
      // Page#, Line#: a '#' right after a name and not starting a character code.
      if (p < src_.size() && src_[p] == '#' && !(p + 1 < src_.size() && (isDigit(src_[p + 1]) || src_[p + 1] == '$'))) ++p;
      tok_.kind = Tok::Name;
      tok_.text = std::string(src_.substr(pos_, p - pos_));
      pos_ = p;
    } else if (c == '"') {
      const std::size_t close = src_.find('"', pos_ + 1);
      if (close == std::string_view::npos) fail(pos_, "Field name is not closed: missing '\"'");
      tok_.kind = Tok::QuotedName;
      tok_.text = std::string(src_.substr(pos_ + 1, close - pos_ - 1));
      pos_ = close + 1;
    } else {
      Tok kind;
      std::size_t length = 1;
      switch (c) {
        case '(': kind = Tok::LParen; break;
        case ')': kind = Tok::RParen; break;
        case '[': kind = Tok::LBracket; break;
        case ']': kind = Tok::RBracket; break;
        case ',': kind = Tok::Comma; break;
        case '+': kind = Tok::Plus; break;
        case '-': kind = Tok::Minus; break;
        case '*': kind = Tok::Star; break;
        case '/': kind = Tok::Slash; break;
        case '=': kind = Tok::Equal; break;
        case '.':
          kind = next == '.' ? Tok::DotDot : Tok::Dot;
          length = next == '.' ? 2 : 1;
          break;
        case '<':
          kind = next == '>' ? Tok::NotEqual : next == '=' ? Tok::LessEqual : Tok::Less;
          length = kind == Tok::Less ? 1 : 2;
          break;
        case '>':
          kind = next == '=' ? Tok::GreaterEqual : Tok::Greater;
          length = kind == Tok::Greater ? 1 : 2;
          break;
        case ':':
        case ';':
          if (!script_) fail(pos_, std::string("Unexpected character '") + c + "'");
          kind = c == ';' ? Tok::Semicolon : next == '=' ? Tok::Assign : Tok::Colon;
          length = kind == Tok::Assign ? 2 : 1;
          break;
        default: {
          const auto u = static_cast<unsigned char>(c);
          if (u < 0x7F) fail(pos_, std::string("Unexpected character '") + c + "'");
          fail(pos_, "Unexpected character #" + std::to_string(u));
        }
      }
      tok_.kind = kind;
      pos_ += length;
    }
    tok_.end = pos_;
  }

  void lexNumber() {
    const std::size_t start = pos_;
    tok_.kind = Tok::Number;
    if (src_[pos_] == '$') {
      ++pos_;
      std::size_t digitsStart = pos_;
      while (pos_ < src_.size() && isHexDigit(src_[pos_])) ++pos_;
      std::uint64_t v = 0;
      auto [ptr, ec] = std::from_chars(src_.data() + digitsStart, src_.data() + pos_, v, 16);
      if (ec != std::errc() || (pos_ < src_.size() && isNameChar(src_[pos_])))
        fail(start, "Invalid number '" + std::string(src_.substr(start, pos_ - start)) + "'");
      (void)ptr;
      tok_.number = static_cast<double>(static_cast<long long>(v));  // 16 digits wrap as Int64 does
      return;
    }
    while (pos_ < src_.size() && isDigit(src_[pos_])) ++pos_;
    if (pos_ + 1 < src_.size() && src_[pos_] == '.' && isDigit(src_[pos_ + 1])) {
      ++pos_;
      while (pos_ < src_.size() && isDigit(src_[pos_])) ++pos_;
    }
    if (pos_ < src_.size() && (src_[pos_] == 'e' || src_[pos_] == 'E')) {
      std::size_t p = pos_ + 1;
      if (p < src_.size() && (src_[p] == '+' || src_[p] == '-')) ++p;
      if (p < src_.size() && isDigit(src_[p])) {
        pos_ = p;
        while (pos_ < src_.size() && isDigit(src_[pos_])) ++pos_;
      }
    }
    while (pos_ < src_.size() && isNameChar(src_[pos_])) ++pos_;  // swallowed so the message shows it
    const std::string_view lexeme = src_.substr(start, pos_ - start);
    double v = 0;
    auto [ptr, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), v);
    if (ec == std::errc::result_out_of_range) fail(start, "Number is out of range: '" + std::string(lexeme) + "'");
    if (ec != std::errc() || ptr != lexeme.data() + lexeme.size())
      fail(start, "Invalid number '" + std::string(lexeme) + "'");
    tok_.number = v;
  }

  // One code of "#13" or "#$0D" at pos_ (on the '#').
  std::uint32_t lexCharCode() {
    const std::size_t start = pos_++;
    int base = 10;
    if (pos_ < src_.size() && src_[pos_] == '$') {
      base = 16;
      ++pos_;
    }
    const std::size_t digitsStart = pos_;
    while (pos_ < src_.size() && (base == 16 ? isHexDigit(src_[pos_]) : isDigit(src_[pos_]))) ++pos_;
    if (pos_ == digitsStart) fail(start, "Expected a character code after '#'");
    std::uint32_t v = 0;
    auto [ptr, ec] = std::from_chars(src_.data() + digitsStart, src_.data() + pos_, v, base);
    (void)ptr;
    if (ec != std::errc() || v > 0x10FFFF) fail(start, "Invalid character code '" + std::string(src_.substr(start, pos_ - start)) + "'");
    return v;
  }

  void lexText() {
    tok_.kind = Tok::Text;
    std::string out;
    while (true) {
      const std::size_t start = pos_;
      if (src_[pos_] == '\'') {
        ++pos_;
        while (true) {
          if (pos_ >= src_.size()) fail(start, "Text is not closed: missing \"'\"");
          if (src_[pos_] == '\'') {
            if (pos_ + 1 < src_.size() && src_[pos_ + 1] == '\'') {
              out += '\'';
              pos_ += 2;
              continue;
            }
            ++pos_;
            break;
          }
          out += src_[pos_++];
        }
      } else {
        std::uint32_t code = lexCharCode();
        if (code >= 0xD800 && code <= 0xDFFF) {
          // UTF-16 thinking: #$D83D#$DE00 is one character; a lone half is not.
          std::optional<std::uint32_t> low;
          if (code <= 0xDBFF && pos_ < src_.size() && src_[pos_] == '#') low = lexCharCode();
          if (!low || *low < 0xDC00 || *low > 0xDFFF)
            fail(start, "Invalid character code '" + std::string(src_.substr(start, pos_ - start)) + "'");
          code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
        }
        appendUtf8(out, static_cast<char32_t>(code));
      }
      // Pieces join when they follow each other, blanks between them allowed.
      std::size_t p = pos_;
      while (p < src_.size() && isBlank(src_[p])) ++p;
      if (p < src_.size() && (src_[p] == '\'' || src_[p] == '#')) {
        pos_ = p;
        continue;
      }
      break;
    }
    tok_.text = std::move(out);
  }

  // ---- parser ----

  struct DepthGuard {
    Parser& p;
    DepthGuard(Parser& parser, std::size_t offset) : p(parser) {
      if (++p.depth_ > p.limits_.maxDepth)
        p.fail(offset, "Expression is nested too deeply (more than " + std::to_string(p.limits_.maxDepth) + " levels)");
    }
    ~DepthGuard() { --p.depth_; }
  };

  void expect(Tok kind, const char* what) {
    if (tok_.kind != kind) fail(tok_.offset, std::string("Expected ") + what + " but found " + describe(tok_));
    advance();
  }

  void requireValue(const Expr& e) {
    if (script_ && e.kind == Expr::Kind::List) return;  // a set: [fsBold, fsItalic]
    if (e.kind == Expr::Kind::List || e.kind == Expr::Kind::Range)
      failAt(e.column, "A list in brackets may only follow 'in' or hold the arguments of Format");
  }

  bool isKeywordToken(const char* keyword) const { return tok_.kind == Tok::Name && iequalsAscii(tok_.text, keyword); }

  std::optional<BinaryOp> relationOp() const {
    switch (tok_.kind) {
      case Tok::Equal: return BinaryOp::Equal;
      case Tok::NotEqual: return BinaryOp::NotEqual;
      case Tok::Less: return BinaryOp::Less;
      case Tok::Greater: return BinaryOp::Greater;
      case Tok::LessEqual: return BinaryOp::LessEqual;
      case Tok::GreaterEqual: return BinaryOp::GreaterEqual;
      default: break;
    }
    if (isKeywordToken("in")) return BinaryOp::In;
    return std::nullopt;
  }

  std::optional<BinaryOp> addOp() const {
    if (tok_.kind == Tok::Plus) return BinaryOp::Add;
    if (tok_.kind == Tok::Minus) return BinaryOp::Subtract;
    if (isKeywordToken("or")) return BinaryOp::Or;
    if (isKeywordToken("xor")) return BinaryOp::Xor;
    return std::nullopt;
  }

  std::optional<BinaryOp> mulOp() const {
    if (tok_.kind == Tok::Star) return BinaryOp::Multiply;
    if (tok_.kind == Tok::Slash) return BinaryOp::Divide;
    if (isKeywordToken("div")) return BinaryOp::IntDivide;
    if (isKeywordToken("mod")) return BinaryOp::Modulo;
    if (isKeywordToken("and")) return BinaryOp::And;
    if (isKeywordToken("shl")) return BinaryOp::Shl;
    if (isKeywordToken("shr")) return BinaryOp::Shr;
    return std::nullopt;
  }

  // One precedence level: operands joined by the operators `opOf` recognises.
  template <typename OpOf, typename Next>
  Node parseLevel(OpOf opOf, Next next) {
    Node first = next();
    std::optional<BinaryOp> op = opOf();
    if (!op) return first;
    requireValue(*first);
    auto node = std::make_unique<Expr>();
    node->kind = Expr::Kind::Binary;
    node->column = first->column;
    node->operands.push_back(std::move(first));
    while (op) {
      node->ops.push_back({*op, columnOf(tok_.offset)});
      advance();
      Node operand = next();
      if (*op == BinaryOp::In && !script_) {
        if (operand->kind != Expr::Kind::List) failAt(operand->column, "'in' expects a list in brackets, as in x in [1, 2]");
      } else {
        requireValue(*operand);
      }
      node->operands.push_back(std::move(operand));
      op = opOf();
    }
    return node;
  }

  Node parseExpression() {
    DepthGuard guard(*this, tok_.offset);
    return parseLevel([this] { return relationOp(); }, [this] { return parseSimple(); });
  }
  Node parseSimple() {
    return parseLevel([this] { return addOp(); }, [this] { return parseTerm(); });
  }
  Node parseTerm() {
    return parseLevel([this] { return mulOp(); }, [this] { return parseFactor(); });
  }

  Node parseFactor() {
    std::optional<UnaryOp> op;
    if (isKeywordToken("not")) op = UnaryOp::Not;
    else if (tok_.kind == Tok::Minus) op = UnaryOp::Negate;
    else if (tok_.kind == Tok::Plus) op = UnaryOp::Plus;
    if (!op) return parsePrimary();
    DepthGuard guard(*this, tok_.offset);
    Node node = make(Expr::Kind::Unary, tok_.offset);
    node->unary = *op;
    advance();
    Node operand = parseFactor();
    requireValue(*operand);
    node->operands.push_back(std::move(operand));
    return node;
  }

  Node literal(std::size_t offset, Value v) {
    Node node = make(Expr::Kind::Literal, offset);
    node->literal = std::move(v);
    advance();
    return node;
  }

  Node parsePrimary() {
    const std::size_t offset = tok_.offset;
    switch (tok_.kind) {
      case Tok::Number: return literal(offset, Value(tok_.number));
      case Tok::Text: return literal(offset, Value(std::move(tok_.text)));
      case Tok::LParen: {
        advance();
        Node inner = parseExpression();
        requireValue(*inner);
        expect(Tok::RParen, "')'");
        return inner;
      }
      case Tok::LBracket: return parseList();
      case Tok::Less:
      case Tok::LessEqual:
      case Tok::NotEqual: return parseReference();
      case Tok::Name: break;
      default: fail(offset, "Expected a value but found " + describe(tok_));
    }
    if (isKeywordToken("true")) return literal(offset, Value(true));
    if (isKeywordToken("false")) return literal(offset, Value(false));
    if (isKeywordToken("null")) return literal(offset, Value());
    if (script_ && isKeywordToken("nil")) return postfix(literal(offset, Value()));
    if (isKeyword(tok_.text) || (script_ && isScriptKeyword(tok_.text)))
      fail(offset, "Expected a value but found " + describe(tok_));
    std::string name = std::move(tok_.text);
    advance();
    if (tok_.kind == Tok::LParen) return postfix(parseCall(std::move(name), offset));
    if (tok_.kind == Tok::Dot && !(script_ && peekIsName())) {
      advance();
      if (tok_.kind != Tok::QuotedName) fail(tok_.offset, "Expected a field name in double quotes after '.'");
      Node node = make(Expr::Kind::Field, offset);
      node->name = std::move(name);
      node->field = std::move(tok_.text);
      advance();
      return node;
    }
    Node node = make(Expr::Kind::Variable, offset);
    node->name = std::move(name);
    bareNames_.insert(node.get());
    if (limits_.names)
      if (std::optional<NameScope::Bound> b = limits_.names->bind(node->name, false)) {
        if (b->constant) {
          node->kind = Expr::Kind::Literal;
          node->literal = std::move(*b->constant);
        } else {
          node->binding = b->binding;
          node->index = b->index;
        }
      }
    if (!script_) return node;
    if (node->binding == Expr::Binding::None && node->kind == Expr::Kind::Variable && !isSystemVariable(node->name))
      unbound(*node);
    return postfix(std::move(node));
  }

  // A script's name that nothing declares: the script parser decides (an error, mostly).
  virtual void unbound(const Expr&) {}

  // The '.' is followed by a name, not a field in double quotes: a member in a script.
  bool peekIsName() {
    std::size_t p = pos_;
    while (p < src_.size() && isBlank(src_[p])) ++p;
    return p < src_.size() && isNameStart(src_[p]);
  }

  // Scripts: members, method calls and indexes after a value (Sender.Font.Color, List[i]).
  Node postfix(Node target) {
    if (!script_) return target;
    while (true) {
      if (tok_.kind == Tok::Dot && peekIsName()) {
        advance();
        Node member = make(Expr::Kind::Member, tok_.offset);
        member->name = std::move(tok_.text);
        advance();
        member->operands.push_back(std::move(target));
        if (tok_.kind == Tok::LParen) {
          member->call = true;
          advance();
          if (tok_.kind != Tok::RParen)
            while (true) {
              member->operands.push_back(parseExpression());
              if (tok_.kind != Tok::Comma) break;
              advance();
            }
          expect(Tok::RParen, "',' or ')'");
        }
        target = std::move(member);
      } else if (tok_.kind == Tok::LBracket) {
        Node index = make(Expr::Kind::Index, tok_.offset);
        advance();
        index->operands.push_back(std::move(target));
        while (true) {
          index->operands.push_back(parseExpression());
          if (tok_.kind != Tok::Comma) break;
          advance();
        }
        expect(Tok::RBracket, "',' or ']'");
        target = std::move(index);
      } else {
        return target;
      }
    }
  }

  Node parseList() {
    Node list = make(Expr::Kind::List, tok_.offset);
    advance();
    if (tok_.kind != Tok::RBracket) {
      while (true) {
        Node element = parseExpression();
        requireValue(*element);
        if (tok_.kind == Tok::DotDot) {
          Node range = make(Expr::Kind::Range, 0);
          range->column = element->column;
          advance();
          Node high = parseExpression();
          requireValue(*high);
          range->operands.push_back(std::move(element));
          range->operands.push_back(std::move(high));
          element = std::move(range);
        }
        list->operands.push_back(std::move(element));
        if (tok_.kind != Tok::Comma) break;
        advance();
      }
    }
    expect(Tok::RBracket, "',' or ']'");
    return list;
  }

  // The token is '<' (or '<=', '<>' glued to what follows): read up to the matching '>'.
  Node parseReference() {
    const std::size_t open = tok_.offset;
    std::size_t p = open + 1;
    while (p < src_.size() && src_[p] != '>') {
      if (src_[p] == '"') {
        const std::size_t close = src_.find('"', p + 1);
        if (close == std::string_view::npos) {
          p = src_.size();
          break;
        }
        p = close;
      }
      ++p;
    }
    if (p >= src_.size()) fail(open, "Missing '>' after '<'");
    const std::string_view content = trim(src_.substr(open + 1, p - open - 1));
    if (content.empty()) fail(open, "Empty reference '<>'");
    pos_ = p + 1;
    advance();

    const std::size_t dot = content.find(".\"");
    if (dot != std::string_view::npos && content.back() == '"' && content.size() >= dot + 3 &&
        content.find('"', dot + 2) == content.size() - 1) {
      const std::string_view dataSet = trim(content.substr(0, dot));
      if (dataSet.empty()) fail(open, "Missing data set name before '.'");
      Node node = make(Expr::Kind::Field, open);
      node->name = std::string(dataSet);
      node->field = std::string(content.substr(dot + 2, content.size() - dot - 3));
      return node;
    }
    if (content.find('"') != std::string_view::npos)
      fail(open, "Invalid reference <" + std::string(content) + ">: write <DataSet.\"Field\">");
    Node node = make(Expr::Kind::Variable, open);
    node->name = std::string(content);
    return node;
  }

  Node parseCall(std::string name, std::size_t offset) {
    advance();  // '('
    std::vector<Node> args;
    if (tok_.kind != Tok::RParen) {
      while (true) {
        args.push_back(parseExpression());
        if (tok_.kind != Tok::Comma) break;
        advance();
      }
    }
    expect(Tok::RParen, "',' or ')'");
    const int count = static_cast<int>(args.size());

    if (iequalsAscii(name, "IIF")) {
      if (count != 3) fail(offset, "IIF takes 3 arguments");
      Node node = make(Expr::Kind::Iif, offset);
      for (auto& a : args) {
        requireValue(*a);
        node->operands.push_back(std::move(a));
      }
      return node;
    }
    if (std::optional<AggregateKind> kind = aggregateKind(name, args)) return makeAggregate(*kind, name, offset, args);

    if (limits_.names)
      if (std::optional<NameScope::Bound> b = limits_.names->bind(name, true); b && !b->constant) {
        Node node = make(Expr::Kind::Call, offset);
        node->name = std::move(name);
        node->binding = b->binding;
        node->index = b->index;
        for (auto& a : args) node->operands.push_back(std::move(a));
        return node;
      }
    const FunctionInfo* f = findFunction(name);
    if (!f) fail(offset, "Unknown function '" + name + "'");
    if (count < f->minArgs || count > f->maxArgs) fail(offset, std::string(f->name) + " takes " + arity(*f));
    Node node = make(Expr::Kind::Call, offset);
    node->name = std::move(name);
    node->function = f;
    for (int i = 0; i < count; ++i) {
      Node& a = args[static_cast<std::size_t>(i)];
      if (f->listArgs && i == count - 1) {
        if (a->kind != Expr::Kind::List)
          failAt(a->column, std::string(f->name) + " takes its arguments as a list in brackets, as in Format('%d', [1])");
        for (const auto& element : a->operands) requireValue(*element);
      } else {
        requireValue(*a);
      }
      node->operands.push_back(std::move(a));
    }
    return node;
  }

  static std::string arity(const FunctionInfo& f) {
    auto args = [](int n) { return std::to_string(n) + (n == 1 ? " argument" : " arguments"); };
    if (f.maxArgs == 0) return "no arguments";
    if (f.minArgs == f.maxArgs) return args(f.maxArgs);
    if (f.maxArgs == f.minArgs + 1) return std::to_string(f.minArgs) + " or " + args(f.maxArgs);
    return std::to_string(f.minArgs) + " to " + args(f.maxArgs);
  }

  // MIN and MAX are also the two-number functions: they aggregate with one argument, or when the
  // second argument is a bare name that is not a system variable (a band).
  std::optional<AggregateKind> aggregateKind(std::string_view name, const std::vector<Node>& args) const {
    if (iequalsAscii(name, "SUM")) return AggregateKind::Sum;
    if (iequalsAscii(name, "AVG")) return AggregateKind::Avg;
    if (iequalsAscii(name, "COUNT")) return AggregateKind::Count;
    const bool min = iequalsAscii(name, "MIN");
    if (!min && !iequalsAscii(name, "MAX")) return std::nullopt;
    const bool aggregate = args.size() == 1 || (args.size() >= 2 && args.size() <= 3 && bareNames_.count(args[1].get()) &&
                                                !isSystemVariable(args[1]->name));
    if (!aggregate) return std::nullopt;
    return min ? AggregateKind::Min : AggregateKind::Max;
  }

  Node makeAggregate(AggregateKind kind, const std::string& name, std::size_t offset, std::vector<Node>& args) {
    const bool count = kind == AggregateKind::Count;
    const std::size_t first = count ? 0 : 1;  // index of the band argument
    if (args.size() < first || args.size() > first + 2)
      fail(offset, count ? "COUNT takes a band and flags: COUNT(Band[, Flags])"
                         : name + " takes an expression, a band and flags: " + name + "(Expr[, Band[, Flags]])");
    Node node = make(Expr::Kind::Aggregate, offset);
    node->name = name;
    node->aggregate = kind;
    if (!count) {
      requireValue(*args[0]);
      std::vector<const Expr*> inner;
      collectAggregates(*args[0], inner);
      if (!inner.empty()) failAt(inner.front()->column, "An aggregate cannot contain another aggregate");
      node->operands.push_back(std::move(args[0]));
    }
    if (args.size() > first) {
      const Expr& band = *args[first];
      if (band.kind == Expr::Kind::Variable && bareNames_.count(&band)) node->band = band.name;
      else if (band.kind == Expr::Kind::Literal && band.literal.isText()) node->band = band.literal.text();
      else failAt(band.column, "Expected the name of a data band");
    }
    if (args.size() > first + 1) {
      const Expr& flags = *args[first + 1];
      const bool ok = flags.kind == Expr::Kind::Literal && flags.literal.isNumber() && flags.literal.number() >= 0 &&
                      flags.literal.number() <= 3 && flags.literal.number() == static_cast<int>(flags.literal.number());
      if (!ok) failAt(flags.column, "Aggregate flags must be 0, 1, 2 or 3");
      node->flags = static_cast<int>(flags.literal.number());
    }
    return node;
  }

  std::string_view src_;
  ParseLimits limits_;
  std::size_t pos_ = 0;
  Token tok_;
  int depth_ = 0;
  std::size_t columnOffset_ = 0;  // columnOf's last offset and its column (and line, in a script)
  int column_ = 1;
  int line_ = 1;
  bool script_ = false;
  std::unordered_set<const Expr*> bareNames_;  // variables written without angle brackets
};

}  // namespace ostrel::engine::parsing
