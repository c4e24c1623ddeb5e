#include "reports/UReportStorage.h"

#include "backend/HttpQueryMethod.h"
#include "log/UCommonFunctions.h"
#include "platform/FileLock.h"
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
  const std::filesystem::path folder = getUserPath() / "Tavrin7" / "reports" / plainFileName(DbSchema);
  std::filesystem::create_directories(folder);
  const std::filesystem::path local = folder / (std::to_string(attach_id) + ".fr3");
  filename = local.string();
  FileLock lock(local);
  std::error_code ec;
  if (std::filesystem::exists(local, ec) && FileAgeDT(local) < lastdate) std::filesystem::remove(local, ec);
  if (std::filesystem::exists(local, ec)) return std::make_unique<std::ifstream>(local, std::ios::binary);

  const std::filesystem::path part = temporaryFileFor(local);
  try {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot create " + part.string());
    HttpClient http;
    const std::string url =
        Session->address + "/files/get/" + percentEncode(Session->token) + "/" + std::to_string(attach_id);
    HttpRequest request;
    request.url = url;
    const HttpResult result = http.send(request, &out);
    out.close();
    if (!result.completed() || result.status != 200 || !out) throw std::runtime_error("download failed");
    std::filesystem::rename(part, local);
    auto in = std::make_unique<std::ifstream>(local, std::ios::binary);
    if (!*in) throw std::runtime_error("cannot open " + local.string());
    return in;
  } catch (const std::exception&) {
    std::filesystem::remove(part, ec);
    std::filesystem::remove(local, ec);
    return nullptr;
  }
}

}  // namespace ostrel
