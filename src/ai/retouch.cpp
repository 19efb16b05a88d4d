// Retouching images by instruction with the OpenAI image edit endpoint: checks, one multipart
// request, the answer's image, and saving it as a derived asset beside its source.
#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai/ai.h"
#include "ai/internal.h"
#include "base/job_context.h"
#include "base/json/json.h"
#include "base/text.h"
#include "catalogue/catalogue.h"
#include "sql/sqlite.h"
#include "image_edit/image_edit.h"
#include "import/import.h"
#include "panorama/panorama.h"
#include "platform/http.h"

namespace lumarko {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDefaultModel = "gpt-image-2";
// Counted in code points after trimming, not in bytes, so umlauts do not shorten the limit.
constexpr std::size_t kMaxInstruction = 4000;
constexpr std::uintmax_t kMaxSourceBytes = 50ull * 1024 * 1024;
constexpr std::size_t kMaxAnswerBytes = 256ull * 1024 * 1024;
// The area and edge bounds that resolve_ai_output_size keeps to. 3840x2160 meets the upper area
// exactly.
constexpr double kMaxPixels = 8'294'400;
constexpr double kMinPixels = 655'360;
constexpr double kMaxEdge = 3840;
constexpr std::string_view kPanoramaPrompt =
    "Erstelle aus den Eingabebildern in ihrer gegebenen Reihenfolge ein einziges nahtloses Panorama. Bewahre die "
    "vorhandenen Motive und Perspektiven so weit wie möglich; ergänze nur Übergänge und fehlende Randbereiche. "
    "Zusätzliche Anweisung: ";
constexpr std::string_view kInvalidImage = "OpenAI hat ungültige Bilddaten geliefert";
constexpr std::string_view kUnreadableAnswer = "OpenAI-Antwort konnte nicht gelesen werden";

// Counts the bytes that are not continuation bytes (10xxxxxx), which is one per character in valid
// UTF-8: "für" has four bytes and counts 3.
std::size_t code_points(std::string_view s) {
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The first `n` code points of valid UTF-8.
std::string_view first_code_points(std::string_view s, std::size_t n) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        // The cut falls just before the lead byte of character n + 1, so no character is split:
        // the first 2 of "für" are the three bytes of "fü".
        if (seen == n) return s.substr(0, i);
        ++seen;
    }
    return s;
}

// Saturating, NaN as 0, like the float-to-integer casts the sizes are defined with.
std::int64_t to_int(double v) {
    if (std::isnan(v)) return 0;
    // Casting a double outside the integer's range is undefined behaviour, so the ends are caught
    // first; 9.2e18 lies just below 2^63, about 9.223e18.
    if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// Goes by the extension alone and does not open the file. A name without extension or with a bare
// trailing dot has none to offer, and bytes that are not UTF-8 are refused, since Linux file names
// may hold any.
std::optional<std::string> content_type_of(const fs::path& path) {
    std::string ext = path.extension().string();
    if (ext.size() < 2 || !check_utf8(ext).valid) return std::nullopt;
    ext = ascii_lower(std::string_view(ext).substr(1));
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "png") return "image/png";
    if (ext == "webp") return "image/webp";
    return std::nullopt;
}

std::string output_format_of(const fs::path& path) {
    std::string ext = ascii_lower(path.extension().string());
    if (ext == ".webp") return "webp";
    if (ext == ".png") return "png";
    // In run_openai_retouch the sources have already passed content_type_of, so what lands here is
    // "jpg" or "jpeg".
    return "jpeg";
}

// The prefixes have 12 characters, so the size test demands something after them:
// "gpt-image-2.5-flare" belongs, while "gpt-image-2." and "gpt-image-20" do not.
bool in_gpt_image_2_family(std::string_view model) {
    return model == "gpt-image-2" ||
           (model.size() > 12 && (model.starts_with("gpt-image-2-") || model.starts_with("gpt-image-2.")));
}

std::optional<std::string> error_message_of(std::string_view body) {
    auto doc = jsonio::parse_json_bounded(body);
    if (doc.is_discarded()) return std::nullopt;
    const nlohmann::json::json_pointer at("/error/message");
    // Asked before the access below, because doc[at] would create missing members in a document
    // that is not const.
    if (!doc.contains(at) || !doc[at].is_string()) return std::nullopt;
    return doc[at].get<std::string>();
}

// Prefers the service's own message, then the raw body cut to 2000 characters, such as a proxy's
// error page, and a fixed text only for a blank body.
std::string refusal_detail(std::string_view body) {
    if (auto message = error_message_of(body)) return *message;
    std::string_view trimmed = trim_unicode(body);
    if (!trimmed.empty()) return std::string(first_code_points(trimmed, 2000));
    return "Unbekannter Fehler";
}

