#include "engine/TemplateLoader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace ostrel::engine {
namespace {

using Lines = std::vector<std::string>;

std::string fixturePath(const std::string& name) { return std::string(OSTREL_FIXTURES) + "/templates/" + name; }

std::string readFixture(const std::string& name) {
  std::ifstream in(fixturePath(name), std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), {}};
}

Template loadFixture(const std::string& name, ReportLog& log) {
  std::ifstream in(fixturePath(name), std::ios::binary);
  EXPECT_TRUE(in) << name;
  return loadTemplate(in, log);
}

const Band& bandNamed(const Template& report, std::string_view name) {
  for (const auto& page : report.pages)
    for (const auto& band : page.bands)
      if (band.name == name) return band;
  throw std::runtime_error("no band " + std::string(name));
}

const Object& objectNamed(const Template& report, std::string_view name) {
  for (const auto& page : report.pages)
    for (const auto& band : page.bands)
      for (const auto& object : band.objects)
        if (object.name == name) return object;
  throw std::runtime_error("no object " + std::string(name));
}

// A template made of `body` inside a report element.
std::string report(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<TfrxReport>" + body + "</TfrxReport>";
}

TEST(TemplateLoader, MinimalReport) {
  ReportLog log;
  const Template r = loadFixture("minimal.fr3", log);
  EXPECT_EQ(log.lines(), Lines{});
  EXPECT_EQ(r.name, "Minimal");
  EXPECT_FALSE(r.doublePass);
  EXPECT_EQ(r.scriptText, "begin\n\nend.");
  EXPECT_FALSE(r.hasScript);
  EXPECT_EQ(r.datasets, Lines{"fDataSet"});
  EXPECT_TRUE(r.variables.empty());
  ASSERT_EQ(r.pages.size(), 1u);
  const Page& page = r.pages[0];
  EXPECT_EQ(page.name, "Page1");
  EXPECT_EQ(page.paperWidth, 210);
  EXPECT_EQ(page.bottomMargin, 10);
  EXPECT_FALSE(page.subreportOnly);
  ASSERT_EQ(page.bands.size(), 2u);
  EXPECT_EQ(page.bands[0].kind, BandKind::ReportTitle);
  EXPECT_DOUBLE_EQ(page.bands[0].top, 18.89765);
  EXPECT_DOUBLE_EQ(page.bands[0].width, 718.1107);
  EXPECT_EQ(page.bands[1].kind, BandKind::MasterData);
  EXPECT_EQ(page.bands[1].dataSetName, "fDataSet");

  const Object& memo1 = page.bands[0].objects.at(0);
  EXPECT_EQ(memo1.kind, ObjectKind::Memo);
  EXPECT_EQ(memo1.className, "TfrxMemoView");
  EXPECT_DOUBLE_EQ(memo1.height, 18.89765);
  EXPECT_EQ(memo1.font, (Font{"Arial", 9.75, 0, kBlack}));  // Height -13 px
  ASSERT_NE(memo1.memo(), nullptr);
  const MemoView& m = *memo1.memo();
  EXPECT_EQ(m.lines, Lines{"Hello"});
  // Defaults of a text object.
  EXPECT_TRUE(m.allowExpressions && m.wordWrap && m.clipped);
  EXPECT_EQ(m.openDelimiter + m.closeDelimiter, "[]");
  EXPECT_EQ(m.gapX, 2);
  EXPECT_EQ(m.gapY, 1);
  EXPECT_EQ(m.lineSpacing, 2);
  EXPECT_EQ(m.hAlign, HAlign::Left);
  EXPECT_EQ(m.stretchMode, StretchMode::DontStretch);
  EXPECT_EQ(m.displayFormat.kind, DisplayKind::Text);
  EXPECT_TRUE(m.highlights.empty());
  EXPECT_EQ(memo1.fill.backColor, Color::none());
  EXPECT_EQ(memo1.frame.sides, 0u);
  EXPECT_EQ(memo1.shiftMode, ShiftMode::Always);

  const MemoView& m2 = *page.bands[1].objects.at(0).memo();
  EXPECT_EQ(m2.dataSetName, "fDataSet");
  EXPECT_EQ(m2.dataField, "NAME");
  EXPECT_TRUE(m2.lines.empty());
}

