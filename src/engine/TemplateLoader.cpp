/*
 * Turns a template's bytes into an immutable Template model. The istream overload gathers the
 * bytes under the size cap, and readTemplateDocument turns them into a checked UTF-8 XML document.
 * A Loader then walks the root element: first the report's own attributes, then its datasets,
 * variables and pages; each page's bands, each band's objects, and for each object the view that
 * belongs to its kind. Every element's attributes go through a Props: each reader takes the keys
 * it knows, sets known leftovers aside, and then lets logUnknown report the rest. Subreport links
 * are gathered while objects are read and are matched to page names only after all pages exist.
 */
#include "engine/TemplateLoader.h"

#include "engine/TemplateDocument.h"
#include "engine/TemplateNames.h"
#include "engine/TemplateProps.h"
#include "engine/PictureData.h"
#include "engine/RtfDocument.h"
#include "engine/TemplateValues.h"
#include "platform/Codec.h"
#include "platform/Text.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <sstream>
#include <unordered_map>

namespace ostrel::engine {

namespace {

using namespace names;

// ---------------------------------------------------------------------------------------------
// Elements

class Loader {
 public:
  // fromWindows1251 is the was1251 flag from readTemplateDocument; memoText uses it to recover
  // Memo.UTF8 text whose bytes were converted as Cyrillic.
  Loader(ReportLog& log, bool fromWindows1251) : log_(log), fromWindows1251_(fromWindows1251) {}

  // subreports_ is not cleared between calls, so a second call would also resolve the subreport
  // links gathered by the first.
  Template load(pugi::xml_node root);

 private:
  void readDatasets(pugi::xml_node node, Template& report);
  void readVariables(pugi::xml_node node, Template& report);
  Page readPage(pugi::xml_node node);
  // pageFont is the font the band inherits; readFont starts from it, so keys the band lacks keep
  // the page's values.
  Band readBand(pugi::xml_node node, BandKind kind, const Font& pageFont);
  Object readObject(pugi::xml_node node, ObjectKind kind, const Font& bandFont);
  MemoView readMemo(Props& p, const Object& object);
  Highlight readHighlightElement(pugi::xml_node node, const Object& object);
  PictureView readPicture(Props& p);
  RichView readRich(Props& p);
  CrossView readCross(Props& p, const Object& object);
  // The memos come as an XML string held in one attribute, and this method parses it into a
  // document of its own.
  void readCrossMemos(std::string_view xml, const std::string& owner, CrossView& view);

  // In all three readers, prefix selects the attribute group and the passed value is the default
  // that present keys override; the result is a modified copy.
  Font readFont(Props& p, std::string_view prefix, Font font);
  Frame readFrame(Props& p, std::string_view prefix, Frame frame);
  Fill readFill(Props& p, std::string_view prefix, Fill fill);
  // Yields the memo's lines from whichever text key is present; returns nothing when there is
  // none.
  std::vector<std::string> memoText(Props& p);

  void skipElement(pugi::xml_node node, std::string_view container) {
    log_.add("Skipped unknown element " + clip(node.name()) + " in " + std::string(container));
  }

