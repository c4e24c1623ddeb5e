// The model of a loaded ".fr3" report template: plain data, built once by loadTemplate
// (TemplateLoader.h) and then only read, so that one loaded template can serve many builds.
//
// Units: positions and sizes of bands and objects are pixels at 96 dpi (1 mm = 3.77953 px),
// object positions relative to their band; paper sizes and margins are millimetres; font sizes
// are points.
#pragma once

#include "engine/DisplayFormat.h"  // DisplayKind
#include "engine/Graphics.h"       // Color, LineStyle, HAlign, VAlign, ShapeKind, ImageFormat
#include "engine/RtfDocument.h"

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ostrel::engine {

// Bits of Font::style.
struct FontStyle {
  static constexpr unsigned Bold = 1, Italic = 2, Underline = 4, StrikeOut = 8;
};

struct Font {
  std::string name = "Arial";
  double size = 10;  // in points
  unsigned style = 0;  // FontStyle bits
  Color color = kBlack;
  friend bool operator==(const Font&, const Font&) = default;
};

// Bits of Frame::sides.
struct FrameSide {
  static constexpr unsigned Left = 1, Right = 2, Top = 4, Bottom = 8, All = 15;
};

struct FrameLine {
  double width = 1;  // in pixels
  Color color = kBlack;
  LineStyle style = LineStyle::Solid;
  friend bool operator==(const FrameLine&, const FrameLine&) = default;
};

struct Frame {
  unsigned sides = 0;  // FrameSide bits: the sides that are drawn
  FrameLine line;      // Frame.Width/Color/Style; also the look of a line object
  // The look of each side: `line`, unless the file gives that side its own (Frame.LeftLine.* …).
  FrameLine left, right, top, bottom;
  bool dropShadow = false;
  double shadowWidth = 4;  // in pixels
  Color shadowColor = kBlack;
  friend bool operator==(const Frame&, const Frame&) = default;
};

enum class FillType { Brush, Gradient, Glass };
enum class BrushStyle { Solid, Clear, Horizontal, Vertical, FDiagonal, BDiagonal, Cross, DiagCross };
enum class GradientStyle { Horizontal, Vertical, Elliptic, Rectangle, VertCenter, HorizCenter };

struct Fill {
  FillType type = FillType::Brush;
  Color backColor = Color::none();  // the brush colour; for glass, its colour
  Color foreColor = kBlack;         // hatch lines
  BrushStyle style = BrushStyle::Solid;
  Color startColor = kWhite, endColor = kBlack;  // gradient
  GradientStyle gradientStyle = GradientStyle::Horizontal;
  friend bool operator==(const Fill&, const Fill&) = default;
};

// The script procedures an object, band, page or the report names for its events (OnBeforePrint="..."
// and so on); empty: none.
struct EventHandlers {
  std::string beforePrint, afterPrint;  // objects, bands, pages
  std::string afterData;                // objects: after the text is evaluated, before it is measured
  std::string afterCalcHeight;          // bands
  std::string masterDetail;             // data bands: before the details of each row
  std::string startReport, stopReport;  // the report
  bool any() const {
    return !beforePrint.empty() || !afterPrint.empty() || !afterData.empty() || !afterCalcHeight.empty() ||
           !masterDetail.empty() || !startReport.empty() || !stopReport.empty();
  }
};

// ---------------------------------------------------------------------------------------------
// Objects

enum class ObjectKind { Memo, SysMemo, Picture, Line, Shape, Subreport, CheckBox, BarCode, Rich, CrossTab, Unsupported };
enum class ShiftMode { Always, WhenOverlapped, DontShift };
enum class ObjectAlign { None, Left, Right, Width, Bottom, Client, Center };

enum class StretchMode { DontStretch, ActualHeight, MaxHeight };
enum class ProcessAt {
  Default, ReportFinished, ReportPageFinished, PageFinished, ColumnFinished, DataFinished, GroupFinished, Custom
};

// DisplayFormat.* of a text object, as written; empty separators mean the server's locale.
struct DisplayFormatProps {
  DisplayKind kind = DisplayKind::Text;
  std::string formatStr;
  std::string decimalSeparator;
  std::string thousandSeparator;
};

// A conditional style of a text object.
struct Highlight {
  std::string condition;  // expression; in it `Value` is the value of the memo's last expression
  bool applyFont = true, applyFill = true, applyFrame = false;
  Font font;    // starts as the memo's font
  Fill fill;
  Frame frame;  // starts as the memo's frame
  bool visible = true;
};

// TfrxMemoView and TfrxSysMemoView.
struct MemoView {
  std::vector<std::string> lines;  // the text, one entry per line, expressions still inside
  std::string dataSetName, dataField;  // when both are set, the text is [dataSetName."dataField"]
  bool allowExpressions = true;
  std::string openDelimiter = "[", closeDelimiter = "]";
  HAlign hAlign = HAlign::Left;
  VAlign vAlign = VAlign::Top;
  bool wordWrap = true, autoWidth = false, clipped = true;
  StretchMode stretchMode = StretchMode::DontStretch;
  DisplayFormatProps displayFormat;
  bool hideZeros = false, suppressRepeated = false;
  double gapX = 2, gapY = 1;  // in pixels, between frame and text
  double lineSpacing = 2;     // in pixels, added between lines
  double charSpacing = 0, paragraphGap = 0;  // in pixels
  bool underlines = false;
  double rotation = 0;  // in degrees, counter-clockwise
  bool allowHtmlTags = false;
  std::vector<Highlight> highlights;  // in file order
  ProcessAt processAt = ProcessAt::Default;
  int groupLevel = 0;

  std::string text() const;  // the lines joined with "\n"
};

// An image stored inside the template. `bytes` is a complete image file of `format`; for
// Unknown, all the embedded bytes as found.
struct EmbeddedImage {
  ImageFormat format = ImageFormat::None;
  std::string bytes;
};

struct PictureView {
  bool stretched = true, keepAspectRatio = true, center = false, autoSize = false, transparent = false;
  std::string dataSetName, dataField;  // image bytes from a field
  std::string fileLink;  // an expression or a file name
  EmbeddedImage image;
};

// The line runs from (left, top) to (left + width, top + height); its look is the object's frame.line.
struct LineView {
  bool diagonal = false;
  bool arrowStart = false, arrowEnd = false, arrowSolid = false;
  double arrowLength = 20, arrowWidth = 5;  // in pixels
};

struct ShapeView {
  ShapeKind shape = ShapeKind::Rectangle;
  double curve = 0;  // corner radius of a round rectangle, as written
};

struct SubreportView {
  std::string page;  // name of the page it prints
  bool printOnParent = false;
};

enum class CheckStyle { Cross, Check, LineCross, Plus };
enum class UncheckStyle { Empty, Cross, Grayed, Line };

struct CheckBoxView {
  bool checked = true;
  CheckStyle checkStyle = CheckStyle::Cross;
  UncheckStyle uncheckStyle = UncheckStyle::Empty;
  Color checkColor = kBlack;
  std::string dataSetName, dataField, expression;
};

// TfrxBarCodeView and TfrxBarcode2DView.
struct BarCodeView {
  std::string barType;     // as written: "bcCode128", "bcCode39", "bcCodeEAN13", "bcCodeQR" …
  std::string expression;  // when set, the value to encode
  std::string text;        // otherwise this text
  bool showText = true;
  bool calcCheckSum = false;
  double rotation = 0;  // in degrees
  double zoom = 1;
  std::string dataSetName, dataField;
};

struct RichView {
  std::string rtf;                 // the RTF document, when one was found
  std::vector<std::string> lines;  // its plain text
  std::shared_ptr<const RtfDocument> document;  // read once; null when unreadable
  std::string readError;                        // why it could not be read
  std::string dataSetName, dataField;
  StretchMode stretchMode = StretchMode::DontStretch;
};

enum class CrossFunction { Sum, Count, Min, Max, Average };

// How one kind of cross-tab cell looks, from the cell memos the template embeds or the defaults.
struct CrossCellLook {
  Font font;
  Frame frame;
  Fill fill;
  HAlign hAlign = HAlign::Left;
  VAlign vAlign = VAlign::Center;
  DisplayFormatProps displayFormat;
};

// A total of one header level, as its total memo says.
struct CrossTotal {
  std::string label = "Total";
  bool visible = true;
};

// TfrxDBCrossView: a grid aggregated from a data source, rows and columns keyed by field values;
// TfrxCrossView: the same grid from the values the script adds (AddValue).
struct CrossView {
  bool fedByScript = false;  // no data source: the records come from the script
  std::string dataSetName;
  // Field names, outer level first; one per level (names may be empty when the script feeds it).
  std::vector<std::string> rowFields, columnFields, cellFields;
  std::vector<CrossFunction> cellFunctions;  // per cell field; missing ones sum
  bool rowDescending = false, columnDescending = false;  // keys sort ascending unless asked
  bool showRowTotal = true;     // a total row below the data
  bool showColumnTotal = true;  // a total column right of the data
  bool showTitle = true, showCorner = true, showRowHeader = true, showColumnHeader = true;
  bool repeatHeaders = true;  // a grid wider than the page repeats its row headers beside each part
  // Per level, from the total memos: [0] the grand total, [i] the subtotal after each value of
  // level i-1 (with two or more levels); levels without a memo take the defaults.
  std::vector<CrossTotal> rowTotals, columnTotals;
  CrossCellLook header, cell, total;
};

struct Object {
  ObjectKind kind = ObjectKind::Unsupported;
  std::string className;  // the element name, e.g. "TfrxCrossView"
  std::string name;
  double left = 0, top = 0, width = 0, height = 0;  // in pixels, relative to the band
  bool visible = true, printable = true;
  Font font;
  Frame frame;
  Fill fill;
  ShiftMode shiftMode = ShiftMode::Always;
  ObjectAlign align = ObjectAlign::None;
  std::string url;
  EventHandlers events;
  // Holds MemoView for Memo and SysMemo; monostate for Unsupported.
  std::variant<std::monostate, MemoView, PictureView, LineView, ShapeView, SubreportView, CheckBoxView,
               BarCodeView, RichView, CrossView>
      view;

  const MemoView* memo() const { return std::get_if<MemoView>(&view); }
  const PictureView* picture() const { return std::get_if<PictureView>(&view); }
  const LineView* line() const { return std::get_if<LineView>(&view); }
  const ShapeView* shape() const { return std::get_if<ShapeView>(&view); }
  const SubreportView* subreport() const { return std::get_if<SubreportView>(&view); }
  const CheckBoxView* checkBox() const { return std::get_if<CheckBoxView>(&view); }
  const BarCodeView* barCode() const { return std::get_if<BarCodeView>(&view); }
  const RichView* rich() const { return std::get_if<RichView>(&view); }
  const CrossView* crossTab() const { return std::get_if<CrossView>(&view); }
};

// ---------------------------------------------------------------------------------------------
// Bands and pages

enum class BandKind {
  ReportTitle, ReportSummary, PageHeader, PageFooter, ColumnHeader, ColumnFooter,
  MasterData, DetailData, SubdetailData, DataBand4, DataBand5, DataBand6,
  Header, Footer, GroupHeader, GroupFooter, Child, Overlay
};

// The element name of a band kind ("TfrxMasterData").
std::string_view bandClassName(BandKind kind);
bool isDataBand(BandKind kind);

struct Band {
  BandKind kind = BandKind::MasterData;
  std::string name;
  double left = 0, top = 0, width = 0, height = 0;  // in pixels; `top` is the design position
  bool stretched = false, allowSplit = false, startNewPage = false;
  bool keepTogether = false, keepFooter = false, keepHeader = false, keepWithData = false;
  bool reprintOnNewPage = false, printIfDetailEmpty = false;
  bool printOnFirstPage = true, printOnLastPage = true;
  bool visible = true;
  std::string filter;  // expression; rows for which it is false are skipped
  int rowCount = 0;    // without a data source: print this many times
  std::string dataSetName;
  int columns = 0;  // band columns; 0 and 1 mean one
  double columnWidth = 0, columnGap = 0;  // in pixels
  std::string child;      // name of the child band that follows this one
  std::string condition;  // group header: expression whose change starts a group
  bool footerAfterEach = false, keepChild = false, printChildIfInvisible = false;
  bool printOnTop = false;  // overlay: over the content rather than under it
  Frame frame;
  Fill fill;
  EventHandlers events;
  std::vector<Object> objects;  // in file order (drawing order)
};

enum class Orientation { Portrait, Landscape };

struct Page {
  std::string name;
  double paperWidth = 210, paperHeight = 297;  // in mm, as oriented
  Orientation orientation = Orientation::Portrait;
  double leftMargin = 10, rightMargin = 10, topMargin = 10, bottomMargin = 10;  // in mm
  int columns = 0;  // page columns; 0 and 1 mean one
  double columnWidth = 0;  // in mm
  std::vector<double> columnPositions;  // in mm from the left margin
  bool titleBeforeHeader = true, printOnPreviousPage = false;
  bool endlessWidth = false, endlessHeight = false;
  Frame frame;
  Fill fill;
  bool subreportOnly = false;  // a subreport object names this page: it prints only there
  EventHandlers events;
  std::vector<Band> bands;     // in design order: by `top`, file order among equal tops
};

struct ReportVariable {
  std::string name;
  std::string expression;  // a text constant carries its own quotes
};

struct Template {
  std::string name;
  bool doublePass = false;
  std::string scriptText;  // line breaks as "\n"
  bool hasScript = false;  // the script does more than an empty "begin end."
  EventHandlers events;    // OnStartReport, OnStopReport
  std::vector<std::string> datasets;  // user names of the data sources, as listed
  std::vector<ReportVariable> variables;    // in file order, categories left out
  std::vector<Page> pages;            // in file order

  // The page of that name (ASCII case-insensitive), or null.
  const Page* findPage(std::string_view name) const;
};


}  // namespace ostrel::engine