TEST(TemplateLoader, EveryBandKindInDesignOrder) {
  ReportLog log;
  const Template r = loadFixture("bands.fr3", log);
  EXPECT_EQ(log.lines(), Lines{});
  const Page& page = r.pages.at(0);
  EXPECT_EQ(page.paperWidth, 297);
  EXPECT_EQ(page.paperHeight, 210);
  EXPECT_EQ(page.orientation, Orientation::Landscape);
  EXPECT_EQ(page.leftMargin, 15);
  EXPECT_EQ(page.rightMargin, 5.5);
  EXPECT_EQ(page.topMargin, 7);
  EXPECT_EQ(page.columns, 2);
  EXPECT_EQ(page.columnWidth, 138.5);
  EXPECT_EQ(page.columnPositions, (std::vector<double>{0, 138.5}));
  EXPECT_FALSE(page.titleBeforeHeader);
  EXPECT_TRUE(page.printOnPreviousPage);
  EXPECT_EQ(page.frame.sides, FrameSide::All);
  EXPECT_EQ(page.fill.backColor, kWhite);

  // The file lists them out of order; the model keeps them by Top.
  struct Expected {
    const char* name;
    BandKind kind;
  } expected[] = {
      {"ReportTitle1", BandKind::ReportTitle},   {"PageHeader1", BandKind::PageHeader},
      {"ColumnHeader1", BandKind::ColumnHeader}, {"Header1", BandKind::Header},
      {"GroupHeader1", BandKind::GroupHeader},   {"MasterData1", BandKind::MasterData},
      {"Child1", BandKind::Child},               {"DetailData1", BandKind::DetailData},
      {"SubdetailData1", BandKind::SubdetailData}, {"DataBand41", BandKind::DataBand4},
      {"DataBand51", BandKind::DataBand5},       {"DataBand61", BandKind::DataBand6},
      {"GroupFooter1", BandKind::GroupFooter},   {"Footer1", BandKind::Footer},
      {"ColumnFooter1", BandKind::ColumnFooter}, {"ReportSummary1", BandKind::ReportSummary},
      {"Overlay1", BandKind::Overlay},           {"PageFooter1", BandKind::PageFooter},
  };
  ASSERT_EQ(page.bands.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(page.bands[i].name, expected[i].name) << i;
    EXPECT_EQ(page.bands[i].kind, expected[i].kind) << i;
    EXPECT_EQ(bandClassName(page.bands[i].kind), "Tfrx" + std::string(expected[i].name).substr(0, std::strlen(expected[i].name) - 1))
        << i;
  }

  struct Flag {
    const char* band;
    bool Band::*flag;
    bool value;
  } flags[] = {
      {"MasterData1", &Band::footerAfterEach, true},  {"MasterData1", &Band::stretched, true},
      {"MasterData1", &Band::allowSplit, true},       {"MasterData1", &Band::keepFooter, true},
      {"MasterData1", &Band::keepHeader, true},       {"MasterData1", &Band::keepTogether, true},
      {"MasterData1", &Band::printIfDetailEmpty, true}, {"Child1", &Band::keepChild, true},
      {"Child1", &Band::printChildIfInvisible, true}, {"GroupHeader1", &Band::startNewPage, true},
      {"GroupHeader1", &Band::reprintOnNewPage, true}, {"Header1", &Band::keepWithData, true},
      {"PageHeader1", &Band::printOnFirstPage, false}, {"PageFooter1", &Band::printOnFirstPage, false},
      {"PageFooter1", &Band::printOnLastPage, false}, {"DataBand61", &Band::visible, false},
      {"Overlay1", &Band::printOnTop, true},
      // defaults
      {"ReportTitle1", &Band::printOnFirstPage, true}, {"ReportTitle1", &Band::visible, true},
      {"ReportTitle1", &Band::stretched, false},       {"DetailData1", &Band::allowSplit, false},
  };
  for (const auto& f : flags) EXPECT_EQ(bandNamed(r, f.band).*f.flag, f.value) << f.band;

  const Band& master = bandNamed(r, "MasterData1");
  EXPECT_EQ(master.dataSetName, "fDataSet");
  EXPECT_EQ(master.filter, "<fDataSet.\"AMOUNT\"> > 0");
  EXPECT_EQ(master.columns, 3);
  EXPECT_EQ(master.columnWidth, 200);
  EXPECT_EQ(master.columnGap, 10);
  EXPECT_EQ(master.child, "Child1");
  EXPECT_EQ(master.width, 718.1);
  EXPECT_EQ(bandNamed(r, "GroupHeader1").condition, "fDataSet.\"CITY\"");
  EXPECT_EQ(bandNamed(r, "DataBand41").rowCount, 3);
  EXPECT_EQ(bandNamed(r, "DetailData1").dataSetName, "DSet_LINES");
  EXPECT_TRUE(isDataBand(BandKind::DataBand6));
  EXPECT_FALSE(isDataBand(BandKind::Header));
}

TEST(TemplateLoader, BandsOfEqualTopKeepFileOrder) {
  ReportLog log;
  const Template r = loadTemplate(report(R"(<TfrxReportPage Name="P"><TfrxMasterData Name="B" Top="10"/>)"
                                       R"(<TfrxMasterData Name="A" Top="10"/><TfrxPageHeader Name="H" Top="0"/>)"
                                       "</TfrxReportPage>"),
                                log);
  const auto& bands = r.pages.at(0).bands;
  ASSERT_EQ(bands.size(), 3u);
  EXPECT_EQ(bands[0].name + bands[1].name + bands[2].name, "HBA");
}

// ---------------------------------------------------------------------------------------------
// objects.fr3: one object of every kind and the property forms the designer writes