  ReportLog& log_;
  bool fromWindows1251_;
  // Recorded by readObject as (object name, page name) and resolved once load has read every page.
  struct SubreportLink {
    std::string object, page;
  };
  std::vector<SubreportLink> subreports_;
};

// Returns the first attribute matched by sameIdentifier to "Name" with a non-empty value, else the
// element's name, clipped in both cases; for example <TfrxMemoView Name=""> gives "TfrxMemoView".
std::string nameOf(pugi::xml_node node) {
  for (pugi::xml_attribute a : node.attributes())
    if (sameIdentifier(a.name(), "Name") && *a.value()) return clip(a.value());
  return clip(node.name());
}

Template Loader::load(pugi::xml_node root) {
  Template report;
  {
    // The block ends this Props after logUnknown, so the root's attributes are fully read and
    // reported before its children are walked.
    Props p(root, log_);
    report.name = p.text("ReportOptions.Name");
    report.doublePass = p.boolean("EngineOptions.DoublePass", false);
    report.scriptText = joinLines(splitLines(p.text("ScriptText.Text")));
    // A script that isEmptyScript judges blank counts as no script, even though its text is kept.
    report.hasScript = !isEmptyScript(report.scriptText);
    report.events = readEvents(p);
    p.ignore({"Version", "ScriptLanguage", "DotMatrixReport", "IniFile", "StoreInDFM"});
    // Whole option groups are accepted without reading any key in them.
    for (auto prefix : {"ReportOptions.", "PreviewOptions.", "PrintOptions.", "EngineOptions."}) p.ignorePrefix(prefix);
    p.logUnknown();
  }
  // Clipped once here and reused in every skip message for the root's children.
  const std::string container = clip(root.name());
  for (pugi::xml_node child : root.children()) {
    // Text, comments and other non-element nodes under the root are passed over without a log
    // line.
    if (child.type() != pugi::node_element) continue;
    const std::string_view name = child.name();
    if (sameIdentifier(name, "Datasets")) {
      readDatasets(child, report);
    } else if (sameIdentifier(name, "Variables")) {
      readVariables(child, report);
    } else if (sameIdentifier(name, "TfrxReportPage")) {
      report.pages.push_back(readPage(child));
    } else if (sameIdentifier(name, "TfrxDialogPage")) {
      // Dialog pages are dropped with a log line and produce no Page.
      log_.add("Skipped dialog page " + nameOf(child) + ": a server shows no dialogs");
    } else if (sameIdentifier(name, "Style") || sameIdentifier(name, "Styles") || sameIdentifier(name, "TfrxDataPage")) {
      // Styles are already applied to the objects; data pages hold the designer's own components.
    } else {
      skipElement(child, container);
    }
  }
  // Every page whose name matches the link is marked, so two pages with the same name are both
  // marked; a link that matches no page is logged rather than thrown.
  for (const auto& link : subreports_) {
    bool found = false;
    for (auto& page : report.pages) {
      if (sameIdentifier(page.name, link.page)) {
        page.subreportOnly = true;
        found = true;
      }
    }
    if (!found) log_.add("Subreport " + link.object + " names no page \"" + clip(link.page) + "\"");
  }
  return report;
}

// Each item's DataSetName is appended in file order, and duplicates are kept.
void Loader::readDatasets(pugi::xml_node node, Template& report) {
  for (pugi::xml_node item : node.children()) {
    if (item.type() != pugi::node_element) continue;
    if (!sameIdentifier(item.name(), "item")) {
      skipElement(item, "Datasets");
      continue;
    }
    Props p(item, log_);
    p.setOwner("a Datasets item");
    std::string name = p.text("DataSetName");
    // An item without a name is logged and dropped, while its other keys still go to logUnknown.
    if (name.empty()) log_.add("Skipped a Datasets item without DataSetName");
    else report.datasets.push_back(std::move(name));
    p.logUnknown();
  }
}

// Each item's unknown keys are reported before the heading check, so headings get their keys
// reported too.
void Loader::readVariables(pugi::xml_node node, Template& report) {
  for (pugi::xml_node item : node.children()) {
    if (item.type() != pugi::node_element) continue;
    if (!sameIdentifier(item.name(), "item")) {
      skipElement(item, "Variables");
      continue;
    }
    Props p(item, log_);
    p.setOwner("a Variables item");
    const std::string name = p.text("Name");
    const std::string value = p.text("Value");
    p.logUnknown();
    if (name.empty() || name.front() == ' ') continue;  // a category heading
    // The value's lines are rejoined by joinLines, as is done for the script, filters and
    // conditions.
    report.variables.push_back({name, joinLines(splitLines(value))});
  }
}

// Attributes are read before children, and setOwner runs before the other reads so that later log
// lines name the page.
Page Loader::readPage(pugi::xml_node node) {
  Page page;
  Props p(node, log_);
  page.name = p.text("Name");
  p.setOwner(page.name);
  page.events = readEvents(p);
  page.paperWidth = p.size("PaperWidth", page.paperWidth, kPaperLimit, true);
  page.paperHeight = p.size("PaperHeight", page.paperHeight, kPaperLimit, true);
  page.orientation = p.enumeration("Orientation", kOrientations, page.orientation);
  page.leftMargin = p.size("LeftMargin", page.leftMargin, kPaperLimit);
  page.rightMargin = p.size("RightMargin", page.rightMargin, kPaperLimit);
  page.topMargin = p.size("TopMargin", page.topMargin, kPaperLimit);
  page.bottomMargin = p.size("BottomMargin", page.bottomMargin, kPaperLimit);
  page.columns = p.integer("Columns", page.columns);
  // Columns is read as an integer, and its magnitude is checked against kColumnLimit, so a
  // negative count is checked by its absolute value.
  p.checkSize("Columns", std::to_string(page.columns), std::abs(double(page.columns)), kColumnLimit);
  page.columnWidth = p.size("ColumnWidth", page.columnWidth, kPaperLimit);
  // Both keys are read, and when both are present their positions are appended in this order.
  // Blank lines are skipped; a line that does not parse or is beyond kMaxMagnitude is logged. For
  // example "10\n\n abc\n20" gives {10, 20} and logs "abc".
  for (auto key : {"ColumnPositions.Text", "ColumnPositions"}) {
    const auto positions = p.take(key);
    if (!positions) continue;
    for (const auto& line : splitLines(*positions)) {
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      if (const auto x = parseNumber(line); x && std::abs(*x) <= kMaxMagnitude) page.columnPositions.push_back(*x);
      else p.logUnreadable(key, line);
    }
  }
  page.titleBeforeHeader = p.boolean("TitleBeforeHeader", page.titleBeforeHeader);
  page.printOnPreviousPage = p.boolean("PrintOnPreviousPage", page.printOnPreviousPage);
  page.endlessWidth = p.boolean("EndlessWidth", page.endlessWidth);
  page.endlessHeight = p.boolean("EndlessHeight", page.endlessHeight);
  page.frame = readFrame(p, "Frame.", page.frame);
  page.fill = readFill(p, "", page.fill);
  // The page font starts from a default Font and becomes the base for every band on the page.
  const Font pageFont = readFont(p, "Font.", Font{});
  p.ignore({"PaperSize", "Bin", "BinOtherPages", "Duplex", "LargeDesignHeight"});
  p.ignorePrefix("HGuides");
  p.ignorePrefix("VGuides");
  p.logUnknown();

  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    // Band classes become bands. Object classes placed directly on the page are logged and
    // dropped, and anything else is skipped.
    if (const auto kind = parseEnum(child.name(), kBandClasses)) {
      page.bands.push_back(readBand(child, *kind, pageFont));
    } else if (parseEnum(child.name(), kObjectClasses)) {
      log_.add("Skipped object " + nameOf(child) + " outside any band in " + p.owner());
    } else {
      skipElement(child, p.owner());
    }
  }
  // The sort is stable, so bands with equal Top keep their file order; tops 100, 20a, 20b become
  // 20a, 20b, 100.
  std::stable_sort(page.bands.begin(), page.bands.end(), [](const Band& a, const Band& b) { return a.top < b.top; });
  return page;
}

Band Loader::readBand(pugi::xml_node node, BandKind kind, const Font& pageFont) {
  Band band;
  band.kind = kind;
  Props p(node, log_);
  band.name = p.text("Name");
  p.setOwner(band.name);
  band.events = readEvents(p);
  // Band geometry defaults to 0 when absent and is bounded by kLengthLimit.
  band.left = p.size("Left", 0, kLengthLimit);
  band.top = p.size("Top", 0, kLengthLimit);
  band.width = p.size("Width", 0, kLengthLimit);
  band.height = p.size("Height", 0, kLengthLimit);
  band.stretched = p.boolean("Stretched", band.stretched);
  band.allowSplit = p.boolean("AllowSplit", band.allowSplit);
  band.startNewPage = p.boolean("StartNewPage", band.startNewPage);
  band.keepTogether = p.boolean("KeepTogether", band.keepTogether);
  band.keepFooter = p.boolean("KeepFooter", band.keepFooter);
  band.keepHeader = p.boolean("KeepHeader", band.keepHeader);
  band.keepWithData = p.boolean("KeepWithData", band.keepWithData);
  band.reprintOnNewPage = p.boolean("ReprintOnNewPage", band.reprintOnNewPage);
  band.printIfDetailEmpty = p.boolean("PrintIfDetailEmpty", band.printIfDetailEmpty);
  band.printOnFirstPage = p.boolean("PrintOnFirstPage", band.printOnFirstPage);
  band.printOnLastPage = p.boolean("PrintOnLastPage", band.printOnLastPage);
  band.visible = p.boolean("Visible", band.visible);
  // Filter and Condition are normalised the same way as the script text.
  band.filter = joinLines(splitLines(p.text("Filter")));
  band.rowCount = p.integer("RowCount", band.rowCount);
  band.dataSetName = p.text("DataSetName");
  band.columns = p.integer("Columns", band.columns);
  p.checkSize("Columns", std::to_string(band.columns), std::abs(double(band.columns)), kColumnLimit);
  band.columnWidth = p.size("ColumnWidth", band.columnWidth, kLengthLimit);
  band.columnGap = p.size("ColumnGap", band.columnGap, kLengthLimit);
  band.child = p.text("Child");
  band.condition = joinLines(splitLines(p.text("Condition")));
  band.footerAfterEach = p.boolean("FooterAfterEach", band.footerAfterEach);
  band.keepChild = p.boolean("KeepChild", band.keepChild);
  band.printChildIfInvisible = p.boolean("PrintChildIfInvisible", band.printChildIfInvisible);
  band.printOnTop = p.boolean("PrintOnTop", band.printOnTop);
  band.frame = readFrame(p, "Frame.", band.frame);
  band.fill = readFill(p, "", band.fill);
  // This font chains page → band; objects with ParentFont take it as is.
  const Font bandFont = readFont(p, "Font.", pageFont);
  p.logUnknown();

  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string_view name = child.name();
    if (const auto objectKind = parseEnum(name, kObjectClasses)) {
      // Each object gets the band's font as its base, and any cross-tab sets stretched after the
      // band's own Stretched key was read, overriding a false value.
      band.objects.push_back(readObject(child, *objectKind, bandFont));
      // A cross-tab grows with its data, and its band with it.
      if (*objectKind == ObjectKind::CrossTab) band.stretched = true;
    } else if (startsWithIdentifier(name, "Tfrx") && !parseEnum(name, kBandClasses)) {
      // Cross-tabs, charts and the like: kept with their place, drawn as their frame.
      band.objects.push_back(readObject(child, ObjectKind::Unsupported, bandFont));
    } else {
      skipElement(child, p.owner());
    }
  }
  return band;
}

