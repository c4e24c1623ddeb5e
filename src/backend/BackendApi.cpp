#include "backend/BackendApi.h"

#include "platform/CallContext.h"
#include "platform/Codec.h"
#include "platform/FileLock.h"
#include "platform/Json.h"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace ostrel {

const std::error_category& backendCategory() noexcept {
  struct Category : std::error_category {
    const char* name() const noexcept override { return "backend"; }
    std::string message(int value) const override {
      switch (static_cast<BackendError>(value)) {
        case BackendError::ok: return "OK";
        case BackendError::queryUserError: return "QUERY_USER_ERROR";
        case BackendError::queryError: return "QUERY_ERROR";
        case BackendError::invalidToken: return "INVALID_TOKEN";
        case BackendError::tokenExpired: return "TOKEN_EXPIRED";
        case BackendError::authRestart: return "AUTH_RESTART";
        case BackendError::httpError: return "HTTP_ERROR";
        case BackendError::other: break;
      }
      return "backend error";
    }
  };
  static const Category category;
  return category;
}

std::error_code make_error_code(BackendError e) noexcept {
  if (e == BackendError::ok) return {};
  return {static_cast<int>(e), backendCategory()};
}

std::error_code backendError(std::string_view code) {
  for (BackendError e : {BackendError::ok, BackendError::queryUserError, BackendError::queryError, BackendError::invalidToken,
                         BackendError::tokenExpired, BackendError::authRestart, BackendError::httpError})
    if (code == backendCategory().message(static_cast<int>(e))) return make_error_code(e);
  return make_error_code(BackendError::other);
}

std::string Envelope::text(std::string_view name) const {
  const boost::json::value* v = member(name);
  return v && !v->is_null() ? jsonCellText(*v) : std::string();
}

Envelope parseEnvelope(std::string_view reply) {
  boost::json::value parsed = boost::json::parse(reply);
  Envelope e;
  e.body = std::move(parsed.as_object());  // throws for anything but an object
  if (const auto* code = e.member("SymbCode")) e.code = jsonCellText(*code);
  if (const auto* message = e.member("Message")) e.message = jsonCellText(*message);
  return e;
}

std::optional<Envelope> readEnvelope(std::string_view reply) {
  try {
    return parseEnvelope(reply);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void noteUnusableAnswer(const std::string& url, std::string_view reply) {
  CallContext* context = CallScope::current();
  if (!context || readEnvelope(reply)) return;
  context->noteFailure(CallContext::Failure{CallContext::addressOf(url), {}, 200, "the answer is not JSON"});
}

std::string backendUrl(std::string_view address, std::initializer_list<std::string_view> segments) {
  std::string url(address);
  for (std::string_view segment : segments) {
    url += '/';
    // "." and ".." are unreserved, yet HTTP clients resolve them as steps up the path.
    if (segment == "." || segment == "..") {
      for (std::size_t i = 0; i < segment.size(); ++i) url += "%2E";
    } else {
      url += percentEncode(segment);
    }
  }
  return url;
}

bool isReportId(std::string_view id) {
  return !id.empty() && id.size() <= 18 && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::unique_ptr<std::istream> openCachedFile(const std::filesystem::path& file,
                                             const std::function<bool(const std::filesystem::path&)>& usable) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return nullptr;
  if (!usable || usable(file)) {
    auto in = std::make_unique<std::ifstream>(file, std::ios::binary);
    if (*in) return in;
  }
  std::filesystem::remove(file, ec);
  return nullptr;
}

bool writeFileSafely(const std::filesystem::path& file, const FileFetch& fetch, const FileFailure& failed) {
  const std::filesystem::path part = temporaryFileFor(file);
  std::error_code ec;
  try {
    bool complete = false;
    {
      std::ofstream out(part, std::ios::binary | std::ios::trunc);
      if (!out) {
        if (failed) failed("Cannot create file " + file.string(), {});
        return false;
      }
      complete = fetch(out, part);
    }
    if (complete) std::filesystem::rename(part, file);
    std::filesystem::remove(part, ec);
    return complete;
  } catch (const std::exception& e) {
    if (!failed) {
      std::filesystem::remove(part, ec);
      throw;
    }
    failed(e.what(), part);
    std::filesystem::remove(part, ec);
    return false;
  }
}

std::unique_ptr<std::istream> downloadFile(const std::filesystem::path& file, const FileFetch& fetch,
                                           const FileFailure& failed) {
  if (!writeFileSafely(file, fetch, failed)) return nullptr;
  auto in = std::make_unique<std::ifstream>(file, std::ios::binary);
  if (*in) return in;
  if (failed) failed("Cannot open file " + file.string(), {});
  std::error_code ec;
  std::filesystem::remove(file, ec);
  return nullptr;
}

}  // namespace ostrel