class TemplateObjects : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ReportLog log;
    report_ = new Template(loadFixture("objects.fr3", log));
    log_ = new Lines(log.lines());
  }
  static void TearDownTestSuite() {
    delete report_;
    delete log_;
  }
  static const Template& r() { return *report_; }
  static const Object& object(std::string_view name) { return objectNamed(*report_, name); }
  static const MemoView& memo(std::string_view name) {
    const MemoView* m = object(name).memo();
    if (!m) throw std::runtime_error("not a memo: " + std::string(name));
    return *m;
  }

  static Template* report_;
  static Lines* log_;
};
Template* TemplateObjects::report_ = nullptr;
Lines* TemplateObjects::log_ = nullptr;

TEST_F(TemplateObjects, ReportLevel) {
  EXPECT_EQ(r().name, "Every object");
  EXPECT_TRUE(r().doublePass);
  EXPECT_TRUE(r().hasScript);
  EXPECT_EQ(r().scriptText.substr(0, 25), "procedure Memo1OnBeforePr");
  // The events name the script's procedures; the script runs them at build time.
  EXPECT_EQ(object("MemoFull").events.beforePrint, "Memo1OnBeforePrint");
  for (const Band& band : r().pages[0].bands)
    if (band.name == "MasterData1") {
      EXPECT_EQ(band.events.beforePrint, "MasterData1OnBeforePrint");
    }
  EXPECT_EQ(r().datasets, (Lines{"fDataSet", "DSet_LINES"}));
  ASSERT_EQ(r().variables.size(), 2u);  // the category " Totals" is left out
  EXPECT_EQ(r().variables[0].name, "Title");
  EXPECT_EQ(r().variables[0].expression, "'Invoice'");
  EXPECT_EQ(r().variables[1].name, "Limit");
  EXPECT_EQ(r().variables[1].expression, "100");
  ASSERT_EQ(r().pages.size(), 2u);  // data and dialog pages are not report pages
  EXPECT_FALSE(r().pages[0].subreportOnly);
  EXPECT_TRUE(r().pages[1].subreportOnly);
  EXPECT_EQ(r().findPage("subpage"), &r().pages[1]);
  EXPECT_EQ(r().findPage("Nope"), nullptr);
}

TEST_F(TemplateObjects, LogNamesEverythingSkipped) {
  EXPECT_EQ(*log_, (Lines{
                       "Skipped dialog page DialogPage1: a server shows no dialogs",
                       "Skipped unknown element TfrxFooView in Page1",
                       "Skipped object Stray1 outside any band in Page1",
                       "Skipped element TfrxMemoView nested in MemoHighlights",
                       "Unreadable value \"#FF0000\" of property Font.Color of MemoOdd; default used",
                       "Unreadable value \"haMiddle\" of property HAlign of MemoOdd; default used",
                       "Skipped unknown property Foo of MemoOdd",
                       "Skipped unknown property Width.Extra of MemoOdd",
                       "Skipped unreadable picture data of PictureBad: not hexadecimal",
                       "Skipped unknown property GapX of Rich1",
                       "Skipped element TfrxCrossCell nested in Cross1",
                       "Skipped unknown element FooElement in MasterData1",
                   }));
}