// Attributes common to all kinds come first; the switch then reads the keys of the kind's view
// before logUnknown reports what is left.
Object Loader::readObject(pugi::xml_node node, ObjectKind kind, const Font& bandFont) {
  Object o;
  o.kind = kind;
  // The class name is kept (clipped) so log lines and readCross can tell one element class from
  // another.
  o.className = clip(node.name());
  Props p(node, log_);
  o.name = p.text("Name");
  p.setOwner(o.name);
  o.events = readEvents(p);
  o.left = p.size("Left", 0, kLengthLimit);
  o.top = p.size("Top", 0, kLengthLimit);
  o.width = p.size("Width", 0, kLengthLimit);
  o.height = p.size("Height", 0, kLengthLimit);
  o.visible = p.boolean("Visible", o.visible);
  o.printable = p.boolean("Printable", o.printable);
  // With ParentFont, every Font.* key is set aside and the band's font is used unchanged; without
  // it, Font.* keys override the band's font.
  if (p.boolean("ParentFont", false)) {
    o.font = bandFont;
    p.ignorePrefix("Font.");
  } else {
    o.font = readFont(p, "Font.", bandFont);
  }
  o.frame = readFrame(p, "Frame.", o.frame);
  o.fill = readFill(p, "", o.fill);
  o.shiftMode = p.enumeration("ShiftMode", kShiftModes, o.shiftMode);
  o.align = p.enumeration("Align", kAligns, o.align);
  o.url = p.text("URL");

  switch (kind) {
    case ObjectKind::Memo:
    case ObjectKind::SysMemo:
      o.view = readMemo(p, o);
      break;
    case ObjectKind::Picture:
      o.view = readPicture(p);
      break;
    case ObjectKind::Line: {
      LineView v;
      v.diagonal = p.boolean("Diagonal", v.diagonal);
      v.arrowStart = p.boolean("ArrowStart", v.arrowStart);
      v.arrowEnd = p.boolean("ArrowEnd", v.arrowEnd);
      v.arrowSolid = p.boolean("ArrowSolid", v.arrowSolid);
      v.arrowLength = p.number("ArrowLength", v.arrowLength);
      v.arrowWidth = p.number("ArrowWidth", v.arrowWidth);
      o.view = v;
      break;
    }
    case ObjectKind::Shape: {
      ShapeView v;
      v.shape = p.enumeration("Shape", kShapes, v.shape);
      v.curve = p.number("Curve", v.curve);
      o.view = v;
      break;
    }
    case ObjectKind::Subreport: {
      SubreportView v;
      v.page = p.text("Page");
      v.printOnParent = p.boolean("PrintOnParent", v.printOnParent);
      // A link is recorded only when Page is non-empty; load later marks the named page as
      // subreport-only.
      if (!v.page.empty()) subreports_.push_back({p.owner(), v.page});
      o.view = std::move(v);
      break;
    }
    case ObjectKind::CheckBox: {
      CheckBoxView v;
      v.checked = p.boolean("Checked", v.checked);
      v.checkStyle = p.enumeration("CheckStyle", kCheckStyles, v.checkStyle);
      v.uncheckStyle = p.enumeration("UncheckStyle", kUncheckStyles, v.uncheckStyle);
      v.checkColor = p.color("CheckColor", v.checkColor);
      v.dataSetName = p.text("DataSetName");
      v.dataField = p.text("DataField");
      v.expression = p.text("Expression");
      o.view = std::move(v);
      break;
    }
    case ObjectKind::BarCode: {
      BarCodeView v;
      v.barType = p.text("BarType");
      v.expression = p.text("Expression");
      v.text = p.text("Text");
      v.showText = p.boolean("ShowText", v.showText);
      v.calcCheckSum = p.boolean("CalcCheckSum", v.calcCheckSum);
      v.rotation = p.number("Rotation", v.rotation);
      v.zoom = p.positive("Zoom", v.zoom);
      v.dataSetName = p.text("DataSetName");
      v.dataField = p.text("DataField");
      p.ignorePrefix("BarProperties.");  // settings of 2D codes (error level, module size …)
      o.view = std::move(v);
      break;
    }
    case ObjectKind::Rich:
      o.view = readRich(p);
      break;
    case ObjectKind::CrossTab:
      o.view = readCross(p, o);
      break;
    // Returns early: all keys are dropped without logUnknown, and nested elements are not walked
    // or logged.
    case ObjectKind::Unsupported:
      p.ignoreAll();
      log_.add("Unsupported object " + p.owner() + " (" + o.className + ") is kept as its frame");
      return o;  // its own children are its business
  }
  // Runs after the kind reader so that it reports only keys that neither the common code nor the
  // view reader took.
  p.logUnknown();

  // TfrxHighlight children are read only when the view is a MemoView (Memo and SysMemo); every
  // other nested element, and any highlight on another kind, is logged.
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    auto* memo = std::get_if<MemoView>(&o.view);
    if (memo && sameIdentifier(child.name(), "TfrxHighlight")) memo->highlights.push_back(readHighlightElement(child, o));
    else log_.add("Skipped element " + clip(child.name()) + " nested in " + p.owner());
  }
  return o;
}

