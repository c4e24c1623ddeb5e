// The outcome of one task request, and the reasons a task can fail.
#pragma once

#include <cstdint>
#include <string>

namespace ostrel {

enum class TaskErrorReason : std::uint8_t {
  CONNECTION_ERROR,  // "HTTP_ERROR": the exchange failed
  INVALID_TOKEN,
  TOKEN_EXPIRED,
  QUERY_ERROR,
  QUERY_USER_ERROR,
  GENERIC_ERROR,  // any other code but "OK"
};

class TaskResponse {
 public:
  // A successful reply: code "OK" and the whole reply body.
  explicit TaskResponse(std::string body) : symbCode("OK"), requestBody(std::move(body)) {}
  TaskResponse(std::string srvMessage, std::string symbCode, std::string respType)
      : srvMessage(std::move(srvMessage)), symbCode(std::move(symbCode)), respType(std::move(respType)) {}

  std::string srvMessage;  // for the user: the backend's "Message" or the failure text
  std::int32_t statusCode = 0;
  std::string symbCode;     // "OK", the backend's code, or "HTTP_ERROR"
  std::string respType;     // "HTTP_ERROR" for a transport failure
  std::string requestBody;  // on success: the whole reply body (the name is historical)
};

}  // namespace ostrel
