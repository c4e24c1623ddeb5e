// The names the template format uses for its enumerations and classes, and the properties
// that change nothing in the output. Shared by the loader's files only.
#pragma once

#include "engine/Template.h"
#include "engine/TemplateValues.h"

#include <string_view>

namespace ostrel::engine::names {


// Each table pairs a name as written in a template with the model's value; Props::enumeration
// hands a table to parseEnum, and a value that parse rejects is logged as unreadable with the
// caller's fallback kept.
inline constexpr EnumName<HAlign> kHAligns[] = {
    {"haLeft", HAlign::Left}, {"haRight", HAlign::Right}, {"haCenter", HAlign::Center}, {"haBlock", HAlign::Block}};
inline constexpr EnumName<VAlign> kVAligns[] = {{"vaTop", VAlign::Top}, {"vaCenter", VAlign::Center}, {"vaBottom", VAlign::Bottom}};
// Stretch and shift modes both use the "sm" prefix, which does not clash because each property is
// read through its own table and no name appears in both.
inline constexpr EnumName<StretchMode> kStretchModes[] = {{"smDontStretch", StretchMode::DontStretch},
                                                   {"smActualHeight", StretchMode::ActualHeight},
                                                   {"smMaxHeight", StretchMode::MaxHeight}};
inline constexpr EnumName<ShiftMode> kShiftModes[] = {
    {"smAlways", ShiftMode::Always}, {"smWhenOverlapped", ShiftMode::WhenOverlapped}, {"smDontShift", ShiftMode::DontShift}};
inline constexpr EnumName<ObjectAlign> kAligns[] = {
    {"baNone", ObjectAlign::None},     {"baLeft", ObjectAlign::Left},     {"baRight", ObjectAlign::Right},
    {"baWidth", ObjectAlign::Width},   {"baBottom", ObjectAlign::Bottom}, {"baClient", ObjectAlign::Client},
    {"baCenter", ObjectAlign::Center}};
inline constexpr EnumName<LineStyle> kLineStyles[] = {
    {"fsSolid", LineStyle::Solid},     {"fsDash", LineStyle::Dash},             {"fsDot", LineStyle::Dot},
    {"fsDashDot", LineStyle::DashDot}, {"fsDashDotDot", LineStyle::DashDotDot}, {"fsDouble", LineStyle::Double}};
// Brush and gradient styles share words such as Horizontal and Vertical, but their prefixes differ
// and each lives in its own table, so the two enumerations stay apart.
inline constexpr EnumName<FillType> kFillTypes[] = {
    {"ftBrush", FillType::Brush}, {"ftGradient", FillType::Gradient}, {"ftGlass", FillType::Glass}};
inline constexpr EnumName<BrushStyle> kBrushStyles[] = {
    {"bsSolid", BrushStyle::Solid},         {"bsClear", BrushStyle::Clear},         {"bsHorizontal", BrushStyle::Horizontal},
    {"bsVertical", BrushStyle::Vertical},   {"bsFDiagonal", BrushStyle::FDiagonal}, {"bsBDiagonal", BrushStyle::BDiagonal},
    {"bsCross", BrushStyle::Cross},         {"bsDiagCross", BrushStyle::DiagCross}};
// Six gradient styles, including the centred vertical and horizontal ones, kept in a table apart
// from the brush styles.
inline constexpr EnumName<GradientStyle> kGradientStyles[] = {
    {"gsHorizontal", GradientStyle::Horizontal}, {"gsVertical", GradientStyle::Vertical},
    {"gsElliptic", GradientStyle::Elliptic},     {"gsRectangle", GradientStyle::Rectangle},
    {"gsVertCenter", GradientStyle::VertCenter}, {"gsHorizCenter", GradientStyle::HorizCenter}};
inline constexpr EnumName<DisplayKind> kDisplayKinds[] = {
    {"fkText", DisplayKind::Text}, {"fkNumeric", DisplayKind::Numeric},
    {"fkDateTime", DisplayKind::DateTime}, {"fkBoolean", DisplayKind::Boolean}};
// ProcessAt has eight names; "paDefault" and "paCustom" are ordinary entries, looked up by name
// like the rest.
inline constexpr EnumName<ProcessAt> kProcessAt[] = {
    {"paDefault", ProcessAt::Default},           {"paReportFinished", ProcessAt::ReportFinished},
    {"paReportPageFinished", ProcessAt::ReportPageFinished}, {"paPageFinished", ProcessAt::PageFinished},
    {"paColumnFinished", ProcessAt::ColumnFinished},         {"paDataFinished", ProcessAt::DataFinished},
    {"paGroupFinished", ProcessAt::GroupFinished},           {"paCustom", ProcessAt::Custom}};
inline constexpr EnumName<Orientation> kOrientations[] = {
    {"poPortrait", Orientation::Portrait}, {"poLandscape", Orientation::Landscape}};
// Renaming or removing an entry in any of these tables changes which template values are
// understood; a template that uses a dropped name takes the unreadable-value path with its
// fallback.
inline constexpr EnumName<ShapeKind> kShapes[] = {
    {"skRectangle", ShapeKind::Rectangle}, {"skRoundRectangle", ShapeKind::RoundRectangle},
    {"skEllipse", ShapeKind::Ellipse},     {"skTriangle", ShapeKind::Triangle},
    {"skDiamond", ShapeKind::Diamond},     {"skDiagonal1", ShapeKind::Diagonal1},
    {"skDiagonal2", ShapeKind::Diagonal2}};
// Check and uncheck styles are separate types, so "csCross" and "usCross" map to different
// enumerations even though both end in Cross.
inline constexpr EnumName<CheckStyle> kCheckStyles[] = {
    {"csCross", CheckStyle::Cross}, {"csCheck", CheckStyle::Check},
    {"csLineCross", CheckStyle::LineCross}, {"csPlus", CheckStyle::Plus}};
inline constexpr EnumName<UncheckStyle> kUncheckStyles[] = {
    {"usEmpty", UncheckStyle::Empty}, {"usCross", UncheckStyle::Cross},
    {"usGrayed", UncheckStyle::Grayed}, {"usLine", UncheckStyle::Line}};

// Band elements are told apart by class name; the table lists 18 classes, each giving a different
// BandKind, including the numbered data bands DataBand4 to DataBand6 beside master, detail and
// subdetail data.
inline constexpr EnumName<BandKind> kBandClasses[] = {
    {"TfrxReportTitle", BandKind::ReportTitle},   {"TfrxReportSummary", BandKind::ReportSummary},
    {"TfrxPageHeader", BandKind::PageHeader},     {"TfrxPageFooter", BandKind::PageFooter},
    {"TfrxColumnHeader", BandKind::ColumnHeader}, {"TfrxColumnFooter", BandKind::ColumnFooter},
    {"TfrxMasterData", BandKind::MasterData},     {"TfrxDetailData", BandKind::DetailData},
    {"TfrxSubdetailData", BandKind::SubdetailData}, {"TfrxDataBand4", BandKind::DataBand4},
    {"TfrxDataBand5", BandKind::DataBand5},       {"TfrxDataBand6", BandKind::DataBand6},
    {"TfrxHeader", BandKind::Header},             {"TfrxFooter", BandKind::Footer},
    {"TfrxGroupHeader", BandKind::GroupHeader},   {"TfrxGroupFooter", BandKind::GroupFooter},
    {"TfrxChild", BandKind::Child},               {"TfrxOverlay", BandKind::Overlay}};

// Unlike the band table, this mapping is many to one: both barcode classes give
// ObjectKind::BarCode and both cross-tab classes give CrossTab, so a kind cannot be turned back
// into a single class name from this table.
inline constexpr EnumName<ObjectKind> kObjectClasses[] = {
    {"TfrxMemoView", ObjectKind::Memo},         {"TfrxSysMemoView", ObjectKind::SysMemo},
    {"TfrxPictureView", ObjectKind::Picture},   {"TfrxLineView", ObjectKind::Line},
    {"TfrxShapeView", ObjectKind::Shape},       {"TfrxSubreport", ObjectKind::Subreport},
    {"TfrxCheckBoxView", ObjectKind::CheckBox}, {"TfrxBarCodeView", ObjectKind::BarCode},
    {"TfrxBarcode2DView", ObjectKind::BarCode}, {"TfrxRichView", ObjectKind::Rich},
    {"TfrxDBCrossView", ObjectKind::CrossTab},  {"TfrxCrossView", ObjectKind::CrossTab}};

// Properties of the designer or of the Windows platform that change nothing in the output.
inline constexpr std::string_view kIgnoredProperties[] = {
    "Tag", "TagStr", "Hint", "Restrictions", "OutlineText", "Description", "Cursor", "Editable",
    "WYSIWYG", "HightQuality", "HighQuality", "DataSet", "Font.Charset", "Font.Pitch", "Font.Quality",
    "Highlight.Font.Charset", "Highlight.Font.Pitch", "Highlight.Font.Quality", "Fill.Blend", "Fill.Hatch"};

}  // namespace ostrel::engine::names
