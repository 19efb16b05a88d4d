// Topaz upscaling jobs: one upload, status polls until the job ends, the download link and the
// result, each state kept in the job's row of `topaz_jobs` and sent as "topaz-job-status".
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai/ai.h"
#include "ai/internal.h"
#include "base/json/json.h"
#include "base/text.h"
#include "catalogue/catalogue.h"
#include "sql/sqlite.h"
#include "image_edit/image_edit.h"
#include "import/import.h"
#include "platform/http.h"

namespace lumarko {

namespace fs = std::filesystem;

namespace {

// Takes one image from its source file to a catalogued upscaled result. run_topaz_upscale first
// settles the key, the source row, the file size, the model, the format and the doubled
// dimensions, so that a job that cannot succeed ends before the upload. Then it uploads, inserts
// the job's row and polls; a polled state is written to the row before it is emitted. answer_text
// turns the answers of the upload, status and link requests into text or into that step's message.
// The result is downloaded into a reserved file and handed to finish_topaz_job through the
// blocking runner.
constexpr std::uintmax_t kTopazMaxSourceBytes = 524'288'000;
// The ull suffix makes the product 64 bits wide: it is 4,294,967,296, which no longer fits a
// 32-bit int.
constexpr std::size_t kMaxResultBytes = 4ull * 1024 * 1024 * 1024;
// Compared with the doubled edge, so a source edge may be 16,000 pixels at most.
constexpr std::uint64_t kTopazMaxEdge = 32'000;
constexpr std::string_view kTopazDefaultModel = "Wonder 3.5";
constexpr std::chrono::seconds kConnectLimit{15};
// Covers a whole short exchange. The upload and the download replace it with the stall limit.
constexpr std::chrono::seconds kRequestLimit{60};
// Uploads and downloads may take long; only a stalled transfer ends them.
constexpr std::chrono::seconds kStallLimit{60};

// content_type labels the uploaded file. format is both the output format asked for and the
// signature the result is checked against, so the result keeps the format of its source.
struct SourceKind {
    std::string content_type;
    std::string format;
};

// Goes by the extension alone and reads nothing from the file: "IMG.JPEG" becomes "jpeg", while
// "photo" and "photo.gif" give none.
std::optional<SourceKind> kind_of(const fs::path& path) {
    std::string ext = path.extension().string();
    // extension() keeps the dot, so a size of 1 means a name ending in a dot. Such a name, a
    // missing extension and bytes that are not UTF-8 all become the empty string, which matches no
    // kind below.
    ext = ext.size() > 1 && check_utf8(ext).valid ? ascii_lower(std::string_view(ext).substr(1)) : std::string();
    if (ext == "jpg" || ext == "jpeg") return SourceKind{"image/jpeg", "jpeg"};
    if (ext == "png") return SourceKind{"image/png", "png"};
    if (ext == "tif" || ext == "tiff") return SourceKind{"image/tiff", "tiff"};
    return std::nullopt;
}

constexpr std::string_view kNoLink = "Topaz hat keinen Download-Link geliefert";

// Redirect codes that reach this point count as failures: 204 passes, 302 does not.
bool topaz_is_success(int status) { return status >= 200 && status <= 299; }

// One exchange of the job: the key header unless it goes to the download link.
platform::HttpRequest job_request(std::string method, std::string url, const std::string& key, bool with_key) {
    platform::HttpRequest r;
    r.method = std::move(method);
    r.url = std::move(url);
    // The download link may lead to another host, which must not receive the key.
    if (with_key) r.headers = {{"X-API-Key", key}};
    r.connect_timeout = kConnectLimit;
    r.timeout = kRequestLimit;
    // Set even when the header is left out, so the request knows the key in both cases.
    r.secrets = {key};
    return r;
}

// The messages of one step of the job. The views must outlive the answer_text call; the callers
// pass string literals.
struct Texts {
    std::string_view no_answer, unreadable, failed;
};

// The answer as text, or the step's message; an error status carries the service's text.
std::expected<std::string, std::string> answer_text(const std::expected<platform::HttpResponse, platform::HttpError>& r,
                                                    const Texts& texts) {
    if (!r) {
        // A local failure has nothing to do with the service, so its own text is kept instead of
        // the step's.
        if (r.error().failure == platform::HttpFailure::local) return std::unexpected(r.error().text);
        if (r.error().failure == platform::HttpFailure::body) return std::unexpected(std::string(texts.unreadable));
        return std::unexpected(unreachable_text(texts.no_answer, r.error()));
    }
    // Tested before the status, because the body of an error answer is also put into a message. An
    // error status with a broken body is therefore reported as unreadable, without its code.
    if (!check_utf8(r->body).valid) return std::unexpected(std::string(texts.unreadable));
    // For example, a 401 with {"message":"Invalid"} during the upload gives "Topaz-Upload
    // fehlgeschlagen (HTTP 401 Unauthorized): Invalid".
    if (!topaz_is_success(r->status))
        return std::unexpected(fmt::format("{} (HTTP {}): {}", texts.failed, http_status_with_reason(r->status),
                                           topaz_error_message(r->body)));
    return r->body;
}

// The result's body written into the reserved output file and checked to be of the format asked.
std::expected<void, std::string> download_result(platform::HttpRequest fetch, const fs::path& output,
                                                 std::string_view format) {
    constexpr std::string_view kUnreadable = "Topaz-Ergebnis konnte nicht gelesen werden";
    auto file = open_reserved_file(output);
    if (!file) return std::unexpected(file.error());
    // The body goes to this descriptor instead of memory, which matters for results of up to 4
    // GiB. `file` must stay open until the signature has been read.
    fetch.body_fd = file->get();
    auto result = platform::http_send(fetch);
    if (!result) {
        switch (result.error().failure) {
            // The address is the one part of this request that came from the service, so an
            // invalid request is reported as a missing link.
            case platform::HttpFailure::invalid: return std::unexpected(std::string(kNoLink));
            case platform::HttpFailure::local: return std::unexpected(result.error().text);
            case platform::HttpFailure::body: return std::unexpected(std::string(kUnreadable));
            default: return std::unexpected(std::string("Topaz-Ergebnis konnte nicht heruntergeladen werden"));
        }
    }
    // The body went into the file, so there is no error text of the service to quote here.
    if (!topaz_is_success(result->status))
        return std::unexpected(
            fmt::format("Topaz-Ergebnisdownload fehlgeschlagen (HTTP {})", http_status_with_reason(result->status)));
    char head[12];
    ssize_t n;
    // pread takes its own offset, so it reads from the start although the download has moved the
    // file position. A call interrupted by a signal is repeated.
    do n = ::pread(file->get(), head, sizeof head, 0);
    while (n < 0 && errno == EINTR);
    // The test for a negative n must come first: as a size_t, -1 would become a huge length. A
    // short file passes on just the bytes it has, and an empty one passes none.
    if (n < 0 || !has_image_signature(std::string_view(head, static_cast<std::size_t>(n)), format))
        return std::unexpected(std::string(kUnreadable));
    // Closed by hand because close may be the first call to report a failed write. release() gives
    // up the descriptor first, so it is not closed a second time.
    if (::close(file->release()) != 0) return std::unexpected(io_error_text(std::error_code(errno, std::generic_category())));
    return {};
}

// Progress and ETA are both optional, hence the four forms. A progress of 41.6 without an ETA ends
// in "(42 %)".
std::string status_message(const std::string& id, const TopazStatusResponse& s) {
    if (s.progress && s.eta) return fmt::format("Topaz-Auftrag {}: {} ({:.0f} %, ETA {})", id, s.status, *s.progress, *s.eta);
    if (s.progress) return fmt::format("Topaz-Auftrag {}: {} ({:.0f} %)", id, s.status, *s.progress);
    if (s.eta) return fmt::format("Topaz-Auftrag {}: {} (ETA {})", id, s.status, *s.eta);
    return fmt::format("Topaz-Auftrag {}: {}", id, s.status);
}

}  // namespace

// Looks the code up in a fixed table and puts the number in front: 404 gives "404 Not Found", and
// a code outside the table, such as 299, gives "299 <unknown status code>".
std::string http_status_with_reason(int status) {
    static const std::pair<int, std::string_view> kReasons[] = {
        {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {200, "OK"}, {201, "Created"},
        {202, "Accepted"}, {203, "Non Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
        {206, "Partial Content"}, {207, "Multi-Status"}, {208, "Already Reported"}, {226, "IM Used"},
        {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
        {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
        {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
        {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
        {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
        {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
        {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
        {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
        {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
        {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"},
        {508, "Loop Detected"}, {510, "Not Extended"}, {511, "Network Authentication Required"},
    };
    for (const auto& [code, reason] : kReasons)
        if (code == status) return fmt::format("{} {}", status, reason);
    return fmt::format("{} <unknown status code>", status);
}

// Looks for a top-level "message" first and for "error.message" only when the first is absent. The
// result is never an error, so callers can put it straight into a text.
std::string topaz_error_message(std::string_view body) {
    constexpr std::string_view kUnknown = "Unbekannter Fehler";
    auto doc = jsonio::parse_json_bounded(body);
    if (!doc.is_object()) return std::string(kUnknown);
    // A "message" that is there but not a string ends the search:
    // {"message":null,"error":{"message":"x"}} gives the unknown text, not "x".
    if (auto m = doc.find("message"); m != doc.end()) return m->is_string() ? m->get<std::string>() : std::string(kUnknown);
    const nlohmann::json::json_pointer at("/error/message");
    // contains() comes first because operator[] on a non-const document would add the missing
    // members instead of reporting them.
    if (doc.contains(at) && doc[at].is_string()) return doc[at].get<std::string>();
    return std::string(kUnknown);
}

// Overwrites state, message and error together, so passing no error clears an earlier one. The
// output path is different: COALESCE keeps the stored path when none is given. The row must
// already exist, as nothing is inserted here.
std::expected<void, std::string> update_topaz_job(SqlConnection& db, const std::string& process_id,
                                                  std::string_view state, std::string_view message,
                                                  std::optional<std::string> error,
                                                  std::optional<std::string> output_path) {
    auto done = db.execute(
        "UPDATE topaz_jobs SET state=?2, last_message=?3, error=?4, output_path=COALESCE(?5, output_path), "
        "updated_at=?6 WHERE process_id=?1",
        sql_params(process_id, std::string(state), std::string(message), error, output_path, now_unix_seconds()));
    if (!done) return std::unexpected(sql_error_text(done.error()));
    return {};
}

// Blocks the calling thread for the whole job, including the waits between polls. An error
// returned before the insert leaves no row; after it, the row keeps the last state written.
std::expected<DerivedAsset, std::string> run_topaz_upscale(JobContext& context, const CatalogPaths& paths,
                                                           const ApiKeySource& key_source, const TopazJob& job,
                                                           const BlockingRunner& run_blocking) {
    auto stored_key = key_source();
    if (!stored_key) return std::unexpected(stored_key.error());
    const std::string key = std::move(*stored_key);
    // The service's texts may echo the key; no message carries it on.
    auto hidden = [&](std::string text) { return hide_api_key(std::move(text), key); };
    // For errors that may quote the service. The fixed German texts below are returned without it.
    auto fail = [&](std::string text) { return std::unexpected(hidden(std::move(text))); };

    // Opened before the upload, so an unreachable catalogue ends the job before anything is sent.
    // The same connection then serves all polls.
    auto db = open_catalog_connection(paths.catalog_file);
    if (!db) return std::unexpected(db.error());
    auto stored = query_asset_path_row(*db, job.asset_id);
    if (!stored) return std::unexpected(sql_error_text(stored.error()));
    const fs::path source(*stored);
    std::error_code ec;
    // With the error code a missing or unreadable source becomes a message instead of an
    // exception.
    const std::uintmax_t size = fs::file_size(source, ec);
    if (ec) return std::unexpected(io_error_text(ec));
    // The limit is 500 * 1024 * 1024 bytes; a file of exactly that size still passes.
    if (size > kTopazMaxSourceBytes)
        return std::unexpected(std::string("Das Quellbild ist größer als 500 MB und kann nicht an Topaz übertragen werden"));
    // The default stands in for an absent model only. An empty or differently written name reaches
    // the exact comparison below and is refused.
    const std::string model = job.model.value_or(std::string(kTopazDefaultModel));
    if (model != "Wonder 3.5" && model != "Wonder 2" && model != "Wonder 3")
        return std::unexpected(std::string("Dieses Topaz-Modell wird nicht unterstützt"));
    auto kind = kind_of(source);
    if (!kind) return std::unexpected(std::string("Topaz 2× unterstützt derzeit JPEG, PNG und TIFF"));
    auto dims = read_image_dimensions(source.string());
    if (!dims) return std::unexpected(dims.error());
    // Multiplying by 2ull does the doubling in 64 bits, before the limit is tested. 6000 x 4000
    // asks for 12000 x 8000; an edge of 16,001 gives 32,002 and is refused.
    const std::uint64_t width = 2ull * dims->first, height = 2ull * dims->second;
    if (width > kTopazMaxEdge) return std::unexpected(std::string("Die doppelte Bildbreite übersteigt das Topaz-Limit von 32.000 Pixeln"));
    if (height > kTopazMaxEdge) return std::unexpected(std::string("Die doppelte Bildhöhe übersteigt das Topaz-Limit von 32.000 Pixeln"));
    std::string name = source.filename().string();
    // This name is just a label in the form; the file is opened by its path and its type comes
    // from `kind`.
    if (name.empty() || !check_utf8(name).valid) name = "bild.jpg";

    auto upload = job_request("POST", job.base_url + "/image/v1/enhance/async", key, true);
    // Zero lifts the 60-second limit of job_request. The largest source, sent at 2 MB per second,
    // needs over four minutes.
    upload.timeout = std::chrono::milliseconds(0);
    upload.idle_timeout = kStallLimit;
    // The source is streamed from disk as it is sent.
    upload.form = {platform::form_file("image", source.string(), std::move(name), kind->content_type),
                   platform::form_field("model", model), platform::form_field("output_width", std::to_string(width)),
                   platform::form_field("output_height", std::to_string(height)),
                   platform::form_field("output_format", kind->format)};
    auto accepted_text = answer_text(platform::http_send(upload),
                                     {"Topaz konnte nicht erreicht werden", "Topaz-Antwort konnte nicht gelesen werden",
                                      "Topaz-Upload fehlgeschlagen"});
    if (!accepted_text) return fail(accepted_text.error());
    auto accepted = from_json_text<TopazProcessResponse>(*accepted_text);
    // Without the id the job can be neither polled nor recorded, so an answer that lacks it ends
    // the run.
    if (!accepted) return std::unexpected(std::string("Topaz-Antwort enthält keine Auftragsnummer"));
    const std::string id = accepted->process_id;
    // The id and the ETA come from the service, so the text is cleared of the key before it is
    // stored and emitted.
    const std::string accepted_message =
        hidden(accepted->eta ? fmt::format("Topaz-Auftrag {} angenommen; voraussichtliche Fertigstellung: {}", id, *accepted->eta)
                             : fmt::format("Topaz-Auftrag {} angenommen", id));
    const std::int64_t now = now_unix_seconds();
    // Must come before the first poll, since update_topaz_job changes an existing row. Binding one
    // time to ?4 makes created_at and updated_at equal at the start.
    auto inserted = db->execute(
        "INSERT INTO topaz_jobs(process_id, source_asset_id, state, last_message, created_at, updated_at) "
        "VALUES(?1, ?2, 'Pending', ?3, ?4, ?4)",
        sql_params(id, job.asset_id, accepted_message, now));
    if (!inserted) return std::unexpected(sql_error_text(inserted.error()));
    emit_topaz_job_status(context, id, "Pending", accepted_message);

    bool completed = false;
    // Waits before each request, the first included. With 3 polls at 10 seconds it sleeps at most
    // 30 seconds, and the requests add their own time. With max_polls at 0 nothing is asked and
    // the timeout text below is returned.
    for (int poll = 0; poll < job.polling.max_polls && !completed; ++poll) {
        std::this_thread::sleep_for(job.polling.interval);
        auto text = answer_text(platform::http_send(job_request("GET", job.base_url + "/image/v1/status/" + id, key, true)),
                                {"Topaz-Status konnte nicht abgefragt werden",
                                 "Topaz-Statusantwort konnte nicht gelesen werden", "Topaz-Status fehlgeschlagen"});
        // One failed poll ends the run; the row keeps the state of the last poll that succeeded.
        if (!text) return fail(text.error());
        auto status = from_json_text<TopazStatusResponse>(*text);
        if (!status) return std::unexpected(std::string("Topaz-Statusantwort ist ungültig"));
        const std::string message = hidden(status_message(id, *status));
        // The hidden copy is for storing and showing. The branches below compare the raw status,
        // so hiding cannot change which one is taken.
        const std::string state = hidden(status->status);
        // Written before the event goes out, so a receiver that reads the row on the event finds
        // this state in it.
        if (auto kept = update_topaz_job(*db, id, state, message, std::nullopt, std::nullopt); !kept)
            return std::unexpected(kept.error());
        emit_topaz_job_status(context, id, state, message);
        if (status->status == "Pending" || status->status == "Processing") continue;
        if (status->status == "Completed") {
            completed = true;
            // Goes back to the loop condition, which now ends the loop without another wait.
            continue;
        }
        // Kept for a status that is none of the five known ones. "Paused", say, is first stored
        // and emitted as it came, then the row is set to "Unknown" with the text naming "Paused".
        std::string end_state = "Unknown";
        std::string failure = fmt::format("Topaz-Auftrag {} meldet einen unbekannten Status: {}", id, state);
        if (status->status == "Failed") {
            end_state = "Failed";
            failure = fmt::format("Topaz-Auftrag {} konnte das Bild nicht verarbeiten", id);
        } else if (status->status == "Cancelled") {
            end_state = "Cancelled";
            failure = fmt::format("Topaz-Auftrag {} wurde abgebrochen", id);
        }
        failure = hidden(std::move(failure));
        // Second write of this poll: the failure text replaces the progress message and also fills
        // the error column.
        if (auto kept = update_topaz_job(*db, id, end_state, failure, failure, std::nullopt); !kept)
            return std::unexpected(kept.error());
        return std::unexpected(failure);
    }
    // Reached without completion only when the polls have run out, as the other endings return
    // inside the loop.
    if (!completed) return std::unexpected(std::string("Topaz hat innerhalb von 15 Minuten kein Ergebnis geliefert"));

    // This answer holds a link, not the image; the image is fetched from that link in a request of
    // its own.
    auto link_text = answer_text(platform::http_send(job_request("GET", job.base_url + "/image/v1/download/" + id, key, true)),
                                 {"Topaz-Ausgabe konnte nicht angefordert werden",
                                  "Topaz-Ausgabeantwort konnte nicht gelesen werden", "Topaz-Ausgabe fehlgeschlagen"});
    if (!link_text) return fail(link_text.error());
    auto link = from_json_text<TopazDownloadResponse>(*link_text);
    // Only a web address is fetched: libcurl would read file:// and others too.
    if (!link || !platform::check_service_url(link->download_url)) return std::unexpected(std::string(kNoLink));

    auto fetch = job_request("GET", link->download_url, key, false);
    fetch.timeout = std::chrono::milliseconds(0);
    fetch.idle_timeout = kStallLimit;
    fetch.max_body = kMaxResultBytes;
    fetch.max_redirects = 5;
    // Chosen this late so that a job failing in an earlier step leaves no output file behind.
    auto output = next_topaz_output_path(source);
    if (!output) return std::unexpected(output.error());
    // Holds the output's folder open. Writing and, after a failed download, unlinking both go
    // through it, so the file removed is the one in that same folder.
    auto reached = reach_reserved_output(paths.catalog_file, *output);
    if (!reached) return std::unexpected(reached.error());
    // The result goes straight into its reserved file, which is removed again unless all is well.
    if (auto saved = download_result(fetch, reached->through(), kind->format); !saved) {
        ::unlinkat(reached->folder.get(), reached->name.c_str(), 0);
        return std::unexpected(saved.error());
    }
    // Tells whether finish_topaz_job took over the file. Until then this method must remove it;
    // afterwards that method decides, and it keeps the file once the catalogue is open.
    bool handed_over = false;
    // The closure captures locals by reference, so the runner may return only after the closure
    // has ended.
    auto finished = run_blocking([&]() {
        handed_over = true;
        return finish_topaz_job(context, paths, *output, source, job.asset_id, id, job.tools);
    });
    // The runner failed without starting the closure, so nobody else will remove the downloaded
    // file.
    if (!finished && !handed_over) ::unlink(output->c_str());
    return finished;
}

}  // namespace lumarko
