// Which family draws a font that a template names. Templates name Windows fonts; where the
// named font is not installed, a family with the same metrics draws it (Liberation for Arial,
// Carlito for Calibri ...), or else the nearest free family by average width from a table of
// substitutes that the operator may override. Measuring and drawing both reach fonts through
// PangoFontCache, which asks here, so the layout and every exporter use the same face.
// Process-wide and thread-safe; fonts and substitutes are set up at start, before builds.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::engine {

class ReportLog;
class StyleTable;

struct FontSubstitute {
  std::string name;  // as templates name it: "Tahoma"
  std::string use;   // the family that draws it while `name` is not installed

  bool operator==(const FontSubstitute&) const = default;
};

// How a name is drawn.
enum class FontRoute {
  Installed,         // a font of that family is installed: it draws itself
  MetricCompatible,  // a family with the same advance widths stands in
  Substituted,       // a family of near average width stands in: lines may wrap elsewhere
  Fallback,          // nothing known: whatever fontconfig picks
};

struct FontChoice {
  std::string name;    // as asked for
  std::string drawnAs; // the family that draws it
  FontRoute route = FontRoute::Fallback;
};

// The shipped tables, in order; a name found in both is metric-compatible.
const std::vector<FontSubstitute>& metricCompatibleFonts();
const std::vector<FontSubstitute>& shippedFontSubstitutes();

// The operator's substitutes, taking precedence over the shipped ones (and over the
// metric-compatible ones for the same name). Replaces any set before.
void setFontSubstitutes(std::vector<FontSubstitute> substitutes);

// Adds the font files of `folder` (and its subfolders) to the process's fonts, so templates
// naming their families print with them. False, with `error`, when the folder cannot be read.
bool addFontFolder(const std::filesystem::path& folder, std::string& error);

// How `name` is drawn now (names compare without regard to case).
FontChoice chooseFont(const std::string& name);

// The family the tables name for `name` (the operator's first), installed here or not; empty
// when they name none. For documents drawn elsewhere (HTML), as the reader's fallback.
std::string standInFamily(const std::string& name);

// The family Pango is given for a template's font name: the name itself where fontconfig
// already draws it with the chosen family (nothing changes), else the family that stands in.
std::string pangoFamilies(const std::string& name);

// Notes once in `log` every font of the build's styles drawn by a family of other widths:
// "Font Tahoma is drawn as DejaVu Sans Condensed".
void noteFontSubstitutes(const StyleTable& styles, ReportLog& log);

// The families of every installed font, sorted, each once.
std::vector<std::string> installedFontFamilies();

// Every name of the tables (the operator's included), each once, with how it is drawn now.
std::vector<FontChoice> fontTable();

// Counts changes of fonts and substitutes: fonts looked up under an older count are stale.
unsigned fontGeneration();

}  // namespace ostrel::engine