// Keys are tried in the order Text, Memo.UTF8W, Memo.UTF8, Memo.Text, and the first one present is
// used.
std::vector<std::string> Loader::memoText(Props& p) {
  // The first of these that is present holds the text; older files use the later ones.
  std::optional<std::string_view> text = p.take("Text");
  std::optional<std::string> decoded;
  if (!text) text = p.take("Memo.UTF8W");
  if (!text) {
    text = p.take("Memo.UTF8");
    if (text) {
      // Memo.UTF8 holds UTF-8 bytes written one per character. When that decoding fails and the
      // file was converted from Windows-1251, the text is mapped back to those bytes, which are
      // used only if the round trip reproduces the text exactly, they are valid UTF-8, and they
      // differ from the text.
      decoded = decodeUtf8WrittenAs8Bit(*text);
      if (!decoded && fromWindows1251_) {
        // The file was converted from Windows-1251, so the 8-bit characters are Cyrillic letters now.
        const std::string bytes = toWindows1251(*text);
        if (fromWindows1251(bytes) == *text && isValidUtf8(bytes) && bytes != *text) decoded = bytes;
      }
    }
  }
  if (!text) text = p.take("Memo.Text");
  // When an earlier key won, the older keys still in the element are set aside here rather than
  // read.
  p.ignore({"Memo.UTF8W", "Memo.UTF8", "Memo.Text"});
  if (!text) return {};
  return splitLines(decoded ? *decoded : *text);
}