TEST_F(TemplateObjects, KindsInFileOrder) {
  struct Expected {
    const char* name;
    ObjectKind kind;
    const char* className;
  } expected[] = {
      {"MemoFull", ObjectKind::Memo, "TfrxMemoView"},          {"MemoDefaults", ObjectKind::Memo, "TfrxMemoView"},
      {"MemoSize", ObjectKind::Memo, "TfrxMemoView"},          {"MemoUtf8W", ObjectKind::Memo, "TfrxMemoView"},
      {"MemoUtf8", ObjectKind::Memo, "TfrxMemoView"},          {"MemoOldText", ObjectKind::Memo, "TfrxMemoView"},
      {"SysMemo1", ObjectKind::SysMemo, "TfrxSysMemoView"},    {"MemoHighlights", ObjectKind::Memo, "TfrxMemoView"},
      {"MemoOdd", ObjectKind::Memo, "TfrxMemoView"},           {"PictureBmp", ObjectKind::Picture, "TfrxPictureView"},
      {"PicturePng", ObjectKind::Picture, "TfrxPictureView"},  {"PictureField", ObjectKind::Picture, "TfrxPictureView"},
      {"PictureBad", ObjectKind::Picture, "TfrxPictureView"},  {"Line1", ObjectKind::Line, "TfrxLineView"},
      {"Line2", ObjectKind::Line, "TfrxLineView"},             {"Shape1", ObjectKind::Shape, "TfrxShapeView"},
      {"Subreport1", ObjectKind::Subreport, "TfrxSubreport"},  {"CheckBox1", ObjectKind::CheckBox, "TfrxCheckBoxView"},
      {"BarCode1", ObjectKind::BarCode, "TfrxBarCodeView"},    {"QR1", ObjectKind::BarCode, "TfrxBarcode2DView"},
      {"Rich1", ObjectKind::Rich, "TfrxRichView"},             {"Cross1", ObjectKind::CrossTab, "TfrxCrossView"},
  };
  const auto& objects = bandNamed(r(), "MasterData1").objects;
  ASSERT_EQ(objects.size(), std::size(expected));
  for (std::size_t i = 0; i < objects.size(); ++i) {
    EXPECT_EQ(objects[i].name, expected[i].name);
    EXPECT_EQ(objects[i].kind, expected[i].kind) << expected[i].name;
    EXPECT_EQ(objects[i].className, expected[i].className) << expected[i].name;
  }
  const Object& cross = object("Cross1");
  EXPECT_EQ(cross.top, 330);
  EXPECT_EQ(cross.width, 300);
  EXPECT_EQ(cross.frame.sides, FrameSide::All);
  // Filled by the script: its levels counted, its fields named where the template names them.
  ASSERT_NE(cross.crossTab(), nullptr);
  EXPECT_TRUE(cross.crossTab()->fedByScript);
  EXPECT_EQ(cross.crossTab()->rowFields, (Lines{"", ""}));
  EXPECT_EQ(cross.crossTab()->cellFields, (Lines{"AMOUNT"}));
  EXPECT_TRUE(cross.crossTab()->columnFields.empty());
  // The row total memos, one per level: the grand total's label, a subtotal hidden.
  const std::vector<CrossTotal>& totals = cross.crossTab()->rowTotals;
  ASSERT_EQ(totals.size(), 2u);
  EXPECT_EQ(totals[0].label, "All regions");
  EXPECT_TRUE(totals[0].visible);
  EXPECT_EQ(totals[1].label, "Region total");
  EXPECT_FALSE(totals[1].visible);
  EXPECT_TRUE(cross.crossTab()->columnTotals.empty());
}

TEST_F(TemplateObjects, MemoProperties) {
  const Object& o = object("MemoFull");
  const MemoView& m = memo("MemoFull");
  EXPECT_EQ(m.lines, (Lines{"Line 1", "Line 2", "Line 3"}));
  EXPECT_EQ(m.hAlign, HAlign::Block);
  EXPECT_EQ(m.vAlign, VAlign::Center);
  EXPECT_FALSE(m.wordWrap);
  EXPECT_TRUE(m.autoWidth);
  EXPECT_FALSE(m.clipped);
  EXPECT_EQ(m.stretchMode, StretchMode::MaxHeight);
  EXPECT_EQ(m.displayFormat.kind, DisplayKind::Numeric);
  EXPECT_EQ(m.displayFormat.formatStr, "%2.2n");
  EXPECT_EQ(m.displayFormat.decimalSeparator, ",");
  EXPECT_EQ(m.displayFormat.thousandSeparator, " ");
  EXPECT_TRUE(m.hideZeros && m.suppressRepeated && m.underlines && m.allowHtmlTags);
  EXPECT_FALSE(m.allowExpressions);
  EXPECT_EQ(m.openDelimiter, "<%");
  EXPECT_EQ(m.closeDelimiter, "%>");
  EXPECT_EQ(m.gapX, 3);
  EXPECT_EQ(m.gapY, 4);
  EXPECT_EQ(m.lineSpacing, 0);
  EXPECT_EQ(m.charSpacing, 1.5);
  EXPECT_EQ(m.paragraphGap, 6);
  EXPECT_EQ(m.rotation, 90);
  EXPECT_EQ(m.processAt, ProcessAt::GroupFinished);
  EXPECT_EQ(m.groupLevel, 1);

  EXPECT_EQ(o.shiftMode, ShiftMode::WhenOverlapped);
  EXPECT_EQ(o.align, ObjectAlign::Width);
  EXPECT_EQ(o.url, "http://example.com/a?b=1&c=2");
  EXPECT_FALSE(o.visible);
  EXPECT_FALSE(o.printable);
  EXPECT_EQ(o.font, (Font{"Times New Roman", 12, FontStyle::Bold | FontStyle::Italic, Color::rgb(255, 0, 0)}));
  EXPECT_EQ(o.frame.sides, FrameSide::Left | FrameSide::Top);
  const FrameLine dash{2, Color::rgb(0, 0, 255), LineStyle::Dash};
  EXPECT_EQ(o.frame.line, dash);
  EXPECT_EQ(o.frame.left, dash);
  EXPECT_EQ(o.frame.top, dash);
  EXPECT_EQ(o.frame.bottom, (FrameLine{3, Color::rgb(255, 0, 0), LineStyle::Double}));
  EXPECT_TRUE(o.frame.dropShadow);
  EXPECT_EQ(o.frame.shadowWidth, 3);
  EXPECT_EQ(o.frame.shadowColor, Color::rgb(128, 128, 128));
  EXPECT_EQ(o.fill.type, FillType::Gradient);
  EXPECT_EQ(o.fill.startColor, Color::rgb(255, 255, 0));
  EXPECT_EQ(o.fill.endColor, Color::rgb(0, 255, 255));
  EXPECT_EQ(o.fill.gradientStyle, GradientStyle::Vertical);

  ASSERT_EQ(m.highlights.size(), 1u);  // the single Highlight.* form
  const Highlight& h = m.highlights[0];
  EXPECT_EQ(h.condition, "Value < 0");
  EXPECT_EQ(h.font, (Font{"Arial", 9.75, FontStyle::Bold, Color::rgb(255, 0, 0)}));
  EXPECT_TRUE(h.applyFont);
  EXPECT_TRUE(h.applyFill);
  EXPECT_EQ(h.fill.backColor, Color::rgb(255, 255, 0));
  EXPECT_FALSE(h.applyFrame);
}

