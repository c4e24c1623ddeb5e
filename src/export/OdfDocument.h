// What the OpenDocument spreadsheet and text exporters share: XML text, lengths, automatic
// styles of columns, rows, cells and paragraphs, grid tables and the package around them.
#pragma once

#include "export/CellFormats.h"
#include "export/LayoutGrid.h"

#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::exports {

// Pixels at 96 dpi as an OpenDocument length.
std::string odfLength(double px);

class OdfStyles {
 public:
  // A spreadsheet's cell styles carry text and paragraph properties and number formats; a text
  // document puts those in paragraph styles.
  explicit OdfStyles(bool spreadsheet) : spreadsheet_(spreadsheet) {}

  std::string column(double width);
  std::string row(double height);
  std::string cell(const GridCell& cell, const CellFormat& format, bool wrap);
  std::string paragraph(const engine::PreparedText& text);
  // An automatic text style for spans in `font`.
  std::string text(const engine::FontSpec& font);
  // A table style that starts a new page (text documents).
  std::string table(double width, bool pageBreak);

  // The package path of a picture's payload ("Pictures/1.png"), stored once however often it
  // is shown; empty for formats OpenDocument readers do not draw.
  std::string picture(const engine::ImageData& image);

  const std::string& xml() const { return xml_; }
  struct Picture {
    std::string path, mediaType;
    const engine::ImageData* data;
  };
  const std::vector<Picture>& pictures() const { return pictures_; }

 private:
  std::string dataStyle(const CellFormat& format);
  std::string named(const std::string& key, const std::string& prefix, const std::string& body, const std::string& family);

  bool spreadsheet_;
  std::map<std::string, std::string> names_;
  std::string xml_;
  std::map<const engine::ImageData*, std::string> picturePaths_;
  std::vector<Picture> pictures_;
};

// The rows [firstRow, endRow) of a grid sheet as table rows (after the columns).
void appendGridRows(std::string& out, const LayoutGrid& grid, const GridSheet& sheet, int firstRow, int endRow,
                    OdfStyles& styles, bool spreadsheet);
void appendGridColumns(std::string& out, const LayoutGrid& grid, OdfStyles& styles);

struct OdfPackage {
  std::string mimetype;  // "application/vnd.oasis.opendocument.spreadsheet"
  std::string title;
  std::string automaticStyles;  // of content.xml
  std::string body;             // inside <office:body>
  std::string pageLayout;       // style:page-layout-properties attributes, for styles.xml
  std::vector<OdfStyles::Picture> pictures;
};
void writeOdfPackage(OdfPackage package, std::ostream& out);

}  // namespace ostrel::exports
