/*
 * Helpers shared by the Service handlers: the SymbCode and Message envelope, JSON replies,
 * out-parameter objects, strict parsing of a request body, reading members as text, a bounded
 * digit check, and an equality test that does not stop at the first differing byte.
 */
#include "ServiceSupport.h"

#include "platform/Json.h"

#include <boost/json/parse.hpp>

namespace ostrel::demo {

namespace json = boost::json;

json::object envelope(std::string_view code, std::string_view message) {
  return json::object{{"SymbCode", code}, {"Message", message}};
}

HttpReply jsonReply(const json::value& body, int status) {
  HttpReply reply;
  reply.status = status;
  reply.body = writeJson(body);
  return reply;
}

json::object outParam(std::string_view name, std::string_view type, json::value value) {
  return json::object{{"paramName", name}, {"type", type}, {"value", std::move(value)}};
}

json::object parseObject(const std::string& body) {
  boost::system::error_code ec;
  json::value value = json::parse(body, ec);
  if (ec || !value.is_object()) throw BadRequest("Некорректный запрос: ожидается объект JSON");
  return std::move(value.get_object());
}

std::string member(const json::object& object, std::string_view name) {
  const json::value* value = object.if_contains(name);
  if (!value || value->is_null()) return {};
  return jsonCellText(*value);
}

std::string digitsOf(const std::string& text) {
  // Nine digits keep an accepted text below 10^9, so std::stol converts it safely in upload; "",
  // "-1", "1.5" and "1234567890" all give "".
  if (text.empty() || text.size() > 9) return {};
  for (char c : text)
    if (c < '0' || c > '9') return {};
  return text;
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Every byte pair is XORed into diff, so the loop does the same work wherever the strings
  // differ; only a length mismatch returns early.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace ostrel::demo
