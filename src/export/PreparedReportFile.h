// The prepared-report file: a built report's pages as XML, gzip-compressed, to keep and to
// export again later to any format without the backend. Images are stored once each.
#pragma once

#include "engine/PreparedPages.h"

#include <istream>
#include <ostream>
#include <stdexcept>

namespace ostrel::exports {

class PreparedFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void savePreparedReport(const engine::PreparedReport& report, std::ostream& out);

// Throws PreparedFileError for anything that is not a whole prepared-report file of ours.
engine::PreparedReport loadPreparedReport(std::istream& in);

// Whether the bytes start like a gzip stream (how a prepared-report file starts).
bool looksLikePreparedReport(std::istream& in);

}  // namespace ostrel::exports
