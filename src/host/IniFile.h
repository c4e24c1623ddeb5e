// A read-only INI file as users of Windows programs know them: "[Section]" lines and
// "Key=Value" lines, names matched without regard to case, ';' and '#' comment lines, blanks
// around names and values trimmed, one pair of quotes around a value removed, UTF-8 with or
// without a byte-order mark. Where a section or key repeats, the first one counts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class IniFile {
 public:
  // Reads the text of an INI file.
  static IniFile parse(std::string_view text);
  // None when the file cannot be opened.
  static std::optional<IniFile> load(const std::filesystem::path& file);

  // The value of `key` in `section`, or `fallback` when either is missing.
  std::string readString(std::string_view section, std::string_view key, const std::string& fallback) const;

 private:
  struct Entry {
    std::string section;
    std::string key;
    std::string value;
  };
  std::vector<Entry> entries_;  // in file order
};

}  // namespace ostrel
