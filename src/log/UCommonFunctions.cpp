#include "log/UCommonFunctions.h"

#include "platform/Paths.h"

namespace ostrel {

std::string getExtention(std::string_view fileName) {
  if (fileName.size() < 2) return {};
  for (std::size_t i = fileName.size() - 1; i-- > 0;)
    if (fileName[i] == '.') return std::string(fileName.substr(i));
  return {};
}

}  // namespace ostrel
