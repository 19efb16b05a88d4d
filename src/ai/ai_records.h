// Answers of the OpenAI and Topaz Labs image services, and the retouch output options; only
// ever read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/record.h"

namespace lumarko {

struct OpenAiModel {
    std::string id;
};
LK_RECORD(OpenAiModel, LK_M(id))

struct OpenAiModelsResponse {
    std::vector<OpenAiModel> data;
};
LK_RECORD(OpenAiModelsResponse, LK_M(data))

struct OpenAiImageData {
    std::optional<std::string> b64_json;
};
LK_RECORD(OpenAiImageData, LK_M(b64_json))

struct OpenAiImageResponse {
    std::vector<OpenAiImageData> data;
};
LK_RECORD(OpenAiImageResponse, LK_M(data))

struct TopazProcessResponse {
    std::string process_id;
    std::optional<std::int64_t> eta;
};
LK_RECORD(TopazProcessResponse, LK_M(process_id), LK_M(eta))

struct TopazStatusResponse {
    std::string status;  // "Completed", "Failed", "Cancelled" or a state passed on
    std::optional<double> progress;  // percent
    std::optional<std::int64_t> eta;
};
LK_RECORD(TopazStatusResponse, LK_M(status), LK_M(progress), LK_M(eta))

struct TopazDownloadResponse {
    std::string download_url;
};
LK_RECORD(TopazDownloadResponse, LK_M(download_url))

// Argument `output` of the retouch command: size first, then quality.
struct AiOutputOptions {
    std::string size;
    std::string quality;
};
LK_RECORD(AiOutputOptions, LK_M(size), LK_M(quality))

}  // namespace lumarko
