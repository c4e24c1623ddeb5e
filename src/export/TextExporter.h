// Pages as plain text on a character grid: each line of text where the report shows it,
// pages separated by a form feed.
#pragma once

#include "engine/PreparedPages.h"

#include <ostream>

namespace ostrel::exports {

struct TextOptions {
  int firstPage = 1, lastPage = 0;  // 1-based; lastPage 0: to the end
};

void exportText(const engine::PreparedReport& report, std::ostream& out, const TextOptions& options = {});

}  // namespace ostrel::exports
