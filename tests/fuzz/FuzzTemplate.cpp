// Template files come from customers' backends: the loader must refuse, never crash or hang.
#include "engine/ReportLog.h"
#include "engine/TemplateLoader.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ostrel::engine::ReportLog log;
  try {
    (void)ostrel::engine::loadTemplate(std::string_view(reinterpret_cast<const char*>(data), size), log);
  } catch (const ostrel::engine::TemplateError&) {
  }
  return 0;
}
