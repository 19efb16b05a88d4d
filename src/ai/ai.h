// The AI services: their API keys, the OpenAI key test and model list, the status events of
// upscaling jobs.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "ai/ai_records.h"
#include "base/json/record.h"

namespace lumarko {

class JobContext;
struct CatalogPaths;
struct DerivedAsset;

inline constexpr std::string_view kOpenAiService = "de.tovi.lumarko.openai";
inline constexpr std::string_view kTopazService = "de.tovi.lumarko.topaz";

// The key of one service as the keyring holds it, read from there at most once per process while
// that read succeeds; save and remove change the keyring first, then this copy.
class ApiKeyCache {
public:
    explicit ApiKeyCache(std::string_view service) : service_(service) {}
    // A copy of the key, absent when none is stored; a failed read is not remembered.
    std::expected<std::optional<std::string>, std::string> key();
    // The key trimmed and checked for its service, then stored in the keyring and here.
    std::expected<void, std::string> save(std::string_view typed);
    std::expected<void, std::string> remove();

private:
    std::string service_;
    std::mutex mutex_;
    bool loaded_ = false;
    std::optional<std::string> key_;
};

// The key of a cache, or "Kein OpenAI-API-Schlüssel im Systemschlüsselbund gespeichert".
std::expected<std::string, std::string> required_openai_key(ApiKeyCache& cache);
// The key of a cache, or "Kein Topaz-API-Schlüssel im Systemschlüsselbund gespeichert".
std::expected<std::string, std::string> required_topaz_key(ApiKeyCache& cache);

// --- OpenAI ---

// The trimmed id of an image model ("gpt-image-" and a-z, 0-9, ".", "-"; 10 to 128 bytes).
std::expected<std::string, std::string> validate_openai_model_id(std::string_view id);
// Stable: the preferred models first, every other id in the service's order.
std::vector<std::string> rank_openai_models(std::vector<std::string> ids);
// Every occurrence of the key replaced by "[API-Schlüssel ausgeblendet]".
std::string hide_api_key(std::string text, std::string_view key);

// GET /v1/models with the key: success, or the service's refusal in German.
std::expected<void, std::string> test_openai_api_key(const std::string& base_url, const std::string& key);
// The image models this key may use, preferred first.
std::expected<std::vector<std::string>, std::string> list_openai_image_models(const std::string& base_url,
                                                                              const std::string& key);

// --- OpenAI image retouch ---

// The quality to send for the model: "medium" without options.
std::expected<std::string, std::string> resolve_ai_quality(std::string_view model,
                                                           const std::optional<AiOutputOptions>& output);
// "<w>x<h>" for a fixed size key and the first source's pixel size.
std::expected<std::string, std::string> resolve_ai_output_size(std::int64_t width, std::int64_t height,
                                                               std::string_view key);

struct RetouchRequest {
    std::vector<std::int64_t> asset_ids;
    std::string instruction;
    std::optional<std::string> model;  // absent: "gpt-image-2"
    std::optional<AiOutputOptions> output;
};

struct RetouchSource {
    std::filesystem::path path;
    std::int64_t asset_id = 0;
    std::string content_type;
};

// What the service returned for checked sources, not yet written anywhere.
struct RetouchResult {
    std::vector<RetouchSource> sources;
    std::string image;  // the decoded file, in the requested format
    std::string model;
    std::string instruction;  // trimmed
};

// Where a request gets its key once its own checks have passed: the key, or why there is none.
using ApiKeySource = std::function<std::expected<std::string, std::string>()>;

// Checks the request, sends one edit request with the key and checks the answer.
std::expected<RetouchResult, std::string> run_openai_retouch(const std::filesystem::path& catalog_file,
                                                             const ApiKeySource& key_source,
                                                             const std::string& base_url,
                                                             const RetouchRequest& request);
// Writes the image beside its first source (or as a panorama) and catalogues it; blocking.
std::expected<DerivedAsset, std::string> save_retouch_output(JobContext& context, const CatalogPaths& paths,
                                                             const RetouchResult& result);

// --- Topaz upscaling ---

// The request answers: the status and its standard reason phrase, "400 Bad Request".
std::string http_status_with_reason(int status);
// The text of a failed Topaz answer: "message", else "/error/message", else "Unbekannter Fehler".
std::string topaz_error_message(std::string_view body);

// Where the metadata tools are looked for; the first ExifTool that exists is used.
struct TopazTools {
    std::vector<std::filesystem::path> exiftool = {"/usr/local/bin/exiftool", "/opt/local/bin/exiftool",
                                                   "/usr/bin/exiftool"};
    std::filesystem::path touch = "/usr/bin/touch";
};

struct TopazPolling {
    std::chrono::milliseconds interval{2000};
    int max_polls = 450;
};

// Runs blocking work for a job (the runtime's blocking pool in the program) and waits for it.
using BlockingRunner = std::function<std::expected<DerivedAsset, std::string>(
    const std::function<std::expected<DerivedAsset, std::string>()>&)>;

struct TopazJob {
    std::int64_t asset_id = 0;
    std::optional<std::string> model;  // absent: "Wonder 3.5"
    std::string base_url;
    TopazPolling polling;
    TopazTools tools;
};

// Uploads the image, polls the job to its end, downloads the result into its reserved output
// file and hands that to finish_topaz_job; every state goes to the job's row and out as
// "topaz-job-status". A failed download leaves no output file.
std::expected<DerivedAsset, std::string> run_topaz_upscale(JobContext& context, const CatalogPaths& paths,
                                                           const ApiKeySource& key_source, const TopazJob& job,
                                                           const BlockingRunner& run_blocking);
// Gives the result, already written to `output` beside its source, the source's metadata and
// file times, and catalogues it right after the source.
std::expected<DerivedAsset, std::string> finish_topaz_job(JobContext& context, const CatalogPaths& paths,
                                                          const std::filesystem::path& output,
                                                          const std::filesystem::path& source,
                                                          std::int64_t source_id, const std::string& process_id,
                                                          const TopazTools& tools);
// ExifTool copies the embedded metadata, touch the access and modification times.
std::expected<void, std::string> copy_metadata_with_exiftool(const std::filesystem::path& source,
                                                             const std::filesystem::path& output,
                                                             const TopazTools& tools);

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
