// What every caller of the backend shares: reading the reply envelope, building addresses,
// checking report ids and keeping downloaded files.
#pragma once

#include <boost/json/object.hpp>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace ostrel {

// ---- outcomes ----

// The outcome codes of backend calls ("SymbCode", and the codes a call sets itself), as
// std::error_code (category "backend"): callers above test the outcome by value, while the
// code's text stays what logs and user texts show.
enum class BackendError {
  ok = 0,
  queryUserError = 1,  // "QUERY_USER_ERROR": the backend refused, with a text for the user
  queryError = 2,      // "QUERY_ERROR"
  invalidToken = 3,    // "INVALID_TOKEN"
  tokenExpired = 4,    // "TOKEN_EXPIRED"
  authRestart = 5,     // "AUTH_RESTART": the call asks for a new sign-in
  httpError = 6,       // "HTTP_ERROR": no usable exchange
  other = 7,           // any other code, or none
};

const std::error_category& backendCategory() noexcept;
std::error_code make_error_code(BackendError e) noexcept;
// The outcome a code text names; "OK" is no error.
std::error_code backendError(std::string_view code);

// ---- the reply envelope ----

// A backend reply: a JSON object with "SymbCode" ("OK" or an error code), "Message" (a text for
// the user when it failed) and the call's own members.
struct Envelope {
  boost::json::object body;
  std::optional<std::string> code;  // the text of "SymbCode"; nullopt when the member is missing
  std::string message;              // the text of "Message"; empty when the member is missing

  bool ok() const { return code == "OK"; }
  std::error_code error() const { return backendError(code.value_or("")); }
  // The member `name`, null when missing.
  const boost::json::value* member(std::string_view name) const { return body.if_contains(name); }
  // The member `name` as cell text; empty when missing or null.
  std::string text(std::string_view name) const;
};

// The envelope of a reply text. Throws boost::system::system_error when the text is not a JSON
// object.
Envelope parseEnvelope(std::string_view reply);
// The same, nullopt instead of an exception.
std::optional<Envelope> readEnvelope(std::string_view reply);

// ---- addresses ----

// `address` (scheme, host, maybe a base path, no final "/") followed by "/segment" for each of
// `segments`, each percent-encoded whole: a token or name holding "/", "?" or "#" stays one
// segment and cannot pick another path; a segment of "." or ".." is encoded too ("%2E%2E").
// An empty segment stays empty ("/in-params/").
std::string backendUrl(std::string_view address, std::initializer_list<std::string_view> segments);

// An answer of `url` the caller could not use: when it is not a JSON object at all (an error
// page, a cut-off body), the calling thread's CallContext notes the call as failed, so that a
// client request gets 502 rather than a generic error. A JSON object (an envelope saying why
// the backend refused) is the caller's business and is not noted.
void noteUnusableAnswer(const std::string& url, std::string_view reply);

// ---- report ids ----

// Whether `id` is a report id: a decimal number of 1 to 18 digits, the only form that may name
// files and addresses.
bool isReportId(std::string_view id);

// ---- downloaded files ----
// The caller holds the file's FileLock around these steps, so nobody opens a half-written copy.

// `file` opened for reading when it exists, is readable and `usable(file)` (when given) agrees;
// otherwise any copy there is removed and the result is null.
std::unique_ptr<std::istream> openCachedFile(const std::filesystem::path& file,
                                             const std::function<bool(const std::filesystem::path&)>& usable = {});

// Where writing a file went wrong: the reason, and the temporary file with what arrived so far
// (still there while the handler runs; empty when there is none).
using FileFailure = std::function<void(const std::string& reason, const std::filesystem::path& part)>;
// Writes the bytes of `file`: `fetch` writes them to the stream it is given and returns whether
// they are complete.
using FileFetch = std::function<bool(std::ostream& out, const std::filesystem::path& part)>;

// Writes `file` through a temporary file beside it that is renamed into place once `fetch` has
// succeeded. False when `fetch` returned false or the temporary file could not be created; an
// exception from `fetch` or the rename goes to `failed` when given, else it passes on. The
// temporary file is always gone afterwards.
bool writeFileSafely(const std::filesystem::path& file, const FileFetch& fetch, const FileFailure& failed = {});

// writeFileSafely, then `file` opened for reading; null when anything failed.
std::unique_ptr<std::istream> downloadFile(const std::filesystem::path& file, const FileFetch& fetch,
                                           const FileFailure& failed = {});

}  // namespace ostrel

template <>
struct std::is_error_code_enum<ostrel::BackendError> : std::true_type {};
