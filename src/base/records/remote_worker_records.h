// Records of the remote worker's answers (identity, job, package) and the local copy of a
// finished catalogue job ("catalogue-v1.json").
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/json/json_value.h"
#include "base/json/record.h"

namespace lumarko::worker {

// One file on the server as the worker saw it; equal in all five members = same file state.
struct Identity {
    std::string source;
    std::uint64_t size = 0;
    std::uint64_t mtimeNs = 0;
    std::uint64_t mtimeSec = 0;
    std::string sample;  // SHA-256 of the first and the last 64 KiB
    bool operator==(const Identity&) const = default;
};
LK_RECORD(Identity, LK_M(source), LK_M(size), LK_M(mtimeNs), LK_M(mtimeSec), LK_M(sample))

struct Job {
    std::string key;
    Identity identity;
    std::string format;  // "lk-editor-1" or "lk-catalogue-1"
    std::string state;   // queued, running, ready, failed, cancelled
    std::string stage;
    std::uint8_t percent = 0;
    double created = 0;
    std::optional<std::string> error;
    bool operator==(const Job&) const = default;
};
LK_RECORD(Job, LK_M(key), LK_M(identity), LK_M(format), LK_M(state), LK_M(stage), LK_M(percent),
          LK_M(created, jsonio::with_default), LK_M(error))

// A finished job with its result files (name -> base64 content).
struct Package {
    Job job;
    std::map<std::string, std::string> files;
};
LK_RECORD(Package, LK_M(job), LK_M(files))

// "catalogue-v1.json" is written and read only up to this size.
inline constexpr std::size_t kPreparedFileLimit = 3000000;

// The local record of one finished catalogue-data job.
struct Prepared {
    std::string key;
    JsonValue probe;  // FFprobe answer, main video stream first
    std::string exif;  // base64; empty when there is none
    std::optional<std::string> jpeg;  // base64 preview; absent exactly when no_cover
    bool image = false;
    bool no_cover = false;
};
LK_RECORD(Prepared, LK_M(key), LK_M(probe), LK_M(exif), LK_M(jpeg), LK_M(image), LK_M(no_cover))

}  // namespace lumarko::worker