// Reads the memo's keys into a fresh MemoView; the highlight keys come last so that ignorePrefix
// below drops whatever they left.
MemoView Loader::readMemo(Props& p, const Object& object) {
  MemoView m;
  m.lines = memoText(p);
  m.dataSetName = p.text("DataSetName");
  m.dataField = p.text("DataField");
  m.allowExpressions = p.boolean("AllowExpressions", m.allowExpressions);
  // The value splits at its first comma, which needs text on both sides: "[,]" gives "[" and "]",
  // "a,b,c" gives "a" and "b,c", and "[," or ",]" or "[]" is logged.
  if (const auto delimiters = p.take("ExpressionDelimiters")) {
    const std::size_t comma = delimiters->find(',');
    if (comma != std::string_view::npos && comma > 0 && comma + 1 < delimiters->size()) {
      m.openDelimiter = std::string(delimiters->substr(0, comma));
      m.closeDelimiter = std::string(delimiters->substr(comma + 1));
    } else {
      p.logUnreadable("ExpressionDelimiters", *delimiters);
    }
  }
  m.hAlign = p.enumeration("HAlign", kHAligns, m.hAlign);
  m.vAlign = p.enumeration("VAlign", kVAligns, m.vAlign);
  m.wordWrap = p.boolean("WordWrap", m.wordWrap);
  m.autoWidth = p.boolean("AutoWidth", m.autoWidth);
  m.clipped = p.boolean("Clipped", m.clipped);
  m.stretchMode = p.enumeration("StretchMode", kStretchModes, m.stretchMode);
  m.displayFormat.kind = p.enumeration("DisplayFormat.Kind", kDisplayKinds, m.displayFormat.kind);
  m.displayFormat.formatStr = p.text("DisplayFormat.FormatStr");
  m.displayFormat.decimalSeparator = p.text("DisplayFormat.DecimalSeparator");
  m.displayFormat.thousandSeparator = p.text("DisplayFormat.ThousandSeparator");
  m.hideZeros = p.boolean("HideZeros", m.hideZeros);
  m.suppressRepeated = p.boolean("SuppressRepeated", m.suppressRepeated);
  m.gapX = p.number("GapX", m.gapX);
  m.gapY = p.number("GapY", m.gapY);
  m.lineSpacing = p.number("LineSpacing", m.lineSpacing);
  m.charSpacing = p.number("CharSpacing", m.charSpacing);
  m.paragraphGap = p.number("ParagraphGap", m.paragraphGap);
  m.underlines = p.boolean("Underlines", m.underlines);
  m.rotation = p.number("Rotation", m.rotation);
  m.allowHtmlTags = p.boolean("AllowHTMLTags", m.allowHtmlTags);
  m.processAt = p.enumeration("Processing.ProcessAt", kProcessAt, m.processAt);
  m.groupLevel = p.integer("Processing.GroupLevel", m.groupLevel);

  // The older single highlight: Highlight.Condition with Highlight.Font.*, .Color/.Fill.*, .Frame.*.
  const std::string condition = joinLines(splitLines(p.text("Highlight.Condition")));
  if (condition.find_first_not_of(" \t\n") != std::string::npos) {
    Highlight h;
    h.condition = condition;
    // The fill and frame defaults come from whether their keys are present, checked before
    // readFill and readFrame take them; explicit ApplyFill and ApplyFrame then override them, and
    // ApplyFont defaults to true.
    h.applyFill = p.has("Highlight.Color") || p.has("Highlight.FillType") || p.hasPrefix("Highlight.Fill.");
    h.applyFrame = p.hasPrefix("Highlight.Frame.");
    h.applyFont = p.boolean("Highlight.ApplyFont", true);
    h.applyFill = p.boolean("Highlight.ApplyFill", h.applyFill);
    h.applyFrame = p.boolean("Highlight.ApplyFrame", h.applyFrame);
    // Font and frame start from the object's own, so the highlight changes only what it names; the
    // fill starts blank, and prefix "Highlight." reads Highlight.Color and Highlight.Fill.*.
    h.font = readFont(p, "Highlight.Font.", object.font);
    h.fill = readFill(p, "Highlight.", Fill{});
    h.frame = readFrame(p, "Highlight.Frame.", object.frame);
    h.visible = p.boolean("Highlight.Visible", h.visible);
    m.highlights.push_back(std::move(h));
  }
  p.ignorePrefix("Highlight.");  // the designer writes a default highlight even without a condition
  return m;
}

// The owner reads "a highlight of Memo1", or uses the class name for an unnamed object; the Name
// key is set aside unread.
Highlight Loader::readHighlightElement(pugi::xml_node node, const Object& object) {
  Highlight h;
  Props p(node, log_);
  p.setOwner("a highlight of " + (object.name.empty() ? object.className : object.name));
  p.ignore({"Name"});
  h.condition = joinLines(splitLines(p.text("Condition")));
  h.applyFont = p.boolean("ApplyFont", h.applyFont);
  h.applyFill = p.boolean("ApplyFill", h.applyFill);
  h.applyFrame = p.boolean("ApplyFrame", h.applyFrame);
  h.visible = p.boolean("Visible", h.visible);
  h.font = readFont(p, "Font.", object.font);
  h.fill = readFill(p, "", Fill{});
  h.frame = readFrame(p, "Frame.", object.frame);
  p.logUnknown();
  // A highlight has no children of its own, so each nested element is logged.
  for (pugi::xml_node child : node.children())
    if (child.type() == pugi::node_element) log_.add("Skipped element " + clip(child.name()) + " nested in " + p.owner());
  return h;
}

