// The output formats a report can be answered in, looked up by the name a client asks for.
#pragma once

#include "engine/PreparedPages.h"
#include "export/PageStream.h"

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::exports {

// What one export should write, from the request that asked for it.
struct ExportOptions {
  bool pageNavigation = false;  // links to every page (HTML)
  bool multiPage = false;       // one output unit per page where the format can (HTML, images)
  int firstPage = 1;            // 1-based range of pages; lastPage 0 means to the end
  int lastPage = 0;
  std::string title;            // the report's own when empty
  // Further request parameters a format may read (for example "dpi"); names in lower case.
  std::map<std::string, std::string> parameters;
};

struct Format {
  std::string_view name;         // lower case, as clients spell it in "format"
  std::string_view contentType;  // of the answer
  std::string_view extension;    // of the file name offered for download, without the dot
  bool attachment;               // answered as a file to save rather than a page to show
  void (*write)(const engine::PreparedReport& report, std::ostream& out, const ExportOptions& options);
  // The same output fed by the build as its pages become final; null when the format needs the
  // finished report. Either road gives the same document.
  std::unique_ptr<PageStream> (*stream)(std::ostream& out, const ExportOptions& options) = nullptr;
};

// The format of that name in any letter case; null when there is none.
const Format* findFormat(std::string_view name);
const std::vector<Format>& formats();
// The request parameters that formats read as options ("dpi", "separator"...; lower case). They
// belong to the server, so they never reach a report as variables.
const std::vector<std::string_view>& formatOptionNames();
// The names of every format, comma-separated, for error answers.
std::string formatNames();

// Reads "N" or "N-M" (either side may be empty) into the options' page range; false when the
// text is not such a range.
bool parsePageRange(std::string_view text, ExportOptions& options);

}  // namespace ostrel::exports
