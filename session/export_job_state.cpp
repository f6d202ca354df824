/*
 * Turns one job's progress record into a JSON object with snake-case keys; it takes no lock, so
 * callers guard a shared record.
 */
#include "session/export_job_state.h"

namespace session {

base::Json ExportJobStateToJson(const ExportJobState& job) {
  base::Json j = base::Json::object();
  j["running"] = job.running;
  j["total"] = job.total;
  j["current"] = job.current;
  j["percent"] = job.percent;
  j["status"] = job.status;
  j["message"] = job.message;
  j["speed_fps"] = job.speedFps;
  j["errors"] = job.errors;
  j["updated_at"] = job.updatedAt;
  return j;
}

}  // namespace session