// Picture bytes come from readPictureData, which gets the log and the owner for its own messages.
PictureView Loader::readPicture(Props& p) {
  PictureView v;
  v.stretched = p.boolean("Stretched", v.stretched);
  v.keepAspectRatio = p.boolean("KeepAspectRatio", v.keepAspectRatio);
  v.center = p.boolean("Center", v.center);
  v.autoSize = p.boolean("AutoSize", v.autoSize);
  v.transparent = p.boolean("Transparent", v.transparent);
  v.dataSetName = p.text("DataSetName");
  v.dataField = p.text("DataField");
  v.fileLink = p.text("FileLink");
  if (const auto hex = p.take("Picture.PropData")) v.image = readPictureData(*hex, log_, p.owner());
  p.ignore({"TransparentColor"});
  return v;
}

// RichEdit.PropData is preferred over PropData. With neither key present the view stays empty and
// nothing is logged.
RichView Loader::readRich(Props& p) {
  RichView v;
  v.dataSetName = p.text("DataSetName");
  v.dataField = p.text("DataField");
  v.stretchMode = p.enumeration("StretchMode", kStretchModes, v.stretchMode);
  std::optional<std::string_view> hex = p.take("RichEdit.PropData");
  if (!hex) hex = p.take("PropData");
  if (!hex) return v;
  const auto bytes = decodeHex(*hex);
  // The RTF starts at the first "{\rtf" in the decoded bytes, and bytes before it are dropped; a
  // failed hex decode or a missing marker is logged.
  const std::size_t start = bytes ? bytes->find("{\\rtf") : std::string::npos;
  if (start == std::string::npos) {
    log_.add("Skipped unreadable rich text of " + p.owner());
    return v;
  }
  v.rtf = bytes->substr(start);
  RtfReadResult read = readRtf(v.rtf);
  // Plain lines are kept even when readRtf reports an error; the parsed document is kept only when
  // it reports none, and the error text otherwise.
  v.lines = splitLines(plainText(read.document));
  if (read.error.empty()) v.document = std::make_shared<const RtfDocument>(std::move(read.document));
  else v.readError = std::move(read.error);
  return v;
}

namespace {

// The memo elements anywhere below a node; the walk keeps no stack of its own.
struct MemoFinder final : pugi::xml_tree_walker {
  // Returning false from for_each ends the traversal, so after the 64th memo is pushed (size 64)
  // the walk stops.
  std::vector<pugi::xml_node> memos;
  bool for_each(pugi::xml_node& node) override {
    if (node.type() == pugi::node_element && sameIdentifier(node.name(), "TfrxMemoView")) memos.push_back(node);
    return memos.size() < 64;
  }
};

// name.Text is preferred over name; lines are trimmed and blank ones dropped, so "  Region \n\n
// Year" gives {"Region", "Year"}.
std::vector<std::string> fieldList(Props& p, const std::string& name) {
  std::optional<std::string_view> v = p.take(name + ".Text");
  if (!v) v = p.take(name);
  std::vector<std::string> out;
  if (!v) return out;
  for (const auto& line : splitLines(*v))
    if (const std::string_view t = trimBlanks(line); !t.empty()) out.emplace_back(t);
  return out;
}

// Matching ignores case and surrounding blanks, with an optional "cf" prefix: " cfAvg " → "avg" →
// Average. "none" maps to Sum, and an unknown name gives nullopt.
std::optional<CrossFunction> parseCrossFunction(std::string_view v) {
  std::string s = toLowerAscii(trimBlanks(v));
  if (s.starts_with("cf")) s.erase(0, 2);
  if (s == "sum" || s == "none") return CrossFunction::Sum;
  if (s == "count") return CrossFunction::Count;
  if (s == "min") return CrossFunction::Min;
  if (s == "max") return CrossFunction::Max;
  if (s == "avg" || s == "average") return CrossFunction::Average;
  return std::nullopt;
}

}  // namespace

constexpr std::size_t kMaxCrossLevels = 64;  // header levels and total memos; deeper ones are not real

CrossView Loader::readCross(Props& p, const Object& object) {
  CrossView v;
  // fedByScript is decided by the class name alone, compared through sameIdentifier.
  v.fedByScript = sameIdentifier(object.className, "TfrxCrossView");
  v.dataSetName = p.text("DataSetName");
  v.rowFields = fieldList(p, "RowFields");
  v.columnFields = fieldList(p, "ColumnFields");
  v.cellFields = fieldList(p, "CellFields");
  // A cross-tab the script feeds may name no fields: its levels are counted instead.
  const auto levels = [&](const char* name, std::vector<std::string>& fields) {
    // A count above kMaxCrossLevels is logged. A larger count pads the fields with empty names,
    // and a smaller one is ignored: RowFields {"Region"} with RowLevels 3 gives {"Region", "",
    // ""}, and 2.5 truncates to 2.
    const double n = p.number(name, 0);
    if (n > static_cast<double>(kMaxCrossLevels)) p.logUnreadable(name, std::to_string(n));
    else if (n > static_cast<double>(fields.size())) fields.resize(static_cast<std::size_t>(n));
  };
  levels("RowLevels", v.rowFields);
  levels("ColumnLevels", v.columnFields);
  levels("CellLevels", v.cellFields);
  // Functions keep their file order; each name that does not parse is logged and leaves no entry.
  for (const std::string& f : fieldList(p, "CellFunctions")) {
    if (const auto fn = parseCrossFunction(f)) v.cellFunctions.push_back(*fn);
    else p.logUnreadable("CellFunctions", f);
  }
  // Any sort text containing "desc", in any case, counts as descending; an absent key gives
  // ascending.
  const auto descending = [&](const char* name) {
    const std::string s = toLowerAscii(p.text(name));
    return s.find("desc") != std::string::npos;
  };
  v.rowDescending = descending("RowSort");
  v.columnDescending = descending("ColumnSort");
  v.showRowTotal = p.boolean("ShowRowTotal", v.showRowTotal);
  v.showColumnTotal = p.boolean("ShowColumnTotal", v.showColumnTotal);
  v.showTitle = p.boolean("ShowTitle", v.showTitle);
  v.showCorner = p.boolean("ShowCorner", v.showCorner);
  v.showRowHeader = p.boolean("ShowRowHeader", v.showRowHeader);
  v.showColumnHeader = p.boolean("ShowColumnHeader", v.showColumnHeader);
  v.repeatHeaders = p.boolean("RepeatHeaders", v.repeatHeaders);
  // Defaults: a frame on every cell, headers bold and centred, numbers right-aligned.
  Frame all = object.frame;
  all.sides = FrameSide::All;
  v.header.font = v.cell.font = v.total.font = object.font;
  v.header.frame = v.cell.frame = v.total.frame = all;
  v.header.font.style |= FontStyle::Bold;
  v.total.font.style |= FontStyle::Bold;
  v.header.hAlign = HAlign::Center;
  v.cell.hAlign = v.total.hAlign = HAlign::Right;
  // The memos are read after the defaults are set, so the designer's stored looks override them.
  if (const auto memos = p.take("Memos")) readCrossMemos(*memos, p.owner(), v);
  p.ignore({"AutoSize", "Border", "GapX", "GapY", "PlainCells", "DownThenAcross", "MaxWidth", "MinWidth",
            "JoinEqualCells", "KeepTogether", "AddWidth", "AddHeight", "AllowDuplicates", "SuppressNullRecords"});
  return v;
}

