// The "topaz-job-status" event of an upscaling job, which has no progress record.
#include "ai/ai.h"

#include "base/json/json.h"
#include "base/progress.h"

namespace lumarko {

namespace {

std::string compact_payload(const auto& payload) {
    // These records hold no path member, so writing cannot fail; bad UTF-8 becomes U+FFFD.
    return jsonio::to_compact_json(payload).value_or("null");
}

}  // namespace

std::string payload_json(const TopazJobStatus& p) { return compact_payload(p); }

void emit_topaz_job_status(JobContext& context, std::string_view process_id, std::string_view state, std::string message) {
    TopazJobStatus status{std::string(process_id), std::string(state), std::move(message)};
    emit_progress_event(context, "topaz-job-status", status);
}

}  // namespace lumarko
