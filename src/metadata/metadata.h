// Ratings, keyword lists, manual capture dates and audio tags of assets. Every edit changes the
// catalogue only, never a file; each call opens its own connection to the catalogue it is given.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumarko {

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

}  // namespace lumarko
