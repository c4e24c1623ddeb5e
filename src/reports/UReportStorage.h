// Templates kept by file id, refreshed when the backend's copy is newer than the local one.
#pragma once

#include "backend/UTavrinSession.h"
#include "platform/DateTime.h"

#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <string>

namespace ostrel {

class TReportStorage {
 public:
  TReportStorage() = default;

  // The local copy of file `attach_id`, downloaded when missing or older than `lastdate`;
  // nullptr when it cannot be had (no file is left behind then).
  std::unique_ptr<std::istream> loadReport(std::int32_t attach_id, DateTime lastdate);

  std::string filename;
  std::string DbSchema = "default";
  TTavrinSession* Session = nullptr;  // not owned; must be set before loadReport
};

// The file's last change as a local date-time at two-second resolution; 0 when unreadable.
DateTime FileAgeDT(const std::filesystem::path& fileName);

}  // namespace ostrel
