// Pieces shared by the request handlers of Service: failures that become envelopes, and
// readers and writers of the JSON the backend exchanges.
#pragma once

#include "Service.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrel::demo {

// The token was refused; `code` is "INVALID_TOKEN" or "TOKEN_EXPIRED".
class TokenRefused : public std::runtime_error {
 public:
  TokenRefused(std::string code, const std::string& message) : std::runtime_error(message), code(std::move(code)) {}
  std::string code;
};

// The request itself is malformed.
class BadRequest : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

boost::json::object envelope(std::string_view code, std::string_view message);
HttpReply jsonReply(const boost::json::value& body, int status = 200);
boost::json::object outParam(std::string_view name, std::string_view type, boost::json::value value);

// The body as a JSON object; throws BadRequest otherwise.
boost::json::object parseObject(const std::string& body);
// A member as text (a string's content, any other value's JSON text); empty when absent or null.
std::string member(const boost::json::object& object, std::string_view name);
// The digits of a non-negative decimal number, at most 9 of them; empty otherwise.
std::string digitsOf(const std::string& text);
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace ostrel::demo
