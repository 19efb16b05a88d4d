// "Präziser Adressabgleich": the addresses of geotagged assets that have none, from the
// service's display name at zoom 18, one request per cell and run.
#include <map>

#include <fmt/format.h>

#include "base/job_context.h"
#include "base/progress.h"
#include "base/text.h"
#include "catalogue/catalogue.h"
#include "metadata/geocoding.h"
#include "metadata/metadata.h"
#include "base/counts.h"

namespace lumarko {

namespace {

// Gives assets that have coordinates but no address the service's display name for their position.
// The count and the worker share one WHERE condition, so the number announced and the work done
// follow the same rule. The worker reads the whole candidate list first and walks it in id order.
// It reduces each position to a cell, sends a request only for a cell the run has not settled, and
// writes the answer with an UPDATE that checks again for an empty address. Cancelling leaves the
// loop and still reaches the closing progress update.
constexpr std::string_view kCandidateCondition =
    "trash_original_path IS NULL AND gps_latitude IS NOT NULL AND gps_longitude IS NOT NULL AND "
    "trim(COALESCE(location_address, '')) = ''";
// Only the flag handed to update_progress depends on this: it is true after assets 5, 10, 15 and
// so on. The counters are updated through the same call for the assets between.
constexpr std::uint64_t kEmitEvery = 5;

struct Candidate {
    std::int64_t id = 0;
    std::string filename;
    double latitude = 0;
    double longitude = 0;
};

// The rows are collected before the first request, so no SELECT stays open during the network
// waits or while the loop updates the column it filters on.
std::expected<std::vector<Candidate>, std::string> read_candidates(SqlConnection& db) {
    auto rows = db.query_rows(
        fmt::format("SELECT id, filename, gps_latitude, gps_longitude FROM assets WHERE {} ORDER BY id",
                    kCandidateCondition),
        {}, [](const Row& r) -> SqlResult<Candidate> {
            Candidate c;
            // The column numbers follow the SELECT list above and must change with it. The
            // coordinates can be read as plain numbers because the condition excludes NULL.
            c.id = LK_TRY(r.integer(0));
            c.filename = LK_TRY(r.text(1));
            c.latitude = LK_TRY(r.real(2));
            c.longitude = LK_TRY(r.real(3));
            return c;
        });
    if (!rows) return std::unexpected(sql_error_text(rows.error()));
    return std::move(*rows);
}

// The address of a zoom-18 answer: its display name, trimmed; none when that leaves nothing.
std::optional<std::string> address_from_answer(const nlohmann::json& answer) {
    if (!answer.is_object()) return std::nullopt;
    auto display = answer.find("display_name");
    if (display == answer.end() || !display->is_string()) return std::nullopt;
    // The view points into the string owned by `answer`, so the result is copied before it leaves
    // the function.
    std::string_view text = trim_unicode(display->get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

}  // namespace

std::expected<std::int64_t, std::string> missing_location_address_count(const std::filesystem::path& catalog) {
    auto db = open_catalog_connection(catalog);
    if (!db) return std::unexpected(db.error());
    auto n = db->query_int(fmt::format("SELECT COUNT(*) FROM assets WHERE {}", kCandidateCondition));
    if (!n) return std::unexpected(sql_error_text(n.error()));
    return *n;
}

std::expected<void, std::string> backfill_location_addresses(JobContext& context, const std::filesystem::path& catalog,
                                                             ProgressSlot& progress, const std::atomic<bool>& cancel) {
    auto db = open_catalog_connection(catalog);
    if (!db) return std::unexpected(db.error());
    auto candidates = read_candidates(*db);
    if (!candidates) return std::unexpected(candidates.error());
    const std::uint64_t n = candidates->size();
    if (auto r = update_progress(context, progress, true, [&](JobProgress& p) {
            p.discovered = n;
            p.processed = p.imported = p.skipped = p.failed = 0;
            p.message = fmt::format("Ermittle Adressen aus Koordinaten – 0 von {}", count_text(n));
        });
        !r)
        return r;

    // The emptiness test is repeated because an address may have been entered since the list was
    // read. Such an address is kept, and the asset then counts as one without a result.
    auto store = db->prepare("UPDATE assets SET location_address=?1 WHERE id=?2 AND trim(COALESCE(location_address, '')) = ''");
    if (!store) return std::unexpected(sql_error_text(store.error()));
    // An entry holding no value means the cell was asked about and gave no address, so it is not
    // asked again. For example, 48.1374/11.5754 and 48.1371/11.5749 both give the cell
    // 48137/11575, and the second asset takes the first one's address.
    std::map<std::pair<std::int64_t, std::int64_t>, std::optional<std::string>> looked_up;
    for (std::uint64_t i = 1; i <= n; ++i) {
        if (cancel.load()) break;
        const Candidate& c = (*candidates)[i - 1];
        if (auto r = update_progress(context, progress, false, [&](JobProgress& p) {
                p.current_asset_id = c.id;
                p.current_file = c.filename;
                p.message = fmt::format("Ermittle Adressen aus Koordinaten – {} von {}", count_text(i), count_text(n));
            });
            !r)
            return r;
        const std::pair cell{location_cell_key(c.latitude), location_cell_key(c.longitude)};
        auto known = looked_up.find(cell);
        if (known == looked_up.end()) {
            auto request = metadata_detail::curl_reverse_geocode(c.latitude, c.longitude, metadata_detail::kAddressUse,
                                                                 &cancel);
            // An error here ends the whole run, whereas a request that merely brings no answer is
            // remembered as an empty cell and the loop goes on.
            if (!request) return std::unexpected(request.error());
            // A cancel during the wait or the request leaves this asset for the next run.
            if (request->cancelled) break;
            std::optional<std::string> address;
            if (request->answer) address = address_from_answer(*request->answer);
            known = looked_up.emplace(cell, std::move(address)).first;
        }
        bool stored = false;
        if (known->second) {
            if (auto b = store->bind(sql_params(*known->second, c.id)); !b) return std::unexpected(sql_error_text(b.error()));
            auto stepped = store->step();
            // Reset before the check, so the statement is released on both paths; SQLite refuses
            // new bindings on a stepped statement that was not reset.
            store->reset();
            if (!stepped) return std::unexpected(sql_error_text(stepped.error()));
            stored = db->changes() > 0;
        }
        if (auto r = update_progress(context, progress, i % kEmitEvery == 0, [&](JobProgress& p) {
                p.processed = i;
                // `failed` covers both a cell without an address and an UPDATE that matched no
                // row, so after each finished asset imported plus failed equals processed.
                ++(stored ? p.imported : p.failed);
            });
            !r)
            return r;
    }

    // Also reached directly when there are no candidates. After a cancel, `processed` stays at the
    // last finished asset, and the one that was interrupted is in neither counter.
    return update_progress(context, progress, true, [&](JobProgress& p) {
        p.running = false;
        p.current_file.reset();
        p.current_asset_id.reset();
        p.cancelled = cancel.load();
        p.message = p.cancelled
                        ? fmt::format("Adressabgleich abgebrochen: {} gespeichert", count_of(p.imported, "Adresse", "Adressen"))
                        : fmt::format("Präziser Adressabgleich fertig: {} ergänzt, {} ohne Ergebnis",
                                      count_of(p.imported, "Adresse", "Adressen"), count_text(p.failed));
    });
}

}  // namespace lumarko
