// Files of the root folder for requests that are not report requests. A path never leads
// outside the root: ".." segments are refused, and so is a file whose real location (symbolic
// links followed) lies elsewhere.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ostrel::server {

struct StaticAnswer {
  int status = 404;
  std::string contentType;  // of the file; empty for refusals
  std::string body;         // the file, or a short reason
};

// `urlPath` is the decoded path of the request ("/", "/css/site.css").
StaticAnswer serveStaticFile(const std::filesystem::path& root, const std::string& indexFile, std::string_view urlPath);

// The media type for a file name's extension; "application/octet-stream" when unknown.
std::string_view mimeType(const std::filesystem::path& file);

}  // namespace ostrel::server
