#include "server/RequestQuery.h"

#include "export/Formats.h"
#include "log/SecretMask.h"
#include "platform/Codec.h"
#include "platform/Text.h"
#include "server/ServerLog.h"

#include <array>

namespace ostrel::server {
namespace {

// Query text: "+" is a space.
std::string decodeQueryText(std::string_view text) { return percentDecode(text, true); }

// Splits `query` and fills `out`, decoding each value once more.
void splitQuery(std::string_view query, RequestQuery& out) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    const std::string_view name = pair.substr(0, eq);
    const std::string_view raw = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (name.empty()) continue;
    std::string value = decodeQueryText(raw);
    if (!isValidUtf8(name) || !isValidUtf8(value)) {
      out.error = "Request parameters must be UTF-8 text";
      return;
    }
    const std::string key = toLowerAscii(name);
    out.all.emplace(key, value);
    if (key == "reportrun") {
      out.secrets.emplace_back(raw);
      out.secrets.push_back(value);
    }
    if (isServerParameter(key)) {
      out.own.emplace(key, value);
      if (key == "report" && !out.reportName) out.reportName = value;
      continue;
    }
    out.variables.push_back(engine::Variable{std::string(name), "'" + value + "'", true});
  }
}

}  // namespace

const std::string* RequestQuery::param(std::string_view lowerName) const {
  auto it = own.find(std::string(lowerName));
  return it == own.end() ? nullptr : &it->second;
}

bool isOn(const std::string* value) {
  if (!value) return false;
  const std::string v = toLowerAscii(*value);
  return v == "1" || v == "true" || v == "yes" || v == "on";
}

bool isServerParameter(std::string_view name) {
  static constexpr std::array<std::string_view, 15> names = {
      "report", "format", "multipage", "pagenav", "pagerange", "sessionid", "cacheid", "print",
      "prn",    "getvariable", "pages", "copies", "collate", "reverse", "printer"};
  const std::string key = toLowerAscii(name);
  for (std::string_view n : names)
    if (n == key) return true;
  for (std::string_view n : exports::formatOptionNames())
    if (n == key) return true;
  return false;
}

std::string loggableTarget(std::string_view target) {
  const std::string decoded = decodeQueryText(target);
  const std::size_t question = decoded.find('?');
  if (question == std::string::npos) return escapeControls(maskSecrets(decoded));
  std::string out = decoded.substr(0, question + 1);
  // The same pairs splitQuery reads: split at "&", the name up to the first "=".
  for (std::size_t start = question + 1;;) {
    const std::size_t amp = decoded.find('&', start);
    const std::string_view pair = std::string_view(decoded).substr(start, amp - start);
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && isSecretName(pair.substr(0, eq))) {
      out.append(pair.substr(0, eq + 1));
      out += "***";
    } else {
      out.append(pair);
    }
    if (amp == std::string::npos) break;
    out += '&';
    start = amp + 1;
  }
  return escapeControls(maskSecrets(out));
}

RequestQuery parseGetTarget(std::string_view target) {
  RequestQuery out;
  const std::string decoded = decodeQueryText(target);
  const std::size_t question = decoded.find('?');
  out.path = decoded.substr(0, question);
  if (out.path.empty()) out.path = "/";
  if (question != std::string::npos) splitQuery(std::string_view(decoded).substr(question + 1), out);
  return out;
}

RequestQuery parsePostBody(std::string_view target, std::string_view body) {
  RequestQuery out;
  out.path = decodeQueryText(target.substr(0, target.find('?')));
  if (out.path.empty()) out.path = "/";
  splitQuery(body, out);
  return out;
}

}  // namespace ostrel::server
