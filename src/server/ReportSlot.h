// A report slot: the report object and the host's own state that one report request uses from
// its get-variables step until its answer is ready to send. Slots are reused between requests.
#pragma once

#include "engine/Report.h"
#include "engine/Variables.h"

#include <memory>
#include <string>
#include <vector>

namespace ostrel::server {

// The host's per-slot state (its own report maker and session copy), made once per slot.
struct SlotContext {
  virtual ~SlotContext() = default;
};

struct ReportSlot {
  engine::Report report;  // cleared, with default build limits, before each request
  std::unique_ptr<SlotContext> context;  // made once per slot by the server's OnCreateSlot
  std::string errorText;                 // a user-facing error for the answer; cleared per request
};

// Request variables: names as written, values as quoted text ('...'), in request order,
// duplicates kept.
using RequestVariables = std::vector<engine::Variable>;

}  // namespace ostrel::server
