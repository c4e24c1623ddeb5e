#include "server/RequestQuery.h"

#include "platform/Text.h"

#include <array>

namespace ostrel::server {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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
    std::string value = percentDecode(raw);
    if (!isValidUtf8(name) || !isValidUtf8(value)) {
      out.error = "Request parameters must be UTF-8 text";
      return;
    }
    const std::string key = lower(name);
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

std::string percentDecode(std::string_view text, bool plusAsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plusAsSpace && c == '+' ? ' ' : c);
  }
  return out;
}

bool isServerParameter(std::string_view name) {
  static constexpr std::array<std::string_view, 15> names = {
      "report", "format", "multipage", "pagenav", "pagerange", "sessionid", "cacheid", "print",
      "prn",    "getvariable", "pages", "copies", "collate", "reverse", "printer"};
  const std::string key = lower(name);
  for (std::string_view n : names)
    if (n == key) return true;
  return false;
}

RequestQuery parseGetTarget(std::string_view target) {
  RequestQuery out;
  const std::string decoded = percentDecode(target);
  const std::size_t question = decoded.find('?');
  out.path = decoded.substr(0, question);
  if (out.path.empty()) out.path = "/";
  if (question != std::string::npos) splitQuery(std::string_view(decoded).substr(question + 1), out);
  return out;
}

RequestQuery parsePostBody(std::string_view target, std::string_view body) {
  RequestQuery out;
  out.path = percentDecode(target.substr(0, target.find('?')));
  if (out.path.empty()) out.path = "/";
  splitQuery(body, out);
  return out;
}

}  // namespace ostrel::server
