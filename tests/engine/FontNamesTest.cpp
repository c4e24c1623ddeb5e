#include "engine/FontNames.h"
#include "engine/Report.h"
#include "engine/TextShaper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace ostrel::engine {
namespace {

FontSpec fontOf(const std::string& family, bool bold = false) {
  FontSpec f;
  f.family = family;
  f.bold = bold;
  return f;
}

// The face a shaper of the pool measures (and the PDF writer draws) a family's text with.
std::string measuredFace(const std::string& family, bool bold = false) {
  PooledShaper shaper = borrowTextShaper();
  return shaper->shape("Quarterly", fontOf(family, bold)).faces.at(0)->postscriptName;
}

// Each Windows family templates name: how it is drawn, and the face that measures it.
TEST(FontNames, EachNamedFamilyIsMeasuredWithItsChosenFace) {
  setFontSubstitutes({});
  const struct {
    const char* name;
    FontRoute route;
    const char* drawnAs;
    const char* face;
  } cases[] = {
      {"Arial", FontRoute::MetricCompatible, "Liberation Sans", "LiberationSans"},
      {"Times New Roman", FontRoute::MetricCompatible, "Liberation Serif", "LiberationSerif"},
      {"Courier New", FontRoute::MetricCompatible, "Liberation Mono", "LiberationMono"},
      {"Calibri", FontRoute::MetricCompatible, "Carlito", "Carlito"},
      {"cambria", FontRoute::MetricCompatible, "Caladea", "Caladea-Regular"},
      {"Tahoma", FontRoute::Substituted, "DejaVu Sans Condensed", "DejaVuSansCondensed"},
      {"Verdana", FontRoute::Substituted, "DejaVu Sans", "DejaVuSans"},
      {"Segoe UI", FontRoute::Substituted, "DejaVu Sans Condensed", "DejaVuSansCondensed"},
      {"MS Sans Serif", FontRoute::Substituted, "Liberation Sans", "LiberationSans"},
      {"Liberation Serif", FontRoute::Installed, "Liberation Serif", "LiberationSerif"},
      {"DejaVu Sans Condensed", FontRoute::Installed, "DejaVu Sans Condensed", "DejaVuSansCondensed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FontChoice choice = chooseFont(c.name);
    EXPECT_EQ(choice.route, c.route);
    EXPECT_EQ(choice.drawnAs, c.drawnAs);
    EXPECT_EQ(measuredFace(c.name), c.face);
  }
  EXPECT_EQ(measuredFace("Tahoma", true), "DejaVuSansCondensed-Bold") << "the substitute's own bold";
}

// The operator's table wins over the shipped one, and shapers lent before the change do not
// keep measuring with the old face.
TEST(FontNames, TheOperatorsSubstitutesReplaceTheShippedOnes) {
  setFontSubstitutes({});
  EXPECT_EQ(measuredFace("Tahoma"), "DejaVuSansCondensed");
  setFontSubstitutes({{"TAHOMA", "Liberation Serif"}, {"Calibri", "DejaVu Serif"}, {"Verdana", "No Such Family"}});
  EXPECT_EQ(chooseFont("Tahoma").route, FontRoute::Substituted);
  EXPECT_EQ(measuredFace("Tahoma"), "LiberationSerif");
  EXPECT_EQ(chooseFont("Calibri").route, FontRoute::Substituted) << "no longer the metric twin";
  EXPECT_EQ(measuredFace("Calibri"), "DejaVuSerif");
  EXPECT_EQ(chooseFont("Verdana").route, FontRoute::Fallback) << "a substitute that is not installed stands in for nothing";

  const std::vector<FontChoice> table = fontTable();
  const auto row = std::find_if(table.begin(), table.end(), [](const FontChoice& c) { return c.name == "TAHOMA"; });
  ASSERT_NE(row, table.end());
  EXPECT_EQ(row->drawnAs, "Liberation Serif");
  EXPECT_EQ(std::count_if(table.begin(), table.end(), [](const FontChoice& c) { return c.name == "Tahoma"; }), 0)
      << "each name once";

  setFontSubstitutes({});
  EXPECT_EQ(measuredFace("Tahoma"), "DejaVuSansCondensed");
  EXPECT_EQ(measuredFace("Calibri"), "Carlito");
}

// A build notes each font drawn with other widths once, however many texts use it; metric
// twins draw as designed and are not noted.
TEST(FontNames, ABuildNotesEachSubstitutedFontOnce) {
  setFontSubstitutes({});
  std::ifstream in(std::string(OSTREL_FIXTURES) + "/templates/font-families.fr3", std::ios::binary);
  Report report;
  report.LoadFromStream(in);
  ASSERT_TRUE(report.PrepareReport()) << report.lastError();
  std::vector<std::string> notes;
  for (const std::string& line : report.log().lines())
    if (line.rfind("Font ", 0) == 0) notes.push_back(line);
  std::sort(notes.begin(), notes.end());
  const std::string fallback = chooseFont("Quillwort Serif").drawnAs;
  ASSERT_FALSE(fallback.empty());
  const std::vector<std::string> families = installedFontFamilies();
  EXPECT_TRUE(std::binary_search(families.begin(), families.end(), fallback));
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "Font MS Sans Serif is drawn as Liberation Sans",
                       "Font Quillwort Serif is drawn as " + fallback,
                       "Font Segoe UI is drawn as DejaVu Sans Condensed",
                       "Font Tahoma is drawn as DejaVu Sans Condensed",
                       "Font Verdana is drawn as DejaVu Sans",
                   }));
}

}  // namespace
}  // namespace ostrel::engine
