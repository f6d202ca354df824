#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"

namespace session {

// Progress of one background job (2000-pixel export, proof export, folder watermark batch).
struct ExportJobState {
  bool running = false;
  std::int64_t total = 0;
  std::int64_t current = 0;
  std::int64_t percent = 0;
  std::string status;   // "idle", "running", "done", "done_warn"
  std::string message;  // Italian, for the user
  double speedFps = 0;
  std::int64_t errors = 0;
  double updatedAt = 0;  // seconds since 1970, with fractions
};

// The record in field order.
base::Json ExportJobStateToJson(const ExportJobState& job);

}  // namespace session
