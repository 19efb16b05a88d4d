// The payloads of the waveform and region-export progress events and the export timing.
#include "audio_edit/audio_edit.h"

#include <nlohmann/json.hpp>

#include "base/json/json.h"

namespace lumarko {

std::string payload_json(const WaveformProgress& p) { return payload_text(p); }
std::string payload_json(const RegionExportProgress& p) { return payload_text(p); }

nlohmann::json export_timing_value(const ExportTiming& t) {
    // A plain object: its keys come out in ascending order when it is written.
    return nlohmann::json{{"probe_ms", t.probe_ms},
                          {"process_ms", t.process_ms},
                          {"publish_ms", t.publish_ms},
                          {"publish_method", t.publish_method}};
}

}  // namespace lumarko
