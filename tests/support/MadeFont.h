// A font file of the test's own making: an installed DejaVu face copied under another family
// name with fontTools (Debian python3-fonttools), for tests of fonts folders. Tests that make
// one start with OSTREL_REQUIRE_FONTTOOLS(): skipped where fontTools is missing, failed in CI.
#pragma once

#include "support/Process.h"
#include "support/RequireTool.h"

#include <filesystem>
#include <string>

namespace ostrel::test {

// Debian's interpreter: fontTools is installed for it, not for interpreters of one's own.
inline const char* const kSystemPython = "/usr/bin/python3";

inline bool fontToolsInstalled() {
  return runCommand(std::string(kSystemPython) + " -c 'import fontTools; print(1)' 2>/dev/null") == "1\n";
}

// Writes folder/<family without blanks>.ttf (not into $XDG_DATA_HOME/fonts, which fontconfig
// reads by itself): DejaVu Sans with every name of its family (and
// its PostScript name, the family without blanks) replaced. Gives what went wrong, or "".
inline std::string makeRenamedFont(const std::filesystem::path& folder, const std::string& family) {
  std::string postscript;
  for (char c : family)
    if (c != ' ') postscript += c;
  const std::string source = runCommand("fc-match -f '%{file}' 'DejaVu Sans:style=Book'");
  const std::filesystem::path target = folder / (postscript + ".ttf");
  const std::string script =
      "import sys\n"
      "from fontTools.ttLib import TTFont\n"
      "font = TTFont(sys.argv[1])\n"
      "family, postscript = sys.argv[3], sys.argv[4]\n"
      "names = {1: family, 3: postscript, 4: family, 6: postscript, 16: family}\n"
      "for record in font['name'].names:\n"
      "    if record.nameID in names: record.string = names[record.nameID]\n"
      "font.save(sys.argv[2])\n";
  std::filesystem::create_directories(folder);
  const std::string out = runCommand(std::string(kSystemPython) + " -c \"" + script + "\" '" + source + "' '" +
                                     target.string() + "' '" + family + "' '" + postscript + "' 2>&1");
  if (!std::filesystem::exists(target)) return "no font made from " + source + ": " + out;
  return {};
}

}  // namespace ostrel::test

#define OSTREL_REQUIRE_FONTTOOLS()                                                        \
  if (!::ostrel::test::fontToolsInstalled()) {                                            \
    if (::ostrel::test::underCi()) FAIL() << "python3-fonttools is not installed (CI)";    \
    GTEST_SKIP() << "python3-fonttools is not installed";                                 \
  }
