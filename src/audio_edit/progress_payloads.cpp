// The payloads of the waveform and region-export progress events and the export timing.
#include "audio_edit/audio_edit.h"

#include <nlohmann/json.hpp>

#include "base/json/json.h"

namespace lumarko {

namespace {

std::string compact_payload(const auto& payload) {
    // These records hold no path member, so writing cannot fail; bad UTF-8 becomes U+FFFD.
    return jsonio::to_compact_json(payload).value_or("null");
}

}  // namespace

std::string payload_json(const WaveformProgress& p) { return compact_payload(p); }
std::string payload_json(const RegionExportProgress& p) { return compact_payload(p); }

nlohmann::json export_timing_value(const ExportTiming& t) {
    // A plain object: its keys come out in ascending order when it is written.
    return nlohmann::json{{"probe_ms", t.probe_ms},
                          {"process_ms", t.process_ms},
                          {"publish_ms", t.publish_ms},
                          {"publish_method", t.publish_method}};
}

}  // namespace lumarko
