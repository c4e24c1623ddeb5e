// The faces a PDF draws with are those the layout measured with: per family a template names,
// by pdffonts; to the hundredth of a point, by pdftotext's word boxes; and for a family that
// only a fonts folder holds.
#include "ExportFixture.h"
#include "engine/FontNames.h"
#include "engine/TextShaper.h"
#include "export/Formats.h"
#include "export/PdfExporter.h"
#include "support/DataFolder.h"
#include "support/MadeFont.h"
#include "support/RequireTool.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace ostrel::exports {
namespace {

using namespace engine;
namespace fs = std::filesystem;
using ostrel::test::runCommand;

constexpr double kPtPerPx = 72.0 / 96;

PreparedReport build(std::istream& in) {
  Report report;
  report.LoadFromStream(in);
  if (!report.PrepareReport()) throw std::runtime_error(report.lastError());
  return report.prepared();
}

PreparedReport buildFixture(const std::string& name) {
  std::ifstream in(std::string(OSTREL_FIXTURES) + "/templates/" + name, std::ios::binary);
  return build(in);
}

fs::path writePdf(const PreparedReport& report, const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
  exportPdf(report, out, {});
  return file;
}

// The fonts pdffonts lists, without their subset tags ("ABCDEF+").
std::set<std::string> pdfFonts(const fs::path& pdf) {
  std::istringstream fonts(runCommand("pdffonts " + test::quoted(pdf)));
  std::string line;
  std::getline(fonts, line), std::getline(fonts, line);
  std::set<std::string> names;
  while (std::getline(fonts, line)) {
    const std::string name = line.substr(0, line.find(' '));
    names.insert(name.size() > 7 && name[6] == '+' ? name.substr(7) : name);
  }
  return names;
}

// The face a text was measured with, by the family its style names.
std::string measuredFace(const PreparedText& text) {
  PooledShaper shaper = borrowTextShaper();
  const GlyphRun& run = shaper->shape(text.lines.at(0).text, text.style().font);
  return run.faces.at(0)->postscriptName;
}

TEST(FontChoice, ThePdfEmbedsTheFaceEachNamedFamilyWasMeasuredWith) {
  OSTREL_REQUIRE_TOOL("pdffonts");
  setFontSubstitutes({});
  ostrel::test::DataFolder folder("ostrel-fonts");
  const PreparedReport report = buildFixture("font-families.fr3");
  const std::map<std::string, std::string> expected = {
      {"Arial", "LiberationSans"},
      {"Times New Roman", "LiberationSerif"},
      {"Courier New", "LiberationMono"},
      {"Calibri", "Carlito"},
      {"Cambria", "Caladea-Regular"},
      {"Tahoma", "DejaVuSansCondensed"},
      {"Tahoma bold", "DejaVuSansCondensed-Bold"},
      {"Verdana", "DejaVuSans"},
      {"Segoe UI", "DejaVuSansCondensed"},
      {"MS Sans Serif", "LiberationSans"},
  };
  std::set<std::string> measured;
  std::size_t named = 0;
  for (const PreparedItem& item : report.pages.at(0).items) {
    const auto* text = std::get_if<PreparedText>(&item);
    if (!text || text->lines.empty()) continue;
    const FontSpec& font = text->style().font;
    measured.insert(measuredFace(*text));
    const auto it = expected.find(font.family + (font.bold ? " bold" : ""));
    if (it == expected.end()) continue;
    ++named;
    EXPECT_EQ(measuredFace(*text), it->second) << font.family;
  }
  EXPECT_EQ(named, expected.size());
  EXPECT_EQ(pdfFonts(writePdf(report, folder.path() / "families.pdf")), measured);
}

// HTML is drawn on the reader's machine: each font is named first, then what stands in for it.
TEST(FontChoice, HtmlNamesTheStandInAfterEachFont) {
  setFontSubstitutes({{"Segoe UI", "Liberation Sans"}});
  std::ostringstream html;
  findFormat("html")->write(buildFixture("font-families.fr3"), html, {});
  setFontSubstitutes({});
  for (const char* family : {
           R"("Arial","Liberation Sans",sans-serif)",
           R"("Times New Roman","Liberation Serif",serif)",
           R"("Courier New","Liberation Mono",monospace)",
           R"("Calibri","Carlito",sans-serif)",
           R"("Tahoma","DejaVu Sans Condensed",sans-serif)",
           R"("Segoe UI","Liberation Sans",sans-serif)",
           R"("Quillwort Serif",sans-serif)",
       })
    EXPECT_NE(html.str().find(std::string("font-family:") + family), std::string::npos) << family;
}

// pdftotext's word boxes: {text, xMin, xMax} in points, in reading order.
struct Word {
  std::string text;
  double left = 0, right = 0;
};
std::vector<Word> pdfWords(const fs::path& pdf) {
  const std::string html = runCommand("pdftotext -bbox " + test::quoted(pdf) + " -");
  const std::regex word(R"re(<word xMin="([0-9.]+)" yMin="[0-9.]+" xMax="([0-9.]+)" yMax="[0-9.]+">([^<]*)</word>)re");
  std::vector<Word> out;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator(); ++it)
    out.push_back(Word{(*it)[3], std::stod((*it)[1]), std::stod((*it)[2])});
  return out;
}

