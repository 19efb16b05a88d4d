// Ratings, keyword lists, manual capture dates and audio tags of assets, and the places of
// positions: place names at import, the address backfill, place lookup and the map link. Every
// edit changes the catalogue only, never a file; each call opens its own connection to the
// catalogue it is given, unless it is handed the caller's.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace lumarko {

class JobContext;
class ProgressSlot;
class SqlConnection;
struct ResolvedPlace;

// The version of the metadata an asset's row was read with; older rows are read again.
inline constexpr std::int64_t kCurrentMetadataVersion = 3;

inline constexpr std::string_view kRatingRangeText = "Die Bewertung muss zwischen 0 und 5 liegen";
inline constexpr std::string_view kNoKeywordText = "Bitte mindestens ein Schlagwort eingeben";
inline constexpr std::string_view kKeywordCountText =
    "Zum Ändern müssen „Bisher“ und „Neu“ gleich viele Schlagworte enthalten";
inline constexpr std::string_view kManualDateText = "Datum bitte als TT.MM.JJJJ, MM.JJJJ oder JJJJ eingeben";
inline constexpr std::string_view kUnknownAudioTagText = "Unbekanntes Audio-Tag-Feld";

// The keywords of a text split at ",", ";" and line feeds, trimmed of Unicode white space,
// without empty pieces and without repeats by Unicode lower-case form (the first spelling stays).
std::vector<std::string> parse_keyword_list(std::string_view text);
// The stored form of a list: joined by ", "; none for an empty list.
std::optional<std::string> join_keyword_list(const std::vector<std::string>& keywords);

// The value a manual date text stores: the trimmed text («JJJJ», «MM.JJJJ», «TT.MM.JJJJ» of a
// date that exists), none to clear; kManualDateText for anything else.
std::expected<std::optional<std::string>, std::string> validate_manual_date(std::string_view text);

// The multi-asset edits walk the ids in the given order inside one transaction; ids without an
// asset are skipped, and the first database failure rolls the whole call back.
std::expected<void, std::string> set_rating(const std::filesystem::path& catalog, std::int64_t id, std::int64_t rating);
// Replaces the keywords with those of `keywords`, or appends them after each asset's own.
std::expected<void, std::string> set_asset_keywords(const std::filesystem::path& catalog,
                                                    const std::vector<std::int64_t>& asset_ids, std::string_view keywords,
                                                    bool append);
// Removes (`replacement` empty), renames (both lists of one length, paired by position) or adds
// (`previous` empty) single keywords, keeping the others.
std::expected<void, std::string> modify_asset_keywords(const std::filesystem::path& catalog,
                                                       const std::vector<std::int64_t>& asset_ids,
                                                       std::string_view previous, std::string_view replacement);
std::expected<void, std::string> set_asset_manual_date(const std::filesystem::path& catalog,
                                                       const std::vector<std::int64_t>& asset_ids, std::string_view date);
// Sets one of the ten editable tags of the audio assets among the ids (a missing tag row is
// made); other assets are left alone.
std::expected<void, std::string> set_audio_tag_field(const std::filesystem::path& catalog,
                                                     const std::vector<std::int64_t>& asset_ids, std::string_view field,
                                                     std::string_view value);

// ---- Places of positions ---------------------------------------------------------------------

inline constexpr std::string_view kInvalidCoordinatesText = "Ungültige Koordinaten";

// The key of a coordinate's cell of 1/1000 degree: ×1000 rounded with halves away from zero,
// saturated at the limits of 64 bits; NaN gives 0.
std::int64_t location_cell_key(double coordinate);

// The cells one run (an import, a metadata backfill) has settled, with the name found or none:
// a cell is asked about at most once per run, also when it got no name.
struct PlaceNameRun {
    std::map<std::pair<std::int64_t, std::int64_t>, std::optional<std::string>> cells;
};

// The coarse place name of a position ("München, Bayern, Deutschland"): the catalogue's location
// cache, else one reverse-geocoding request whose outcome is written to the cache at once (a
// row with NULL when it gave no name). On a connection inside a transaction only the cache is
// read, so that no request ever runs while a write lock is held. Never fails: a request that
// fails gives none. A cancel ends the wait for the service and the request.
std::optional<std::string> coarse_place_name(SqlConnection& db, double latitude, double longitude,
                                             PlaceNameRun* run = nullptr, const std::atomic<bool>* cancel = nullptr);

// Assets outside the trash with both coordinates whose address is empty.
std::expected<std::int64_t, std::string> missing_location_address_count(const std::filesystem::path& catalog);
// The address backfill's worker: fills in the addresses of those assets from the service, one
// request per cell, reporting on the location record; stops at `cancel` between assets. Answers
// the database's error text when the job must end on it.
std::expected<void, std::string> backfill_location_addresses(JobContext& context, const std::filesystem::path& catalog,
                                                             ProgressSlot& progress, const std::atomic<bool>& cancel);

// One answer of the geocoding service, each address part trimmed; absent when its address
// yields no place part.
std::optional<ResolvedPlace> resolved_place_from_answer(const nlohmann::json& answer);
// The places of a position (both coordinates given) or of a search text, at most five, in the
// service's order without repeated paths. No text and no position: none, without a request.
std::expected<std::vector<ResolvedPlace>, std::string> resolve_location(std::string_view query,
                                                                        std::optional<double> latitude,
                                                                        std::optional<double> longitude);
// The web map search's address for a position; kInvalidCoordinatesText outside ±90/±180.
std::expected<std::string, std::string> map_search_url(double latitude, double longitude);

}  // namespace lumarko