TEST_F(TemplateObjects, PropertyForms) {
  // Decimal commas, "none" colour, a highlight without condition.
  const Object& defaults = object("MemoDefaults");
  EXPECT_EQ(defaults.left, 18.9);
  EXPECT_EQ(defaults.top, 0.5);
  EXPECT_EQ(defaults.fill.backColor, Color::none());
  EXPECT_EQ(defaults.font, Font{});
  EXPECT_TRUE(memo("MemoDefaults").highlights.empty());
  // Font.Size in points, a style mask, a system colour.
  const Object& sized = object("MemoSize");
  EXPECT_EQ(sized.font.size, 12);
  EXPECT_EQ(sized.font.style, FontStyle::Bold | FontStyle::Underline);
  EXPECT_EQ(sized.fill.backColor, kWhite);
  EXPECT_EQ(sized.frame.sides, FrameSide::All);
  // Text sources.
  struct Text {
    const char* memo;
    Lines lines;
  } texts[] = {
      {"MemoUtf8W", {"Привет, мир"}},
      {"MemoUtf8", {"Привет"}},
      {"MemoOldText", {"old", "style"}},
      {"SysMemo1", {"[Page#] of [TotalPages#]"}},
  };
  for (const auto& t : texts) EXPECT_EQ(memo(t.memo).lines, t.lines) << t.memo;
  // Unreadable values fell back to the defaults.
  EXPECT_EQ(memo("MemoOdd").hAlign, HAlign::Left);
  EXPECT_EQ(object("MemoOdd").font.color, kBlack);
}

TEST_F(TemplateObjects, HighlightElements) {
  const Object& o = object("MemoHighlights");
  const auto& highlights = memo("MemoHighlights").highlights;
  ASSERT_EQ(highlights.size(), 2u);
  EXPECT_EQ(highlights[0].condition, "Value > 100");
  EXPECT_EQ(highlights[0].font.color, Color::rgb(0, 128, 0));
  EXPECT_EQ(highlights[0].font.name, o.font.name);  // the rest of the font is the memo's
  EXPECT_TRUE(highlights[0].applyFont && highlights[0].applyFill && highlights[0].applyFrame);
  EXPECT_EQ(highlights[0].fill.backColor, Color::rgb(192, 192, 192));
  EXPECT_EQ(highlights[0].frame.sides, FrameSide::All);
  EXPECT_EQ(highlights[0].frame.line.width, 2);  // from the memo's frame
  EXPECT_TRUE(highlights[0].visible);
  EXPECT_EQ(highlights[1].condition, "Value = 0");
  EXPECT_FALSE(highlights[1].visible);
  EXPECT_FALSE(highlights[1].applyFont);
  EXPECT_FALSE(highlights[1].applyFill);
  EXPECT_EQ(highlights[1].font.color, Color::rgb(0, 0, 255));
}

TEST_F(TemplateObjects, Pictures) {
  const PictureView& bmp = *object("PictureBmp").picture();
  EXPECT_EQ(bmp.image.format, ImageFormat::Bmp);
  EXPECT_EQ(bmp.image.bytes.size(), 58u);
  EXPECT_EQ(bmp.image.bytes.substr(0, 2), "BM");
  EXPECT_FALSE(bmp.stretched);
  EXPECT_FALSE(bmp.keepAspectRatio);
  EXPECT_TRUE(bmp.center && bmp.autoSize && bmp.transparent);

  const PictureView& png = *object("PicturePng").picture();  // its hex carries a line break
  EXPECT_EQ(png.image.format, ImageFormat::Png);
  EXPECT_EQ(png.image.bytes.size(), 69u);
  EXPECT_EQ(png.image.bytes.substr(1, 3), "PNG");
  EXPECT_TRUE(png.stretched && png.keepAspectRatio);

  const PictureView& field = *object("PictureField").picture();
  EXPECT_EQ(field.dataSetName, "fDataSet");
  EXPECT_EQ(field.dataField, "PHOTO");
  EXPECT_EQ(field.fileLink, "[fDataSet.\"FILE\"]");
  EXPECT_EQ(field.image.format, ImageFormat::None);
  EXPECT_EQ(object("PictureBad").picture()->image.format, ImageFormat::None);
}