// Takes the first image of a successful answer. `format` must be the one sent as output_format:
// PNG bytes answering a JPEG request are refused. Error texts may quote the service, so the caller
// hides the key in them.
std::expected<std::string, std::string> image_of_answer(std::string_view body, std::string_view format) {
    auto answer = from_json_text<OpenAiImageResponse>(body);
    if (!answer) {
        if (auto message = error_message_of(body))
            return std::unexpected(fmt::format("OpenAI hat kein Ergebnis geliefert: {}", *message));
        return std::unexpected(std::string("OpenAI-Antwort enthält kein lesbares Bild"));
    }
    // The answer can have the right shape and still lack an image; a message in the body then
    // explains more than the general text.
    if (answer->data.empty() || !answer->data.front().b64_json) {
        if (auto message = error_message_of(body)) return std::unexpected(*message);
        return std::unexpected(std::string("OpenAI hat kein Retuschebild geliefert"));
    }
    auto bytes = decode_base64(*answer->data.front().b64_json, Base64Rules::strict);
    if (!bytes) return std::unexpected(std::string(kInvalidImage));
    if (bytes->empty()) return std::unexpected(std::string("OpenAI hat eine leere Bilddatei geliefert"));
    // Written as they come, so they must at least be a file of the requested kind.
    if (!has_image_signature(*bytes, format)) return std::unexpected(std::string(kInvalidImage));
    return std::move(*bytes);
}

}  // namespace

// Without output options the quality is "medium". The two highest levels depend on the model, so
// the model id must be settled before this is called.
std::expected<std::string, std::string> resolve_ai_quality(std::string_view model,
                                                           const std::optional<AiOutputOptions>& output) {
    if (!output) return std::string("medium");
    const std::string& q = output->quality;
    if (q == "low" || q == "medium" || q == "high" || q == "auto") return q;
    if (q == "xhigh" || q == "max") {
        if (model.starts_with("gpt-image-2.5-")) return q;
        return std::unexpected(std::string(
            "Diese Qualitätsstufe benötigt GPT Image 2.5 Sunburst oder Flare. Bitte die Qualität im KI-Schritt ändern."));
    }
    return std::unexpected(std::string("Unbekannte KI-Ausgabequalität"));
}

// Turns the source's dimensions and the chosen size into "WxH" with both sides multiples of 16, a
// ratio of at most 3:1 and the area within bounds. "original" for 6000x4000 is scaled by
// sqrt(8294400 / 24000000), about 0.588, to 3527x2351 and cut down to "3520x2336".
std::expected<std::string, std::string> resolve_ai_output_size(std::int64_t width, std::int64_t height,
                                                               std::string_view key) {
    if (width <= 0 || height <= 0) return std::unexpected(std::string("Bildabmessungen sind noch nicht bekannt."));
    const double W = static_cast<double>(width), H = static_cast<double>(height);
    const double L = std::max(W, H), S = std::min(W, H);
    if (L / S > 3.0)
        return std::unexpected(std::string("OpenAI unterstützt höchstens ein Seitenverhältnis von 3:1. Bitte vorher "
                                           "zuschneiden oder Automatisch wählen."));
    // The wanted scale, with the longer side as reference: "2048" for a 6000 pixel edge gives
    // about 0.341.
    double t = 0;
    if (key == "original") t = 1;
    else if (key == "1536" || key == "2048" || key == "2560" || key == "3840")
        t = static_cast<double>(std::stoi(std::string(key))) / L;
    else
        return std::unexpected(std::string("Unbekannte KI-Ausgabegröße"));
    const double area = W * H;
    // The limits for edge and area only lower the scale; the minimum area is applied last and may
    // enlarge a small source beyond the wanted size. The two cannot collide: at the minimum area
    // even a 3:1 image has a long side of only about 1402.
    const double s = std::max(std::min({t, kMaxEdge / L, std::sqrt(kMaxPixels / area)}), std::sqrt(kMinPixels / area));
    // Dividing, truncating and multiplying rounds down to a multiple of 16, so the upper limits
    // still hold afterwards.
    std::int64_t w = std::max<std::int64_t>(to_int(s * W / 16) * 16, 16);
    std::int64_t h = std::clamp<std::int64_t>(to_int(s * H / 16) * 16, 16, 3840);
    // Rounding each side on its own can push the ratio past 3:1. A 3000x1000 source becomes
    // 2992x992, and the width is then cut to 3 * 992 = 2976.
    w = std::min({w, 3 * h, std::int64_t{3840}});
    h = std::min(h, 3 * w);
    // Rounding down can also fall below the minimum area. The shorter side then grows by 16 and
    // the longer one is worked out again from the source's ratio: 300x200 gives 976x656 with
    // 640,256 pixels, one step later 1008x672 with 677,376.
    while (static_cast<double>(w) * static_cast<double>(h) < kMinPixels) {
        if (W < H) {
            w += 16;
            h = to_int(static_cast<double>(w) * H / W / 16) * 16;
        } else {
            h += 16;
            w = to_int(static_cast<double>(h) * W / H / 16) * 16;
        }
    }
    return fmt::format("{}x{}", w, h);
}

