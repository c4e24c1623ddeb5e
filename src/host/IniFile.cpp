#include "host/IniFile.h"

#include "platform/Text.h"

#include <fstream>
#include <sstream>

namespace ostrel {
namespace {

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

}  // namespace

// Grammar, one line at a time:
//   line    = blank | comment | section | pair | other
//   comment = (";" | "#") any
//   section = "[" name "]" any     (text after "]" is ignored)
//   pair    = key "=" value        (the first "=" splits; an empty key is ignored)
// Other lines, and pairs before the first section, are ignored.
IniFile IniFile::parse(std::string_view text) {
  IniFile ini;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::string section;
  bool inSection = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      if (close == std::string_view::npos) continue;
      section = trim(line.substr(1, close - 1));
      inSection = true;
      continue;
    }
    const std::size_t eq = line.find('=');
    if (!inSection || eq == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, eq));
    if (key.empty()) continue;
    ini.entries_.push_back({section, std::string(key), std::string(unquote(trim(line.substr(eq + 1))))});
  }
  return ini;
}

std::optional<IniFile> IniFile::load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return parse(text.str());
}

std::string IniFile::readString(std::string_view section, std::string_view key, const std::string& fallback) const {
  for (const Entry& e : entries_)
    if (equalsIgnoreCase(e.section, section) && equalsIgnoreCase(e.key, key)) return e.value;
  return fallback;
}

}  // namespace ostrel