TEST_F(TemplateObjects, OtherKinds) {
  const Object& line1 = object("Line1");
  EXPECT_EQ(line1.width, 200);
  EXPECT_EQ(line1.height, 0);
  EXPECT_EQ(line1.frame.line, (FrameLine{0.5, Color::rgb(0, 0, 128), LineStyle::Dot}));
  const LineView& l1 = *line1.line();
  EXPECT_TRUE(l1.arrowEnd && l1.arrowSolid);
  EXPECT_FALSE(l1.arrowStart || l1.diagonal);
  EXPECT_EQ(l1.arrowLength, 10);
  EXPECT_EQ(l1.arrowWidth, 4);
  EXPECT_TRUE(object("Line2").line()->diagonal && object("Line2").line()->arrowStart);

  const Object& shape = object("Shape1");
  EXPECT_EQ(shape.shape()->shape, ShapeKind::RoundRectangle);
  EXPECT_EQ(shape.shape()->curve, 5);
  EXPECT_EQ(shape.fill.backColor, Color::rgb(0, 255, 0));
  EXPECT_EQ(shape.fill.style, BrushStyle::DiagCross);
  EXPECT_EQ(shape.fill.foreColor, Color::rgb(128, 0, 0));

  EXPECT_EQ(object("Subreport1").subreport()->page, "SubPage");
  EXPECT_TRUE(object("Subreport1").subreport()->printOnParent);

  const CheckBoxView& check = *object("CheckBox1").checkBox();
  EXPECT_FALSE(check.checked);
  EXPECT_EQ(check.checkStyle, CheckStyle::Check);
  EXPECT_EQ(check.dataSetName + "." + check.dataField, "fDataSet.PAID");

  const BarCodeView& bar = *object("BarCode1").barCode();
  EXPECT_EQ(bar.barType, "bcCode128");
  EXPECT_EQ(bar.expression, "<fDataSet.\"CODE\">");
  EXPECT_EQ(bar.text, "12345678");
  EXPECT_FALSE(bar.showText);
  EXPECT_TRUE(bar.calcCheckSum);
  EXPECT_EQ(bar.rotation, 90);
  EXPECT_EQ(bar.zoom, 1.5);
  EXPECT_EQ(object("QR1").barCode()->barType, "bcCodeQR");
  EXPECT_EQ(object("QR1").barCode()->text, "hello");

  const RichView& rich = *object("Rich1").rich();
  EXPECT_EQ(rich.rtf.substr(0, 6), "{\\rtf1");
  EXPECT_EQ(rich.lines, (Lines{"Привет", "World —"}));
}

// ---------------------------------------------------------------------------------------------
// Encodings

TEST(TemplateLoader, Windows1251File) {
  ReportLog log;
  const Template r = loadFixture("cp1251.fr3", log);
  EXPECT_EQ(log.lines(), Lines{});
  EXPECT_EQ(r.name, "Счёт");
  EXPECT_EQ(r.pages.at(0).name, "Страница1");
  EXPECT_EQ(objectNamed(r, "Memo1").memo()->lines, Lines{"Итого: [Сумма] руб."});
  EXPECT_EQ(objectNamed(r, "Memo2").memo()->lines, Lines{"Да"});  // Memo.UTF8 bytes read as 1251 letters
}

std::string utf16le(std::u16string_view text) {
  std::string out("\xFF\xFE");
  for (char16_t c : text) out += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  return out;
}

TEST(TemplateLoader, Encodings) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* name;  // the report name read back
    Lines log;
  } cases[] = {
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF<TfrxReport ReportOptions.Name=\"Отчёт\"/>", "Отчёт", {}},
      {"UTF-16 with a byte-order mark", utf16le(u"<?xml version=\"1.0\" encoding=\"utf-16\"?><TfrxReport ReportOptions.Name=\"Отчёт\"/>"),
       "Отчёт", {}},
      {"KOI8-R declared", "<?xml version='1.0' encoding='KOI8-R'?><TfrxReport ReportOptions.Name=\"\xF0\xD2\xC9\xD7\xC5\xD4\"/>",
       "Привет", {}},
      {"Windows-1251 bytes declared as UTF-8", "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport ReportOptions.Name=\"\xCF\xF0\xE8\xE2\xE5\xF2\"/>",
       "Привет", {"The template is not valid UTF-8; read as windows-1251"}},
      {"character references", "<TfrxReport ReportOptions.Name=\"&#1055;&#x440;&#13;&#10;&lt;&amp;&quot;\"/>", "Пр\r\n<&\"", {}},
  };
  for (const auto& c : cases) {
    ReportLog log;
    EXPECT_EQ(loadTemplate(c.bytes, log).name, c.name) << c.what;
    EXPECT_EQ(log.lines(), c.log) << c.what;
  }
}

