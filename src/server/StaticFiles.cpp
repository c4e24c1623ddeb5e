#include "server/StaticFiles.h"

#include "platform/Codec.h"
#include "platform/Paths.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <utility>

namespace ostrel::server {
namespace {

namespace fs = std::filesystem;

StaticAnswer refuse(int status, std::string reason) { return StaticAnswer{status, {}, std::move(reason)}; }

}  // namespace

std::string_view mimeType(const fs::path& file) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},         {".txt", "text/plain; charset=utf-8"},
      {".xml", "application/xml"},           {".svg", "image/svg+xml"},
      {".png", "image/png"},                 {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},               {".gif", "image/gif"},
      {".ico", "image/x-icon"},              {".webp", "image/webp"},
      {".pdf", "application/pdf"},           {".woff", "font/woff"},
      {".woff2", "font/woff2"},              {".ttf", "font/ttf"},
      {".csv", "text/csv; charset=utf-8"},   {".map", "application/json"},
  };
  const std::string extension = toLowerAscii(file.extension().string());
  for (const auto& [ext, type] : types)
    if (ext == extension) return type;
  return "application/octet-stream";
}

StaticAnswer serveStaticFile(const fs::path& root, const std::string& indexFile, std::string_view urlPath) {
  if (root.empty()) return refuse(404, "Not found");
  fs::path relative;
  std::size_t start = 0;
  while (start <= urlPath.size()) {
    std::size_t slash = urlPath.find('/', start);
    if (slash == std::string_view::npos) slash = urlPath.size();
    const std::string_view segment = urlPath.substr(start, slash - start);
    start = slash + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == ".." || segment.find('\\') != std::string_view::npos ||
        segment.find('\0') != std::string_view::npos)
      return refuse(403, "Forbidden");
    relative /= fs::path(std::string(segment));
  }
  std::error_code ec;
  const fs::path realRoot = fs::canonical(root, ec);
  if (ec) return refuse(404, "Not found");
  fs::path candidate = realRoot / relative;
  if (fs::is_directory(candidate, ec)) {
    if (indexFile.empty()) return refuse(404, "Not found");
    candidate /= indexFile;
  }
  const fs::path real = fs::canonical(candidate, ec);
  if (ec) return refuse(404, "Not found");
  if (!isInsideFolder(realRoot, real)) return refuse(403, "Forbidden");
  if (!fs::is_regular_file(real, ec)) return refuse(404, "Not found");
  std::ifstream in(real, std::ios::binary);
  if (!in) return refuse(404, "Not found");
  std::ostringstream content;
  content << in.rdbuf();
  return StaticAnswer{200, std::string(mimeType(real)), content.str()};
}

}  // namespace ostrel::server
