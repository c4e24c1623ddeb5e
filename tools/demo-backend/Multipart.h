// Reading a multipart/form-data body into its parts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::demo {

struct FormPart {
  std::string name;         // the form field ("UploadData", "files[]")
  std::string filename;     // as sent; empty for plain fields
  std::string contentType;  // empty when the part names none
  std::string data;
};

// The boundary named by a Content-Type value, or nullopt when it is not multipart/form-data.
std::optional<std::string> formBoundary(std::string_view contentType);

// The parts of `body`, in order. Throws std::invalid_argument for a body that does not follow
// the format (a part without its header block, a missing closing delimiter).
std::vector<FormPart> parseForm(std::string_view body, std::string_view boundary);

}  // namespace ostrel::demo
