#include "reports/UReportStorage.h"

#include "backend/BackendApi.h"
#include "backend/HttpQueryMethod.h"
#include "log/UCommonFunctions.h"
#include "platform/FileLock.h"
#include "platform/Paths.h"
#include "platform/HttpClient.h"
#include "platform/Text.h"

#include <chrono>
#include <cmath>
#include <fstream>

namespace ostrel {

DateTime FileAgeDT(const std::filesystem::path& fileName) {
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(fileName, ec);
  if (ec) return DateTime{};
  const auto system = std::chrono::file_clock::to_sys(written);
  DateTime local = localDateTime(std::chrono::time_point_cast<std::chrono::seconds>(system));
  // File dates of the old form count in steps of two seconds.
  CivilDateTime parts = decodeDateTime(local);
  parts.second -= parts.second % 2;
  parts.millisecond = 0;
  return encodeDateTime(parts).value_or(local);
}

std::unique_ptr<std::istream> TReportStorage::loadReport(std::int32_t attach_id, DateTime lastdate) {
  const std::filesystem::path folder = storageFolder("reports") / plainFileName(DbSchema);
  std::filesystem::create_directories(folder);
  const std::filesystem::path local = folder / (std::to_string(attach_id) + ".fr3");
  filename = local.string();
  FileLock lock(local);
  if (auto in = openCachedFile(local, [&](const std::filesystem::path& file) { return !(FileAgeDT(file) < lastdate); }))
    return in;
  return downloadFile(
      local,
      [&](std::ostream& out, const std::filesystem::path&) {
        HttpClient http;
        http.limits.total = kBackendCallLimit;
        HttpRequest request;
        request.url = backendUrl(Session->address, {"files", "get", Session->token, std::to_string(attach_id)});
        const HttpResult result = http.send(request, &out);
        return result.completed() && result.status == 200 && out.flush();
      },
      [](const std::string&, const std::filesystem::path&) {});  // a failed download just means no template
}

}  // namespace ostrel
