// The "topaz-job-status" event of an upscaling job, which has no progress record.
#include "ai/ai.h"

#include "base/json/json.h"
#include "base/progress.h"

namespace lumarko {

std::string payload_json(const TopazJobStatus& p) { return payload_text(p); }

void emit_topaz_job_status(JobContext& context, std::string_view process_id, std::string_view state, std::string message) {
    TopazJobStatus status{std::string(process_id), std::string(state), std::move(message)};
    emit_progress_event(context, "topaz-job-status", status);
}

}  // namespace lumarko
