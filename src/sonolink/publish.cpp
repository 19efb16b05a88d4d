// One audio collection published as a playlist of the companion player: the player's document
// pulled, the playlist written into a copy of it, the copy pushed on the revision it came from.
#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "catalogue/catalogue.h"
#include "collections/collections.h"
#include "sonolink/internal.h"
#include "sonolink/sonolink.h"

namespace lumarko {

namespace {

// Turns one collection into a playlist inside the player's shared JSON document: pull it, edit a
// copy, push the copy back. sonolink_publish_collection runs its local checks first (token,
// collection tree, audio check, player folder, track list, name), so a collection that cannot be
// published costs no request. apply_sonolink_playlist then edits the copy member by member and may
// stop half way with an error; the caller drops the copy in that case, so a half-edited document
// is never pushed. The helpers above it keep malformed members from throwing and treat spellings
// that differ only in outer blanks as one playlist.
constexpr std::string_view kAudioOnly =
    "Nur Sammlungen mit Audiodateien können als Sonolink-Playlist veröffentlicht werden";
constexpr std::string_view kNeedsName = "Die Sammlung braucht einen Namen";
constexpr std::string_view kNoRevision = "Sonolink lieferte keine Revision";
constexpr std::string_view kBadDocument = "Ungültiger Sonolink-Playlist-Stand";
constexpr std::string_view kBadOrder = "Ungültige Sonolink-Playlist-Reihenfolge";
constexpr std::string_view kBadTags = "Ungültige Sonolink-Playlist-Tags";
constexpr std::string_view kBadTrackTags = "Ungültige Sonolink-Track-Tags";
constexpr std::string_view kBadCuePoints = "Ungültige Sonolink-Cue-Punkte";
constexpr std::string_view kBadLoudness = "Ungültige Sonolink-Lautheit";

// The member `name` of the document, created empty with the given form when missing; null
// when it has another form.
nlohmann::json* member_of_form(nlohmann::json& document, const char* name, nlohmann::json::value_t form) {
    auto it = document.find(name);
    // The document must be an object here, since operator[] with a name throws on an array or a
    // number. The pointer leads into the document itself, so edits through it need no writing
    // back.
    if (it == document.end()) return &(document[name] = nlohmann::json(form));
    // A member that is present but JSON null also counts as another form: it is refused, not
    // replaced by an empty one.
    return it->type() == form ? &*it : nullptr;
}

bool is_text(const nlohmann::json& v, std::string_view text) {
    return v.is_string() && v.get_ref<const std::string&>() == text;
}

// The pull trims the player's names, so a name with blanks around it is the same playlist.
bool names_playlist(const nlohmann::json& v, std::string_view name) {
    // Only the document's side is trimmed, so `name` must arrive trimmed: " Abend " matches
    // "Abend", but a `name` of " Abend " would match nothing.
    return v.is_string() && trim_unicode(v.get_ref<const std::string&>()) == name;
}

std::optional<std::int64_t> revision_of(const nlohmann::json& reply) {
    auto state = reply.find("state");
    if (state == reply.end() || !state->is_object()) return std::nullopt;
    auto revision = state->find("revision");
    if (revision == state->end()) return std::nullopt;
    // This test has to come before is_number_integer, which is also true for unsigned numbers. The
    // parser stores a plain 7 as unsigned, and a value above the signed maximum, such as
    // 9223372036854775808, would turn negative in a direct conversion; here it yields no revision.
    if (revision->is_number_unsigned()) {
        auto v = revision->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (revision->is_number_integer()) return revision->get<std::int64_t>();
    // A fraction such as 7.0 or a text such as "7" ends here and counts as no revision.
    return std::nullopt;
}

}  // namespace

// Expects an object and a name that is trimmed and not empty. On an error the members handled
// before it stay changed, so pass a document that can be thrown away.
std::expected<void, std::string> apply_sonolink_playlist(nlohmann::json& document, const std::string& name,
                                                         const std::vector<PlaylistTrack>& tracks) {
    using value_t = nlohmann::json::value_t;
    auto fail = [](std::string_view text) { return std::unexpected(std::string(text)); };

    nlohmann::json* order = member_of_form(document, "playlistOrder", value_t::array);
    if (!order) return fail(kBadOrder);
    // All spellings of the name go before it is put in front, so it stands in the order once:
    // ["Rock", " Abend ", "Abend"] published as "Abend" becomes ["Abend", "Rock"].
    order->erase(
        std::remove_if(order->begin(), order->end(), [&](const nlohmann::json& v) { return names_playlist(v, name); }),
        order->end());
    order->insert(order->begin(), name);

    nlohmann::json* tag_order = member_of_form(document, "tagOrder", value_t::object);
    if (!tag_order) return fail(kBadOrder);
    // Erases other spellings such as "Abend " but leaves the exact key, whose list is overwritten
    // below. Erasing hands back the following iterator, so the loop steps on by itself only when
    // nothing was removed.
    for (auto it = tag_order->begin(); it != tag_order->end();)
        it = it.key() != name && trim_unicode(it.key()) == name ? tag_order->erase(it) : std::next(it);
    nlohmann::json keys = nlohmann::json::array();
    for (const PlaylistTrack& t : tracks) keys.push_back(t.url);
    (*tag_order)[name] = std::move(keys);

    nlohmann::json* tags = member_of_form(document, "trackTags", value_t::object);
    if (!tags) return fail(kBadTags);
    // The tag is first taken from every track and then given to the current ones, so tracks that
    // have left the collection lose it. With "Abend", {"a": ["Abend"], "b": ["Abend", "Rock"]}
    // shrinks to {"b": ["Rock"]}: a track left without tags drops out entirely.
    for (auto it = tags->begin(); it != tags->end();) {
        if (it->is_array())
            it->erase(
                std::remove_if(it->begin(), it->end(), [&](const nlohmann::json& v) { return names_playlist(v, name); }),
                it->end());
        it = it->is_array() && !it->empty() ? std::next(it) : tags->erase(it);
    }
    for (const PlaylistTrack& t : tracks) {
        // operator[] adds a JSON null for a track that has no entry yet, which the next line turns
        // into an empty tag list.
        nlohmann::json& carried = (*tags)[t.url];
        if (carried.is_null()) carried = nlohmann::json::array();
        if (!carried.is_array()) return fail(kBadTrackTags);
        // The loop above removed the old tags, so this only hits when the same url occurs twice in
        // `tracks`: the tag is added once, though the list in tagOrder keeps both.
        if (std::none_of(carried.begin(), carried.end(), [&](const nlohmann::json& v) { return is_text(v, name); }))
            carried.push_back(name);
    }

    nlohmann::json* cues = member_of_form(document, "trackCuePoints", value_t::object);
    if (!cues) return fail(kBadCuePoints);
    // A cue entry is written only when both silences are known, and it replaces the track's whole
    // entry. Otherwise whatever the document already holds for the track stays; the gain below is
    // handled alike.
    for (const PlaylistTrack& t : tracks)
        if (t.leading_silence_seconds && t.trailing_silence_seconds)
            (*cues)[t.url] = {{"leadingSilenceSeconds", *t.leading_silence_seconds},
                              {"trailingSilenceSeconds", *t.trailing_silence_seconds}};

    nlohmann::json* loudness = member_of_form(document, "trackLoudness", value_t::object);
    if (!loudness) return fail(kBadLoudness);
    for (const PlaylistTrack& t : tracks)
        if (t.gain_db) (*loudness)[t.url] = {{"gainDb", *t.gain_db}};
    return {};
}

std::expected<PublishedPlaylist, std::string> sonolink_publish_collection(const SonolinkPlaces& places,
                                                                          std::int64_t node_id) {
    auto token = sonolink_detail::required_token(places);
    if (!token) return std::unexpected(token.error());
    auto db = open_catalog_connection(places.catalog);
    if (!db) return std::unexpected(db.error());
    auto tree = load_collection_tree(*db, node_id);
    if (!tree) return std::unexpected(tree.error());
    CollectionAudioCheck audio = check_collection_all_audio(*tree);
    // A collection without any asset is refused with the same text as one that holds other kinds
    // of files.
    if (!audio.has_assets || !audio.all_audio) return std::unexpected(std::string(kAudioOnly));
    auto folder = sonolink_detail::required_player_folder(places);
    if (!folder) return std::unexpected(folder.error());
    std::vector<PlaylistTrack> tracks;
    if (auto built = build_playlist_tracks(*db, *tree, *folder, tracks); !built) return std::unexpected(built.error());
    // Trimmed because apply_sonolink_playlist compares trimmed names against it; a name made only
    // of blanks ends up empty and is refused.
    const std::string name(trim_unicode(tree->name));
    if (name.empty()) return std::unexpected(std::string(kNeedsName));

    auto base = sonolink_service_url(places.data_dir);
    if (!base) return std::unexpected(base.error());
    auto pulled = send_sonolink_request(*base, *token, nlohmann::json{{"action", "pull"}});
    if (!pulled) return std::unexpected(pulled.error());
    auto revision = revision_of(*pulled);
    if (!revision) return std::unexpected(std::string(kNoRevision));
    // Points into `pulled`, which therefore has to outlive it until the copy below is made.
    const nlohmann::json* data = sonolink_detail::pulled_document(*pulled);
    if (!data) return std::unexpected(std::string(sonolink_detail::kNoPlaylistState));
    if (!data->is_object()) return std::unexpected(std::string(kBadDocument));
    nlohmann::json document = *data;
    if (auto applied = apply_sonolink_playlist(document, name, tracks); !applied)
        return std::unexpected(applied.error());

    // Revision and document must come from the same reply: a number from a later pull would claim
    // a base this copy was not made from. `document` is moved from here and must not be read
    // afterwards.
    nlohmann::json push = {{"action", "push"}, {"baseRevision", *revision}, {"data", std::move(document)}};
    if (auto pushed = send_sonolink_request(*base, *token, push); !pushed) return std::unexpected(pushed.error());
    // Counts list entries, so a url that occurs twice counts twice.
    return PublishedPlaylist{name, tracks.size()};
}

}  // namespace lumarko