TEST(TemplateLoader, RawLineBreakInAnAttributeIsABlank) {
  ReportLog log;
  const Template r = loadTemplate(report("<TfrxReportPage><TfrxReportTitle><TfrxMemoView Text=\"a\r\nb&#13;&#10;c\"/>"
                                       "</TfrxReportTitle></TfrxReportPage>"),
                                log);
  EXPECT_EQ(r.pages.at(0).bands.at(0).objects.at(0).memo()->lines, (Lines{"a b", "c"}));
}

// ---------------------------------------------------------------------------------------------
// Errors and hostile input

TEST(TemplateLoader, BrokenFilesFailWithTheirPlace) {
  struct Case {
    std::string what;
    std::string bytes;
    std::string message;
    int line, column;
  } cases[] = {
      {"not-xml.fr3", readFixture("not-xml.fr3"), "Not a report template: the file holds no XML element", 0, 0},
      {"wrong-root.fr3", readFixture("wrong-root.fr3"), "Not a report template: the root element is <html>", 2, 1},
      {"truncated.fr3", readFixture("truncated.fr3"),  // the place where the open value starts
       "Malformed template at line 5, column 40: Error parsing element attribute", 5, 40},
      {"empty", "", "Not a report template: the file is empty", 0, 0},
      {"blanks", " \r\n\t", "Not a report template: the file is empty", 0, 0},
      {"mismatched end tag", "<TfrxReport>\n  <TfrxReportPage>\n  </TfrxPage>\n</TfrxReport>",
       "Malformed template at line 3, column 5: Start-end tags mismatch", 3, 5},
      {"unknown encoding", "<?xml version=\"1.0\" encoding=\"x-martian\"?><TfrxReport/>",
       "Not a report template: unsupported encoding \"x-martian\"", 0, 0},
  };
  for (const auto& c : cases) {
    ReportLog log;
    try {
      loadTemplate(c.bytes, log);
      ADD_FAILURE() << c.what << " loaded";
    } catch (const TemplateError& e) {
      EXPECT_EQ(e.what(), c.message) << c.what;
      EXPECT_EQ(e.line(), c.line) << c.what;
      EXPECT_EQ(e.column(), c.column) << c.what;
    }
  }
}

TEST(TemplateLoader, NestingDepthIsLimited) {
  auto nested = [](int levels) {
    std::string open, close;
    for (int i = 0; i < levels; ++i) open += "<a>", close += "</a>";
    return "<TfrxReport>" + open + close + "</TfrxReport>";
  };
  ReportLog log;
  EXPECT_NO_THROW(loadTemplate(nested(kMaxTemplateDepth - 1), log));
  EXPECT_EQ(log.lines(), Lines{"Skipped unknown element a in TfrxReport"});
  try {
    loadTemplate(nested(kMaxTemplateDepth), log);
    ADD_FAILURE() << "loaded";
  } catch (const TemplateError& e) {
    EXPECT_STREQ(e.what(), "Malformed template at line 1, column 202: elements nested deeper than 64 levels");
  }
  // Far deeper than any stack would take in a recursive reader.
  EXPECT_THROW(loadTemplate(nested(200000), log), TemplateError);
}

TEST(TemplateLoader, AbsurdSizesRefuseTheTemplateNamingTheObject) {
  const auto page = [](const std::string& attributes, const std::string& inside = "") {
    return report("<TfrxReportPage Name=\"Page1\" " + attributes + ">" + inside + "</TfrxReportPage>");
  };
  const auto band = [&](const std::string& attributes) {
    return page("", "<TfrxMasterData Name=\"Data1\" Height=\"20\" " + attributes + "/>");
  };
  const auto memo = [&](const std::string& attributes) {
    return page("", "<TfrxMasterData Name=\"Data1\" Height=\"20\"><TfrxMemoView Name=\"Memo1\" " + attributes +
                        "/></TfrxMasterData>");
  };
  const struct {
    std::string bytes, message;
  } cases[] = {
      {page("PaperWidth=\"1000000000\""), "PaperWidth=\"1000000000\" of Page1 is beyond 5080 mm"},
      {page("PaperHeight=\"8000\""), "PaperHeight=\"8000\" of Page1 is beyond 5080 mm"},
      {page("LeftMargin=\"-1e300\""), "LeftMargin=\"-1e300\" of Page1 is beyond 5080 mm"},
      {page("Columns=\"1000000000\""), "Columns=\"1000000000\" of Page1 is beyond 1000 columns"},
      {band("Width=\"1e9\""), "Width=\"1e9\" of Data1 is beyond 100000 pixels"},
      {band("Columns=\"5000\""), "Columns=\"5000\" of Data1 is beyond 1000 columns"},
      {memo("Top=\"-200000\""), "Top=\"-200000\" of Memo1 is beyond 100000 pixels"},
      {memo("Font.Size=\"7000\""), "Font.Size=\"7000\" of Memo1 is beyond 1000 points"},
      {memo("Font.Height=\"-2000\""), "Font.Height=\"-2000\" of Memo1 is beyond 1000 points"},
      {memo("Frame.Width=\"1e8\""), "Frame.Width=\"1e8\" of Memo1 is beyond 100000 pixels"},
  };
  for (const auto& c : cases) {
    ReportLog log;
    try {
      loadTemplate(c.bytes, log);
      ADD_FAILURE() << c.message << ": loaded";
    } catch (const TemplateError& e) {
      EXPECT_EQ(e.what(), "Not a usable report template: " + c.message);
    }
  }
  // The largest sizes allowed still load.
  ReportLog log;
  EXPECT_NO_THROW(loadTemplate(page("PaperWidth=\"5080\" PaperHeight=\"5080\"", "<TfrxMasterData Name=\"D\" "
                                    "Width=\"100000\"><TfrxMemoView Name=\"M\" Font.Size=\"1000\"/></TfrxMasterData>"),
                               log));
}