// Carlito stands in for Calibri with Calibri's widths: the layout's widths must also be the
// PDF's, or lines that fit in the layout run past their boxes on paper.
TEST(FontChoice, CarlitoWordsSitInThePdfWhereTheLayoutMeasuredThem) {
  OSTREL_REQUIRE_TOOL("pdftotext");
  setFontSubstitutes({});
  ostrel::test::DataFolder folder("ostrel-fonts");
  std::istringstream in(
      R"(<TfrxReport><TfrxReportPage Name="P" PaperWidth="210" PaperHeight="297"><TfrxReportTitle Name="T" Top="0" Height="40" Width="700">)"
      R"(<TfrxMemoView Name="M" Left="20" Width="700" Height="40" Font.Name="Calibri" Font.Height="-21" )"
      R"(Text="Wavy AVATAR office; Tea, Yoke and 1234,50 To Vase"/>)"
      R"(</TfrxReportTitle></TfrxReportPage></TfrxReport>)");
  const PreparedReport report = build(in);
  const PreparedText* text = nullptr;
  for (const PreparedItem& item : report.pages.at(0).items)
    if (const auto* t = std::get_if<PreparedText>(&item)) text = t;
  ASSERT_TRUE(text);
  ASSERT_EQ(text->lines.size(), 1u);
  const TextLine& line = text->lines[0];
  ASSERT_EQ(measuredFace(*text), "Carlito");

  const std::vector<Word> words = pdfWords(writePdf(report, folder.path() / "carlito.pdf"));
  ASSERT_EQ(words.size(), 9u);
  PooledShaper shaper = borrowTextShaper();
  const double lineLeft = (text->rect.x + line.x) * kPtPerPx;
  std::size_t at = 0;
  for (const Word& w : words) {
    SCOPED_TRACE(w.text);
    at = line.text.find(w.text, at);
    ASSERT_NE(at, std::string::npos);
    // Where the layout puts the word: after the line's text before it, kerning included. (Its
    // right edge pdftotext takes from the font's own advance of the last glyph, not from the
    // layout's, so only starts are compared.)
    const double start = shaper->width(line.text.substr(0, at), text->style().font) * kPtPerPx;
    EXPECT_NEAR(w.left - lineLeft, start, 0.02);
    at += w.text.size();
  }
  EXPECT_GT(words.back().left - lineLeft, 250) << "positions far along the line, where differences add up";
}