// Checks the whole request before anything is sent, then makes one POST and answers the image in
// memory with the sources, model and instruction that save_retouch_output needs. Nothing is
// written to disk or to the catalogue here.
std::expected<RetouchResult, std::string> run_openai_retouch(const fs::path& catalog_file,
                                                             const ApiKeySource& key_source,
                                                             const std::string& base_url,
                                                             const RetouchRequest& request) {
    RetouchResult result;
    std::string_view instruction = trim_unicode(request.instruction);
    const std::size_t length = code_points(instruction);
    if (length == 0 || length > kMaxInstruction)
        return std::unexpected(std::string("Bitte eine Retusche-Anweisung mit höchstens 4.000 Zeichen eingeben"));
    result.instruction = std::string(instruction);

    // Repeats are dropped and the order kept: 7, 3, 7 becomes 7, 3. The count decides between a
    // single edit and a panorama, so 7, 7 is a single edit. The first id determines the output
    // format, a fixed size and the source the result is linked to.
    std::vector<std::int64_t> ids;
    for (std::int64_t id : request.asset_ids)
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    if (ids.empty()) return std::unexpected(std::string("Bitte mindestens ein Bild für die KI auswählen"));

    auto model = validate_openai_model_id(request.model.value_or(std::string(kDefaultModel)));
    if (!model) return std::unexpected(model.error());
    result.model = std::move(*model);
    // Fetched only after the instruction, the selection and the model have passed, so a faulty
    // request does not touch the key source.
    auto stored_key = key_source();
    if (!stored_key) return std::unexpected(stored_key.error());
    const std::string key = std::move(*stored_key);

    auto db = open_catalog_connection(catalog_file);
    if (!db) return std::unexpected(db.error());
    for (std::int64_t id : ids) {
        auto stored = query_asset_path_row(*db, id);
        if (!stored) return std::unexpected(sql_error_text(stored.error()));
        fs::path path(*stored);
        std::error_code ec;
        // The size is taken from the file itself, which also reports a missing or unreachable
        // source before the upload begins. Exactly 50 MiB still passes.
        const std::uintmax_t size = fs::file_size(path, ec);
        if (ec) return std::unexpected(io_error_text(ec));
        if (size > kMaxSourceBytes)
            return std::unexpected(
                std::string("Ein Quellbild ist größer als 50 MB und kann nicht zur KI übertragen werden"));
        auto type = content_type_of(path);
        if (!type) return std::unexpected(std::string("KI unterstützt derzeit JPEG, PNG und WebP"));
        result.sources.push_back({std::move(path), id, std::move(*type)});
    }
    const RetouchSource& first = result.sources.front();
    // One value for three uses that must agree: the output_format field, the signature check of
    // the answer and, through the first source, the kind of the new file.
    const std::string format = output_format_of(first.path);
    auto quality = resolve_ai_quality(result.model, request.output);
    if (!quality) return std::unexpected(quality.error());
    std::string size = "auto";
    // "auto" goes to the service as it is and needs no dimensions; only a fixed size requires a
    // suitable model and a first source whose dimensions can be found.
    if (request.output && request.output->size != "auto") {
        if (!in_gpt_image_2_family(result.model))
            return std::unexpected(std::string("Feste Ausgabegrößen benötigen GPT Image 2 oder 2.5. Bitte Automatisch "
                                               "oder ein neueres Modell wählen."));
        auto dims = asset_dimensions(*db, first.asset_id, first.path);
        if (!dims) return std::unexpected(dims.error());
        auto fixed = resolve_ai_output_size(dims->first, dims->second, request.output->size);
        if (!fixed) return std::unexpected(fixed.error());
        size = std::move(*fixed);
    }

    platform::HttpRequest post;
    post.method = "POST";
    post.url = base_url + "/v1/images/edits";
    post.headers = {{"Authorization", "Bearer " + key}};
    // The message for a timeout below names 10 minutes, so both must change together.
    post.timeout = std::chrono::seconds(600);
    // Bounds the JSON answer, not the image: base64 turns 3 bytes into 4 characters, so 256 MiB
    // hold an image of less than 192 MiB.
    post.max_body = kMaxAnswerBytes;
    post.secrets = {key};
    // The panorama text goes only into the request. result.instruction stays as the user typed it,
    // trimmed, and is what the catalogue stores later.
    const std::string prompt =
        result.sources.size() == 1 ? result.instruction : std::string(kPanoramaPrompt) + result.instruction;
    post.form = {platform::form_field("model", result.model), platform::form_field("prompt", prompt),
                 platform::form_field("quality", *quality), platform::form_field("output_format", format),
                 platform::form_field("size", size)};
    // The files are streamed from disk as they are sent.
    for (const RetouchSource& source : result.sources) {
        // Only the name given in the form; the file is still read from source.path. A name that is
        // not UTF-8 is replaced by a fixed one, while the content type stays that of the source.
        std::string name = source.path.filename().string();
        if (name.empty() || !check_utf8(name).valid) name = "bild.jpg";
        // The parts follow the order of the sources, which the panorama prompt refers to as the
        // given order.
        post.form.push_back(platform::form_file("image[]", source.path.string(), std::move(name), source.content_type));
    }

    auto response = platform::http_send(post);
    if (!response) {
        // Each kind of failure has its own words. A local failure is passed on in the client's
        // text, since it says nothing about OpenAI being reachable.
        switch (response.error().failure) {
            case platform::HttpFailure::local: return std::unexpected(response.error().text);
            case platform::HttpFailure::invalid:
                return std::unexpected(std::string("OpenAI-Verbindung konnte nicht vorbereitet werden"));
            case platform::HttpFailure::body: return std::unexpected(std::string(kUnreadableAnswer));
            default:
                // The cause decides the words: a run into the limit differs from no connection at all.
                if (response.error().timed_out)
                    return std::unexpected(std::string("OpenAI-Anfrage: Zeitlimit von 10 Minuten erreicht"));
                return std::unexpected(unreachable_text(kOpenAiUnreachable, response.error()));
        }
    }
    const std::string& body = response->body;
    // Comes before the status check because a refusal quotes the body too, and that text has to be
    // valid UTF-8 to be cut by characters.
    if (!check_utf8(body).valid) return std::unexpected(std::string(kUnreadableAnswer));
    // The key is hidden in the finished sentence, as refusal_detail may quote the raw body.
    if (response->status < 200 || response->status > 299)
        return std::unexpected(hide_api_key(
            fmt::format("Die KI hat die Bearbeitung abgelehnt (HTTP {}): {}", response->status, refusal_detail(body)),
            key));
    auto image = image_of_answer(body, format);
    if (!image) return std::unexpected(hide_api_key(image.error(), key));
    result.image = std::move(*image);
    return result;
}

