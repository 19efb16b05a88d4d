// The AI services: the status events of upscaling jobs.
#pragma once

#include <string>
#include <string_view>

#include "base/json/record.h"

namespace lumarko {

class JobContext;

// The status of a Topaz job, which has no record: emitted as "topaz-job-status".
struct TopazJobStatus {
    std::string process_id;
    std::string state;  // "Pending", the service's own state texts, "Completed"
    std::string message;
};
LK_RECORD(TopazJobStatus, LK_M(process_id), LK_M(state), LK_M(message))
void emit_topaz_job_status(JobContext& context, std::string_view process_id, std::string_view state, std::string message);
std::string payload_json(const TopazJobStatus& payload);

}  // namespace lumarko