// A family that only the operator's fonts folder holds draws as itself once the folder is added.
TEST(FontChoice, AFontsFolderFamilyIsPickedUpByItsName) {
  OSTREL_REQUIRE_TOOL("pdffonts");
  OSTREL_REQUIRE_FONTTOOLS();
  setFontSubstitutes({});
  ostrel::test::DataFolder folder("ostrel-fonts");
  ASSERT_EQ(ostrel::test::makeRenamedFont(folder.path() / "typefaces", "Quillwort Sans"), "");
  EXPECT_EQ(chooseFont("Quillwort Sans").route, FontRoute::Fallback);

  std::string error;
  ASSERT_TRUE(addFontFolder(folder.path() / "typefaces", error)) << error;
  EXPECT_EQ(chooseFont("Quillwort Sans").route, FontRoute::Installed);
  const std::vector<std::string> families = installedFontFamilies();
  EXPECT_TRUE(std::binary_search(families.begin(), families.end(), "Quillwort Sans"));

  std::istringstream in(
      R"(<TfrxReport><TfrxReportPage Name="P"><TfrxReportTitle Name="T" Top="0" Height="20" Width="700">)"
      R"(<TfrxMemoView Name="M" Width="700" Height="20" Font.Name="Quillwort Sans" Text="Drawn with the operator's own font"/>)"
      R"(</TfrxReportTitle></TfrxReportPage></TfrxReport>)");
  Report report;
  report.LoadFromStream(in);
  ASSERT_TRUE(report.PrepareReport()) << report.lastError();
  for (const std::string& line : report.log().lines()) EXPECT_EQ(line.find("Font "), std::string::npos) << line;
  EXPECT_EQ(pdfFonts(writePdf(report.prepared(), folder.path() / "own.pdf")), std::set<std::string>{"QuillwortSans"});

  EXPECT_TRUE(addFontFolder(folder.path() / "typefaces", error)) << "again: nothing more to add";
  EXPECT_EQ(chooseFont("Quillwort Sans").route, FontRoute::Installed);
  EXPECT_FALSE(addFontFolder(folder.path() / "missing", error));
  EXPECT_NE(error.find("missing"), std::string::npos);
}

// ostrel-render: --fonts DIR for the operator's fonts by hand; substituted fonts noted on
// standard error.
TEST(FontChoice, RenderToolTakesAFontsFolderAndNotesSubstitutes) {
  OSTREL_REQUIRE_TOOL("pdffonts");
  OSTREL_REQUIRE_FONTTOOLS();
  ostrel::test::DataFolder folder("ostrel-fonts");
  ASSERT_EQ(ostrel::test::makeRenamedFont(folder.path() / "typefaces", "Hollyfern Sans"), "");
  fs::create_directories(folder.path() / "data");
  const fs::path templ = folder.path() / "fonts.fr3";
  std::ofstream(templ) << R"(<TfrxReport><TfrxReportPage Name="P"><TfrxReportTitle Name="T" Top="0" Height="40" Width="700">)"
                          R"(<TfrxMemoView Name="A" Width="700" Height="20" Font.Name="Hollyfern Sans" Text="Own font"/>)"
                          R"(<TfrxMemoView Name="B" Top="20" Width="700" Height="20" Font.Name="Tahoma" Text="Stand-in"/>)"
                          R"(</TfrxReportTitle></TfrxReportPage></TfrxReport>)";
  const auto render = [&](const std::string& options, const fs::path& pdf) {
    return runCommand(std::string(OSTREL_RENDER_EXE) + " " + test::quoted(templ) + " " + test::quoted(folder.path() / "data") +
                      " " + test::quoted(pdf) + options + " 2>&1");
  };
  const fs::path own = folder.path() / "own.pdf", without = folder.path() / "without.pdf";
  const std::string withFonts = render(" --fonts " + test::quoted(folder.path() / "typefaces"), own);
  EXPECT_NE(withFonts.find("report: Font Tahoma is drawn as DejaVu Sans Condensed\n"), std::string::npos) << withFonts;
  EXPECT_EQ(withFonts.find("Font Hollyfern Sans"), std::string::npos) << withFonts;
  EXPECT_EQ(pdfFonts(own), (std::set<std::string>{"HollyfernSans", "DejaVuSansCondensed"}));

  const std::string plain = render("", without);
  EXPECT_NE(plain.find("report: Font Hollyfern Sans is drawn as "), std::string::npos) << plain;
  EXPECT_EQ(pdfFonts(without).count("HollyfernSans"), 0u);

  EXPECT_NE(render(" --fonts " + test::quoted(folder.path() / "nowhere"), folder.path() / "x.pdf").find("nowhere"),
            std::string::npos);
}

}  // namespace
}  // namespace ostrel::exports