// Reserves a name, writes the image into it, registers the file as an asset and then records its
// origin. The order matters: registration needs the finished file, and the later steps need the
// new asset's id.
std::expected<DerivedAsset, std::string> save_retouch_output(JobContext& context, const CatalogPaths& paths,
                                                             const RetouchResult& result) {
    auto db = open_catalog_connection(paths.catalog_file);
    if (!db) return std::unexpected(db.error());
    const RetouchSource& first = result.sources.front();
    std::vector<PanoramaSourceImage> panorama;
    for (const RetouchSource& s : result.sources) panorama.push_back({s.asset_id, s.path});
    // One source gets a name derived from its own with the tag "ki", several get a panorama name.
    // Either way write_reserved_file expects an empty file to be waiting there.
    auto file = result.sources.size() == 1 ? next_tagged_output_path(first.path, "ki") : panorama_output_path(panorama);
    if (!file) return std::unexpected(file.error());
    auto reached = reach_reserved_output(paths.catalog_file, *file);
    if (!reached) return std::unexpected(reached.error());
    // Written through the place reached below the root, while registration and the answer go on
    // using the plain path.
    if (auto written = write_reserved_file(reached->through(), result.image); !written)
        return std::unexpected(written.error());

    // From here on the written file stays, whatever fails.
    auto id = register_generated_file(context, *db, paths, *file);
    if (!id) return std::unexpected(id.error());
    // Links the first source only; for a panorama the full list is stored further down.
    if (auto linked = link_derived_to_source(*db, first.asset_id, *id); !linked) return std::unexpected(linked.error());
    // For a panorama ai_prompt holds the user's words without the text put in front for the
    // service.
    auto stored = db->execute("UPDATE assets SET ai_model=?1, ai_prompt=?2 WHERE id=?3",
                              sql_params(result.model, result.instruction, *id));
    if (!stored) return std::unexpected(sql_error_text(stored.error()));
    if (result.sources.size() > 1)
        if (auto kept = store_panorama_sources(*db, *id, panorama); !kept) return std::unexpected(kept.error());
    // Asked for the new asset, because the requested size may have been "auto" and says nothing
    // about the image received.
    auto size = asset_dimensions(*db, *id, *file);
    if (!size) return std::unexpected(size.error());
    return DerivedAsset{file->string(), *id, result.sources.size(), size->first, size->second};
}

}  // namespace lumarko
