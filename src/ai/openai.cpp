// The OpenAI key test and image model list: one GET of the model list with the stored key.
#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai/ai.h"
#include "ai/internal.h"
#include "base/json/nesting.h"
#include "base/text.h"
#include "platform/http.h"

namespace lumarko {

namespace {

// The order is the ranking: model_rank answers the index, so the first entry comes out on top.
constexpr std::array<std::string_view, 3> kPreferredModels = {"gpt-image-2.5-sunburst", "gpt-image-2.5-flare",
                                                              "gpt-image-2"};

// An id that is not preferred gets 3, the array's size, and so sorts behind all preferred ones.
std::size_t model_rank(std::string_view id) {
    auto it = std::find(kPreferredModels.begin(), kPreferredModels.end(), id);
    return static_cast<std::size_t>(it - kPreferredModels.begin());
}

std::expected<platform::HttpResponse, platform::HttpError> get_models(const std::string& base_url,
                                                                      const std::string& key) {
    platform::HttpRequest request;
    request.url = base_url + "/v1/models";
    request.headers = {{"Authorization", "Bearer " + key}};
    request.timeout = std::chrono::seconds(30);
    request.secrets = {key};
    return platform::http_send(request);
}

bool is_success(int status) { return status >= 200 && status <= 299; }

constexpr std::string_view kInvalidList = "OpenAI-Modellliste ist ungültig";

// The image model ids of a successful answer, in the service's order; none when the answer is
// no model list.
std::optional<std::vector<std::string>> read_model_list(const std::string& body) {
    if (!check_utf8(body).valid) return std::nullopt;
    auto doc = jsonio::parse_json_bounded(body);
    // Text that is no JSON ends here as well, since a discarded document is no object.
    if (!doc.is_object()) return std::nullopt;
    auto data = doc.find("data");
    if (data == doc.end() || !data->is_array()) return std::nullopt;
    std::vector<std::string> kept;
    // Strict about the shape, lenient about the kind: one entry without a string id voids the
    // whole list, while a well-formed id of another model, say "gpt-4o", is just left out. An
    // answer without image models is therefore an empty list, not an error.
    for (const auto& model : *data) {
        if (!model.is_object()) return std::nullopt;
        auto id = model.find("id");
        if (id == model.end() || !id->is_string()) return std::nullopt;
        if (validate_openai_model_id(id->get_ref<const std::string&>())) kept.push_back(id->get<std::string>());
    }
    return kept;
}

}  // namespace

// Answers the trimmed id, so callers must go on with the result and not with their argument. Only
// lower-case letters, digits, dots and hyphens pass: " gpt-image-2 " becomes "gpt-image-2",
// "GPT-Image-2" is refused.
std::expected<std::string, std::string> validate_openai_model_id(std::string_view id) {
    std::string_view trimmed = trim_unicode(id);
    bool ok = trimmed.size() >= 10 && trimmed.size() <= 128 && trimmed.starts_with("gpt-image-") &&
              std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
                  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
              });
    if (!ok) return std::unexpected("Ungültige OpenAI-Bildmodell-ID");
    return std::string(trimmed);
}

std::vector<std::string> rank_openai_models(std::vector<std::string> ids) {
    // The sort must be stable, because models outside the preferred list share one rank and keep
    // the service's order that way: "gpt-image-1", "gpt-image-2", "gpt-image-1-mini" becomes
    // "gpt-image-2", "gpt-image-1", "gpt-image-1-mini".
    std::stable_sort(ids.begin(), ids.end(),
                     [](const std::string& a, const std::string& b) { return model_rank(a) < model_rank(b); });
    return ids;
}

// Applied to texts that quote the service, since an error message may repeat the key it was sent.
std::string hide_api_key(std::string text, std::string_view key) {
    return hide_secret(std::move(text), key, "[API-Schlüssel ausgeblendet]");
}

std::expected<void, std::string> test_openai_api_key(const std::string& base_url, const std::string& key) {
    auto response = get_models(base_url, key);
    if (!response) return std::unexpected(unreachable_text(kOpenAiUnreachable, response.error()));
    // A key is only as good as the answer it gets: a list the model choice cannot read is no pass.
    if (is_success(response->status))
        return read_model_list(response->body) ? std::expected<void, std::string>{}
                                               : std::unexpected(std::string(kInvalidList));
    // Stands unless the body carries a string at error.message. The code is added only to such a
    // message, as in "Bad key (Code: invalid_api_key)"; a code on its own is not shown.
    std::string detail = "OpenAI hat keine auswertbaren Fehlerdetails geliefert.";
    auto doc = jsonio::parse_json_bounded(response->body);
    if (doc.is_object()) {
        auto error = doc.find("error");
        if (error != doc.end() && error->is_object()) {
            auto message = error->find("message");
            if (message != error->end() && message->is_string()) {
                detail = message->get<std::string>();
                auto code = error->find("code");
                if (code != error->end() && code->is_string())
                    detail = fmt::format("{} (Code: {})", detail, code->get<std::string>());
            }
        }
    }
    return std::unexpected(
        fmt::format("OpenAI-Prüfung fehlgeschlagen (HTTP {}): {}", response->status, hide_api_key(detail, key)));
}

std::expected<std::vector<std::string>, std::string> list_openai_image_models(const std::string& base_url,
                                                                              const std::string& key) {
    auto response = get_models(base_url, key);
    if (!response) return std::unexpected("OpenAI-Modellliste konnte nicht geladen werden");
    // Checked before the status, so a refusal whose body is not UTF-8 is reported as unreadable
    // and its HTTP status is not mentioned.
    if (!check_utf8(response->body).valid) return std::unexpected("OpenAI-Modellliste konnte nicht gelesen werden");
    if (!is_success(response->status)) {
        auto doc = jsonio::parse_json_bounded(response->body);
        std::string message = "Unbekannter Fehler";
        // contains() has to come first: operator[] on a document that is not const would insert a
        // null "error" where none exists.
        if (doc.is_object() && doc.contains("error") && doc["error"].is_object()) {
            const auto& error = doc["error"];
            if (auto m = error.find("message"); m != error.end() && m->is_string()) message = m->get<std::string>();
        }
        return std::unexpected(fmt::format("OpenAI-Modellliste fehlgeschlagen (HTTP {}): {}", response->status,
                                           hide_api_key(message, key)));
    }
    auto listed = read_model_list(response->body);
    // An empty list passes here and is answered as such; only a malformed one is an error.
    if (!listed) return std::unexpected(std::string(kInvalidList));
    auto kept = rank_openai_models(std::move(*listed));
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    return kept;
}

}  // namespace lumarko
