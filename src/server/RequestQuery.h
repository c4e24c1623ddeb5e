// How a request's query becomes a report name, the server's own parameters and the report's
// variables.
//
// GET: the whole target is percent-decoded ("+" as a space), the query is what follows the
// first "?". POST: the body is the query as it stands. The query splits at "&" into
// name "=" value pairs; names are matched without regard to case. Values (and the report name)
// are percent-decoded once more, must be UTF-8 and reach the report in single quotes.
#pragma once

#include "server/ReportSlot.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::server {

struct RequestQuery {
  std::string path;                          // decoded, before "?"; "/" when empty
  std::optional<std::string> reportName;     // from "report"; none: not a report request
  std::map<std::string, std::string> own;    // the server's own parameters, lower-case names, first wins
  std::map<std::string, std::string> all;    // every parameter, lower-case names, first wins (format options)
  RequestVariables variables;
  std::vector<std::string> secrets;          // every form the "reportrun" values took
  std::string error;                         // why the query cannot be used; empty when it can

  const std::string* param(std::string_view lowerName) const;
};

// True for a switch that is on: "1", "true", "yes" or "on" in any case; false when absent.
bool isOn(const std::string* value);

// True for the names the server consumes itself (any case), format options among them.
bool isServerParameter(std::string_view name);

// A request target as the server logs it, whatever the request's outcome: decoded once like a
// GET target, the value of every secret parameter replaced by "***" by its place in the query
// (so no secret is shown, registered or not, valid UTF-8 or not), then registered secrets
// masked, then control characters escaped.
std::string loggableTarget(std::string_view target);

RequestQuery parseGetTarget(std::string_view target);
RequestQuery parsePostBody(std::string_view target, std::string_view body);

}  // namespace ostrel::server
