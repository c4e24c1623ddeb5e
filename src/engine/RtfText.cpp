#include "engine/RtfText.h"

#include "platform/Text.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace ostrel::engine {

namespace {

std::string decodeCodePage(const std::string& bytes, int codePage) {
  if (codePage == 65001) return isValidUtf8(bytes) ? bytes : std::string();
  if (codePage == 1251) return fromWindows1251(bytes);
  try {
    return toUtf8(bytes, "windows-" + std::to_string(codePage));
  } catch (const std::runtime_error&) {
    std::string out;  // a code page ICU does not know: read the bytes as Latin-1
    for (unsigned char c : bytes) appendUtf8(out, c);
    return out;
  }
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Groups whose content is not document text.
bool isHiddenDestination(std::string_view word) {
  static constexpr std::string_view kHidden[] = {
      "fonttbl", "colortbl", "stylesheet", "info", "pict", "object", "header", "headerl", "headerr",
      "headerf", "footer", "footerl", "footerr", "footerf", "footnote", "themedata", "colorschememapping",
      "datastore", "latentstyles", "listtable", "listoverridetable", "rsidtbl", "generator", "xmlnstbl",
      "mmathPr", "fldinst", "filetbl", "revtbl", "pgdsctbl", "nonshppict", "shppict", "bkmkstart", "bkmkend"};
  for (auto hidden : kHidden)
    if (word == hidden) return true;
  return false;
}

char32_t namedCharacter(std::string_view word) {
  if (word == "emdash") return 0x2014;
  if (word == "endash") return 0x2013;
  if (word == "bullet") return 0x2022;
  if (word == "lquote") return 0x2018;
  if (word == "rquote") return 0x2019;
  if (word == "ldblquote") return 0x201C;
  if (word == "rdblquote") return 0x201D;
  if (word == "emspace" || word == "enspace" || word == "qmspace") return ' ';
  return 0;
}

}  // namespace

std::string rtfToPlainText(std::string_view rtf) {
  struct State {
    bool hidden = false;
    long unicodeSkip = 1;  // \ucN: how many fallback characters follow each \uN
  };
  constexpr std::size_t kMaxDepth = 256;
  std::vector<State> stack;
  State state;
  std::size_t excessDepth = 0;  // groups beyond kMaxDepth are counted, not stacked
  int codePage = 1252;
  long fallbackToSkip = 0;
  std::string out, pending;  // pending: code page bytes not yet converted

  auto flush = [&] {
    if (!pending.empty()) out += decodeCodePage(pending, codePage);
    pending.clear();
  };
  auto byte = [&](char c) {
    if (state.hidden) return;
    if (fallbackToSkip > 0) {
      --fallbackToSkip;
      return;
    }
    pending += c;
  };
  auto character = [&](char32_t cp) {
    if (state.hidden) return;
    flush();
    appendUtf8(out, static_cast<char32_t>(cp));
  };

  for (std::size_t i = 0; i < rtf.size(); ++i) {
    const char c = rtf[i];
    if (c == '{') {
      if (stack.size() < kMaxDepth) stack.push_back(state);
      else ++excessDepth;
      fallbackToSkip = 0;
    } else if (c == '}') {
      if (excessDepth > 0) {
        --excessDepth;
      } else if (!stack.empty()) {
        state = stack.back();
        stack.pop_back();
      }
      fallbackToSkip = 0;
    } else if (c == '\r' || c == '\n') {
      // line breaks in the RTF source are not text
    } else if (c != '\\') {
      byte(c);
    } else if (i + 1 < rtf.size()) {
      const char d = rtf[++i];
      if (!isLetter(d)) {
        if (d == '\'' && i + 2 < rtf.size()) {
          const std::string hex(rtf.substr(i + 1, 2));
          i += 2;
          char* end = nullptr;
          const long value = std::strtol(hex.c_str(), &end, 16);
          if (end == hex.c_str() + 2) byte(static_cast<char>(value));
        } else if (d == '\\' || d == '{' || d == '}') {
          byte(d);
        } else if (d == '*') {
          state.hidden = true;  // an optional destination we do not know
        } else if (d == '~') {
          character(0xA0);
        } else if (d == '_') {
          character('-');
        } else if (d == '\r' || d == '\n') {
          character('\n');
        }
        continue;
      }
      std::size_t start = i;
      while (i < rtf.size() && isLetter(rtf[i]) && i - start < 32) ++i;
      const std::string_view word = rtf.substr(start, i - start);
      bool hasParameter = false;
      long parameter = 0;
      const bool negative = i < rtf.size() && rtf[i] == '-';
      if (negative) ++i;
      for (int digits = 0; i < rtf.size() && isDigit(rtf[i]) && digits < 10; ++i, ++digits) {
        parameter = parameter * 10 + (rtf[i] - '0');
        hasParameter = true;
      }
      if (negative) parameter = -parameter;
      if (!(i < rtf.size() && rtf[i] == ' ')) --i;  // a blank after a control word belongs to it

      if (word == "par" || word == "line" || word == "sect" || word == "page" || word == "row") {
        character('\n');
      } else if (word == "tab" || word == "cell") {
        character('\t');
      } else if (word == "u" && hasParameter) {
        character(static_cast<char32_t>(parameter < 0 ? parameter + 65536 : parameter));
        if (!state.hidden) fallbackToSkip = state.unicodeSkip;
      } else if (word == "uc" && hasParameter) {
        state.unicodeSkip = parameter < 0 ? 0 : parameter;
      } else if (word == "ansicpg" && hasParameter) {
        flush();
        codePage = static_cast<int>(parameter);
      } else if (word == "bin" && hasParameter && parameter > 0) {
        i += std::min<std::size_t>(static_cast<std::size_t>(parameter), rtf.size() - i - 1);
      } else if (isHiddenDestination(word)) {
        state.hidden = true;
      } else if (const char32_t named = namedCharacter(word)) {
        character(named);
      }
    }
  }
  flush();
  return out;
}

}  // namespace ostrel::engine
