// Audio editing and analysis: what other areas may call.
#pragma once

#include <expected>
#include <string>

#include "base/request_registry.h"

namespace lumarko {

// The audio editor's duration probe (media runner, 180 s): a finite duration above 0 seconds.
std::expected<double, std::string> probe_audio_duration(const std::string& path);
// The party-silence and slideshow probe (30 s, the caller's cancel flag): the number FFprobe wrote.
std::expected<double, std::string> probe_track_duration(const std::string& path, const CancelFlag& cancel);

}  // namespace lumarko