// Entities a DOCTYPE declares are never expanded nor fetched: a billion laughs stays a few
// bytes, and an outside file stays unread.
TEST(TemplateLoader, DeclaredEntitiesAreNeitherExpandedNorFetched) {
  std::string laughs = "<!ENTITY l0 \"ha\">";
  for (int i = 1; i <= 9; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  const std::string bytes = "<?xml version=\"1.0\"?>\n<!DOCTYPE TfrxReport [" + laughs +
                            "<!ENTITY outside SYSTEM \"file:///etc/hostname\">]>\n<TfrxReport><TfrxReportPage Name=\"P\">"
                            "<TfrxMasterData Name=\"D\" Height=\"20\"><TfrxMemoView Name=\"M\" Text=\"&l9;|&outside;\"/>"
                            "</TfrxMasterData></TfrxReportPage></TfrxReport>";
  ReportLog log;
  const Template r = loadTemplate(bytes, log);
  EXPECT_EQ(objectNamed(r, "M").memo()->lines, Lines{"&l9;|&outside;"});
}

TEST(TemplateLoader, UnknownThingsAreLoggedOnceEach) {
  ReportLog log;
  const Template r = loadTemplate(
      report("<Datasets><item DataSet=\"x\"/><thing/></Datasets>"
             "<Variables><item Name=\"V\" Value=\"1\" Kind=\"2\"/></Variables>"
             "<Gadget/>"
             "<TfrxReportPage Name=\"P1\" Bar=\"1\" Orientation=\"poDiagonal\" PaperWidth=\"-5\" LeftMargin=\"wide\">"
             "<TfrxMasterData Name=\"M1\" Qux=\"\" RowCount=\"2.5\">"
             "<TfrxSubreport Name=\"S1\" Page=\"Missing\"/></TfrxMasterData></TfrxReportPage>"),
      log);
  EXPECT_EQ(r.variables.size(), 1u);
  EXPECT_EQ(r.pages.at(0).orientation, Orientation::Portrait);
  EXPECT_EQ(r.pages.at(0).paperWidth, 210);
  EXPECT_EQ(r.pages.at(0).leftMargin, 10);
  EXPECT_EQ(r.pages.at(0).bands.at(0).rowCount, 0);
  EXPECT_EQ(log.lines(), (Lines{
                             "Skipped a Datasets item without DataSetName",
                             "Skipped unknown element thing in Datasets",
                             "Skipped unknown property Kind of a Variables item",
                             "Skipped unknown element Gadget in TfrxReport",
                             "Unreadable value \"-5\" of property PaperWidth of P1; default used",
                             "Unreadable value \"poDiagonal\" of property Orientation of P1; default used",
                             "Unreadable value \"wide\" of property LeftMargin of P1; default used",
                             "Skipped unknown property Bar of P1",
                             "Unreadable value \"2.5\" of property RowCount of M1; default used",
                             "Skipped unknown property Qux of M1",
                             "Subreport S1 names no page \"Missing\"",
                         }));
}

// Every byte of a valid template replaced, and the template cut at every byte: each load ends
// in a model or a TemplateError, never in a crash or another exception.
TEST(TemplateLoader, CorruptEveryByte) {
  const std::string valid = readFixture("minimal.fr3");
  ASSERT_FALSE(valid.empty());
  const char replacements[] = {'<', '>', '"', '&', '/', '\0', '\xFF', '\xD0', 'x', '-'};
  int loaded = 0, failed = 0;
  auto attempt = [&](const std::string& bytes) {
    ReportLog log;
    try {
      loadTemplate(bytes, log);
      ++loaded;
    } catch (const TemplateError&) {
      ++failed;
    }
  };
  for (std::size_t i = 0; i < valid.size(); ++i) {
    for (char c : replacements) {
      std::string bytes = valid;
      bytes[i] = c;
      attempt(bytes);
    }
    attempt(valid.substr(0, i));
  }
  EXPECT_GT(loaded, 0);
  EXPECT_GT(failed, 0);
}

TEST(TemplateLoader, StreamAndBytesLoadAlike) {
  ReportLog log;
  std::istringstream in(readFixture("minimal.fr3"));
  EXPECT_EQ(loadTemplate(in, log).pages.at(0).bands.size(), 2u);
}

}  // namespace
}  // namespace ostrel::engine
