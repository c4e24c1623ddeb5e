/*
 * Helpers for the loader's property reading: name tests used to decide which properties are
 * ignored, collection of an element's event handlers through Props, a test for scripts that do
 * nothing, and joining of text lines. None keeps any state.
 */
#include "engine/TemplateProps.h"

#include "engine/TemplateNames.h"

namespace ostrel::engine {

bool startsWithIdentifier(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && sameIdentifier(text.substr(0, prefix.size()), prefix);
}

bool isIgnoredProperty(std::string_view name) {
  // Listed names are matched whole, so "Font.Charset" is ignored but "Font.Name" is not; after the
  // list, any name of "On" and a capital, such as "OnClick", also counts, while "Once" does not.
  for (auto ignored : names::kIgnoredProperties)
    if (sameIdentifier(ignored, name)) return true;
  // Other events (clicks in a preview, dialog forms) mean nothing to a built report.
  return name.size() > 2 && name[0] == 'O' && name[1] == 'n' && name[2] >= 'A' && name[2] <= 'Z';
}

// Each text call marks its event as read, so logUnknown never reports these seven; an absent event
// stays an empty string.
EventHandlers readEvents(Props& p) {
  EventHandlers e;
  e.beforePrint = p.text("OnBeforePrint");
  e.afterPrint = p.text("OnAfterPrint");
  e.afterData = p.text("OnAfterData");
  e.afterCalcHeight = p.text("OnAfterCalcHeight");
  e.masterDetail = p.text("OnMasterDetail");
  e.startReport = p.text("OnStartReport");
  e.stopReport = p.text("OnStopReport");
  return e;
}

bool isEmptyScript(std::string_view script) {
  std::string code;
  for (std::size_t i = 0; i < script.size(); ++i) {
    const char c = script[i];
    if (c == '{') {
      // An unclosed comment runs to the end of the script; otherwise i lands on the closing mark
      // and the loop's ++ steps past it.
      i = std::min(script.find('}', i), script.size());
    } else if (c == '(' && i + 1 < script.size() && script[i + 1] == '*') {
      const std::size_t end = script.find("*)", i + 2);
      i = end == std::string_view::npos ? script.size() : end + 1;
    } else if (c == '/' && i + 1 < script.size() && script[i + 1] == '/') {
      i = std::min(script.find('\n', i), script.size());
    } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      code += c;
    }
    // Stripped code longer than 16 characters cannot be "beginend." (9 characters), so the scan
    // stops early; for example "begin { x } end." strips to "beginend." and counts as empty.
    if (code.size() > 16) return false;
  }
  return code.empty() || sameIdentifier(code, "beginend.");
}

// No newline is added after the last line: {"a","b"} gives "a\nb", and an empty vector gives an
// empty string.
std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace ostrel::engine