// The cell memos a designer stores: the first memo of each kind (named for cells, totals or
// headers) gives that kind's font, frame, fill, alignment and display format; the memos of the
// row and column totals give each level's label.
void Loader::readCrossMemos(std::string_view xml, const std::string& owner, CrossView& view) {
  // This document lives only for the call, and the nodes gathered by MemoFinder are used before it
  // ends.
  pugi::xml_document doc;
  // When the memos do not parse, this is logged and the cross-tab keeps the defaults set by
  // readCross.
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8)) {
    log_.add("Skipped unreadable cell memos of " + owner);
    return;
  }
  bool seenCell = false, seenTotal = false, seenHeader = false;
  MemoFinder finder;
  doc.traverse(finder);
  // where is the lower-cased Name plus up to four ancestor names. Total beats cell, and cell beats
  // header or corner: Name="CellMemo" under <TotalMemos> reads "cellmemo totalmemos …" and counts
  // as total. The flags ensure that only the first memo of each kind sets its look.
  for (const pugi::xml_node node : finder.memos) {
    std::string where = toLowerAscii(node.attribute("Name").value());
    int levels = 0;  // the kind is named close by; a deep document is not walked to its root
    for (pugi::xml_node up = node.parent(); up && levels < 4; up = up.parent(), ++levels)
      where += " " + toLowerAscii(up.name());
    CrossCellLook* look = nullptr;
    if (where.find("total") != std::string::npos) look = seenTotal ? nullptr : (seenTotal = true, &view.total);
    else if (where.find("cell") != std::string::npos) look = seenCell ? nullptr : (seenCell = true, &view.cell);
    else if (where.find("header") != std::string::npos || where.find("corner") != std::string::npos)
      look = seenHeader ? nullptr : (seenHeader = true, &view.header);
    // Total memos, one per level in order, give the totals' labels and whether they show.
    const std::string holder = toLowerAscii(node.parent().name());
    // The totals list depends on the immediate parent's name alone, unlike the look, which
    // searches the wider text.
    std::vector<CrossTotal>* totals = holder.find("rowtotal") != std::string::npos ? &view.rowTotals
                                      : holder.find("columntotal") != std::string::npos ||
                                              holder.find("coltotal") != std::string::npos
                                          ? &view.columnTotals
                                          : nullptr;
    // Memos that give neither a look nor a total are passed over without reading or logging their
    // keys.
    if (!look && !totals) continue;
    Props m(node, log_);
    m.setOwner(owner);
    // At most kMaxCrossLevels totals are kept per list. A label joins the memo's lines with
    // spaces, and a blank label leaves the CrossTotal's own label.
    if (totals && totals->size() < kMaxCrossLevels) {
      CrossTotal total;
      std::string label;
      for (const std::string& line : memoText(m)) label += (label.empty() ? "" : " ") + line;
      if (label.find_first_not_of(" \t") != std::string::npos) total.label = label;
      total.visible = m.boolean("Visible", total.visible);
      totals->push_back(std::move(total));
    }
    // A memo that only adds a total drops the rest of its keys unreported.
    if (!look) {
      m.ignoreAll();
      continue;
    }
    // Each look starts from the defaults set in readCross, so keys the memo lacks keep those
    // defaults.
    look->font = readFont(m, "Font.", look->font);
    look->frame = readFrame(m, "Frame.", look->frame);
    look->fill = readFill(m, "", look->fill);
    look->hAlign = m.enumeration("HAlign", kHAligns, look->hAlign);
    look->vAlign = m.enumeration("VAlign", kVAligns, look->vAlign);
    look->displayFormat.kind = m.enumeration("DisplayFormat.Kind", kDisplayKinds, look->displayFormat.kind);
    look->displayFormat.formatStr = m.text("DisplayFormat.FormatStr");
    look->displayFormat.decimalSeparator = m.text("DisplayFormat.DecimalSeparator");
    look->displayFormat.thousandSeparator = m.text("DisplayFormat.ThousandSeparator");
    m.ignoreAll();  // the rest of a cell memo is the cross-tab's business
  }
}

Font Loader::readFont(Props& p, std::string_view prefix, Font font) {
  const std::string pre(prefix);
  // An empty Name is taken but ignored, keeping the inherited face.
  if (const auto name = p.take(pre + "Name"); name && !name->empty()) font.name = std::string(*name);
  font.color = p.color(pre + "Color", font.color);
  font.style = p.set(pre + "Style", font.style, parseFontStyle);
  // Height is in pixels at 96 dpi, negative for the character height; Size is in points.
  const auto height = p.take(pre + "Height");
  const auto size = p.take(pre + "Size");
  // Height wins over Size when both are present, and both keys are taken. Height=-13 gives 13 × 72
  // / 96 = 9.75 pt, and Size=-10 gives 10 pt; a zero, unreadable or infinite value is logged and
  // the inherited size stays.
  if (height) {
    const auto h = parseNumber(*height);
    if (h && *h != 0 && std::isfinite(*h)) {
      font.size = std::abs(*h) * 72.0 / 96.0;
      p.checkSize(pre + "Height", *height, font.size, kFontLimit);
    } else {
      p.logUnreadable(pre + "Height", *height);
    }
  } else if (size) {
    const auto s = parseNumber(*size);
    if (s && *s != 0 && std::isfinite(*s)) {
      font.size = std::abs(*s);
      p.checkSize(pre + "Size", *size, font.size, kFontLimit);
    } else {
      p.logUnreadable(pre + "Size", *size);
    }
  }
  return font;
}

// Shared keys are read first, then each side is reset to the shared line and overridden by its own
// keys: Frame.Width=2 with Frame.LeftLine.Width=1 gives a left width of 1 and 2 for the other
// sides.
Frame Loader::readFrame(Props& p, std::string_view prefix, Frame frame) {
  const std::string pre(prefix);
  frame.sides = p.set(pre + "Typ", frame.sides, parseFrameSides);
  frame.line.width = p.size(pre + "Width", frame.line.width, kLengthLimit);
  frame.line.color = p.color(pre + "Color", frame.line.color);
  frame.line.style = p.enumeration(pre + "Style", kLineStyles, frame.line.style);
  frame.dropShadow = p.boolean(pre + "DropShadow", frame.dropShadow);
  frame.shadowWidth = p.number(pre + "ShadowWidth", frame.shadowWidth);
  frame.shadowColor = p.color(pre + "ShadowColor", frame.shadowColor);
  struct Side {
    const char* name;
    FrameLine Frame::*line;
  };
  for (const Side side : {Side{"LeftLine.", &Frame::left}, Side{"RightLine.", &Frame::right},
                          Side{"TopLine.", &Frame::top}, Side{"BottomLine.", &Frame::bottom}}) {
    FrameLine& line = frame.*side.line;
    // Each side starts from the shared line, not from the side in the frame passed in.
    line = frame.line;
    const std::string key = pre + side.name;
    line.width = p.size(key + "Width", line.width, kLengthLimit);
    line.color = p.color(key + "Color", line.color);
    line.style = p.enumeration(key + "Style", kLineStyles, line.style);
  }
  return frame;
}

// Later keys override earlier ones for the back colour: Color, then Fill.BackColor, then
// Fill.Color; Color=clRed with Fill.BackColor=clBlue ends blue.
Fill Loader::readFill(Props& p, std::string_view prefix, Fill fill) {
  const std::string pre(prefix);
  fill.backColor = p.color(pre + "Color", fill.backColor);  // older files: a plain brush colour
  fill.type = p.enumeration(pre + "FillType", kFillTypes, fill.type);
  fill.backColor = p.color(pre + "Fill.BackColor", fill.backColor);
  fill.backColor = p.color(pre + "Fill.Color", fill.backColor);  // glass
  fill.foreColor = p.color(pre + "Fill.ForeColor", fill.foreColor);
  fill.style = p.enumeration(pre + "Fill.Style", kBrushStyles, fill.style);
  fill.startColor = p.color(pre + "Fill.StartColor", fill.startColor);
  fill.endColor = p.color(pre + "Fill.EndColor", fill.endColor);
  fill.gradientStyle = p.enumeration(pre + "Fill.GradientStyle", kGradientStyles, fill.gradientStyle);
  return fill;
}

}  // namespace

// readTemplateDocument throws on any fault before a Loader exists; the document lives until load
// returns.
Template loadTemplate(std::string_view bytes, ReportLog& log) {
  TemplateDocument document;
  readTemplateDocument(bytes, log, document);
  return Loader(log, document.was1251).load(document.doc.document_element());
}

// Reads in 64 KiB chunks and checks the size after each one, so an oversized stream stops at the
// first chunk past kMaxTemplateBytes instead of being read whole.
Template loadTemplate(std::istream& in, ReportLog& log) {
  std::string bytes;
  char buffer[1 << 16];
  // The gcount test keeps the final partial chunk, which read reports as a failure.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kMaxTemplateBytes)
      throw TemplateError("Not a report template: larger than " + std::to_string(kMaxTemplateBytes) + " bytes");
  }
  // End of file and a short last read are normal; only a badbit counts as a read error.
  if (in.bad()) throw TemplateError("Cannot read the template");
  return loadTemplate(bytes, log);
}

}  // namespace ostrel::engine
