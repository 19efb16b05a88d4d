// The sync client of the companion player: the sync file, the one request to the service, and
// pairing, unpairing and the pairing state.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json/json.h"
#include "base/text.h"
#include "base/uuid.h"
#include "platform/http.h"
#include "platform/process.h"
#include "platform/service_settings.h"
#include "platform/user_document.h"
#include "sonolink/internal.h"
#include "sonolink/sonolink.h"

namespace lumarko {

namespace {

namespace fs = std::filesystem;

// Carries all traffic with the sync service and keeps the device token in its file. Every request
// goes through exchange, which turns transport errors, unreadable replies and refusals into one
// error text with the token blanked out. Pairing trades a code for a token and stores it;
// unpairing revokes the token at the service and then deletes the file. The file is read afresh on
// each call, so the pairing state lives nowhere else. The functions in sonolink_detail at the end
// turn missing settings into messages for the pull and the publish.
constexpr std::string_view kSyncPath = "/music/sync.php";
constexpr std::string_view kDeviceName = "Lumarko";
constexpr std::string_view kUnreachable = "Sonolink nicht erreichbar: {}";
constexpr std::string_view kNoServiceAddress = "Sonolink nicht erreichbar: keine Dienstadresse eingerichtet";
constexpr std::string_view kInvalidReply = "Ungültige Sonolink-Antwort: {}";
constexpr std::string_view kSyncFailed = "Sonolink-Synchronisation fehlgeschlagen";
constexpr std::string_view kPairFailed = "Kopplung fehlgeschlagen";
constexpr std::string_view kNoDeviceToken = "Sonolink lieferte kein Geräte-Token";
constexpr std::string_view kHiddenToken = "[Sonolink-Token ausgeblendet]";
constexpr std::string_view kStoredWithoutKeyring =
    "Kein Schlüsselbund erreichbar: das Sonolink-Token liegt unverschlüsselt in „sonolink-sync.json“, "
    "nur für dieses Benutzerkonto lesbar";

// A playlist document of tens of thousands of tracks stays far below this.
constexpr std::size_t kReplyLimit = 64 * 1024 * 1024;

// One exchange; an empty token sends no "X-Sync-Token" (only the pairing does that).
std::expected<nlohmann::json, std::string> exchange(std::string_view base_url, std::string_view token,
                                                    const nlohmann::json& body, std::string_view fallback) {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = std::string(base_url) + std::string(kSyncPath);
    request.headers = {{"Content-Type", "application/json"}};
    if (!token.empty()) {
        request.headers.emplace_back("X-Sync-Token", std::string(token));
        request.secrets = {std::string(token)};
    }
    // By default dump throws on text that is not valid UTF-8, and a collection name or path may
    // hold such bytes. With `replace` they become U+FFFD and the error path stays free of
    // exceptions.
    request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    request.connect_timeout = std::chrono::seconds(10);
    request.timeout = std::chrono::seconds(60);
    request.max_body = kReplyLimit;
    // The service's own texts are shown as sent, but never with the token in them.
    auto refused = [token](std::string text) { return std::unexpected(hide_secret(std::move(text), token, kHiddenToken)); };
    auto response = platform::http_send(request);
    if (!response) return refused(fmt::format(kUnreachable, response.error().text));
    // The status decides nothing: an error status with a JSON body is read like any other.
    auto reply = jsonio::parse_json_text(response->body);
    if (!reply) return refused(fmt::format(kInvalidReply, reply.error()));
    if (reply->is_object()) {
        // Only the boolean true counts as success; 1 or "true" falls through to the error text.
        auto ok = reply->find("ok");
        if (ok != reply->end() && ok->is_boolean() && ok->get<bool>()) return std::move(*reply);
        auto error = reply->find("error");
        if (error != reply->end() && error->is_string()) return refused(error->get<std::string>());
    }
    // Reached when the reply is no object, or has neither a true `ok` nor a text in `error`. The
    // fallback is a fixed text, so there is no token to hide in it.
    return std::unexpected(std::string(fallback));
}

}  // namespace

std::string read_sonolink_stored_token(const fs::path& sync_file) {
    auto text = platform::read_user_document(sync_file, platform::kSettingsDocumentLimit);
    // An unreadable file and a malformed one both end as an empty token, which callers take as not
    // paired.
    if (!text) return {};
    auto config = from_json_text<SonolinkSyncConfig>(*text);
    return config ? std::move(config->token) : std::string();
}

std::expected<std::string, std::string> read_sonolink_token(const fs::path& sync_file) {
    std::string stored = read_sonolink_stored_token(sync_file);
    // Returns before any decryption, so a device that is not paired never needs the keyring.
    if (stored.empty()) return stored;
    return unprotect_sonolink_token(stored);
}

std::expected<void, std::string> write_sonolink_sync_file(const fs::path& sync_file, std::string_view token,
                                                          bool encrypted) {
    // The text is made before any file is touched, so a keyring failure leaves the existing
    // pairing as it was.
    auto text = encrypted ? sonolink_sync_file_text(token) : sonolink_plain_sync_file_text(token);
    if (!text) return std::unexpected(text.error());
    // A new file beside the target, written whole and synced, then renamed over it: a crash
    // leaves the old pairing or the new one, never half a file.
    const fs::path folder = sync_file.has_parent_path() ? sync_file.parent_path() : fs::path(".");
    fs::path tmp;
    platform::Fd fd;
    while (!fd) {
        // The temporary file has to be in the target's folder, because rename works only within
        // one file system.
        tmp = folder / (".sonolink-sync-" + random_name_chars(8) + ".tmp");
        // O_EXCL makes sure the file is new; a name already in use gives EEXIST and the loop draws
        // another, while any other error ends the call. The mode is set at creation, so there is
        // no moment when other accounts could open the file.
        fd = platform::Fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd && errno != EEXIST) return std::unexpected(platform::os_error_text(errno));
    }
    // Takes the error number as an argument because closing and unlinking may overwrite errno
    // before the message is made.
    auto discard = [&](int err) -> std::expected<void, std::string> {
        fd.reset();
        ::unlink(tmp.c_str());
        return std::unexpected(platform::os_error_text(err));
    };
    std::string_view rest = *text;
    // write may take only part of the text: if 60 of 100 bytes go out, the next round sends the
    // remaining 40. An interrupted call is repeated with the same rest.
    while (!rest.empty()) {
        ssize_t n = ::write(fd.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return discard(errno);
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // Has to come before the rename, or a crash could leave the final name on a file whose
    // contents never reached the disk.
    if (::fsync(fd.get()) != 0) return discard(errno);
    // Closed by hand because close can still report a write error. release gives up ownership
    // first, so the descriptor is not closed a second time.
    if (::close(fd.release()) != 0) return discard(errno);
    if (::rename(tmp.c_str(), sync_file.c_str()) != 0) return discard(errno);
    // Syncing the folder makes the rename itself last through a crash. Its result is ignored,
    // since the new file is already in place.
    if (platform::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) ::fsync(dir.get());
    return {};
}

std::expected<std::string, std::string> sonolink_service_url(const fs::path& data_dir) {
    auto value = platform::service_setting(data_dir, "sonolink_url", "LUMARKO_SONOLINK_URL");
    if (!value) return std::unexpected(value.error());
    // An unset value becomes an empty text, so unset, blank and slash-only settings all end in the
    // same error below. The slashes go because kSyncPath starts with its own.
    std::string url(trim_unicode(value->value_or(std::string())));
    while (url.ends_with('/')) url.pop_back();
    if (url.empty()) return std::unexpected(std::string(kNoServiceAddress));
    return url;
}

std::expected<nlohmann::json, std::string> send_sonolink_request(std::string_view base_url, std::string_view token,
                                                                 const nlohmann::json& body) {
    return exchange(base_url, token, body, kSyncFailed);
}

SonolinkSyncStatus sonolink_sync_status(const SonolinkPlaces& places) {
    // Looks only at whether a token is stored and does not decrypt it, so the status reads as
    // paired even while the keyring is unreachable.
    return SonolinkSyncStatus{!read_sonolink_stored_token(places.sync_file).empty(), std::nullopt};
}

std::expected<SonolinkSyncStatus, std::string> sonolink_pair(const SonolinkPlaces& places, std::string_view code) {
    auto base = sonolink_service_url(places.data_dir);
    if (!base) return std::unexpected(base.error());
    // Asked before the claim spends the code: where no keyring answers, the token is kept in clear
    // in the private file, and the answer says so.
    auto keyring = sonolink_keyring_usable();
    if (!keyring) return std::unexpected(keyring.error());
    nlohmann::json body = {{"action", "pair_claim"}, {"code", std::string(trim_unicode(code))},
                           {"deviceName", std::string(kDeviceName)}};
    // The empty token leaves out the token header, as the device has none yet.
    auto reply = exchange(*base, {}, body, kPairFailed);
    if (!reply) return std::unexpected(reply.error());
    auto token = reply->find("token");
    // An empty token is refused here because it would later read back as not paired.
    if (token == reply->end() || !token->is_string() || token->get_ref<const std::string&>().empty())
        return std::unexpected(std::string(kNoDeviceToken));
    // The keyring's answer decides between the protected and the plain form. If writing fails, the
    // service has already handled the claim although no token is kept here.
    if (auto written = write_sonolink_sync_file(places.sync_file, token->get_ref<const std::string&>(), *keyring);
        !written)
        return std::unexpected(written.error());
    if (!*keyring) return SonolinkSyncStatus{true, std::string(kStoredWithoutKeyring)};
    return SonolinkSyncStatus{true, std::nullopt};
}

std::expected<SonolinkSyncStatus, std::string> sonolink_unpair(const SonolinkPlaces& places) {
    // Revoking needs the plain token, so one that does not decrypt ends the call and the file
    // stays.
    auto token = read_sonolink_token(places.sync_file);
    if (!token) return std::unexpected(token.error());
    if (token->empty()) return SonolinkSyncStatus{false, std::nullopt};
    auto base = sonolink_service_url(places.data_dir);
    if (!base) return std::unexpected(base.error());
    // The service is asked before the file is deleted: if the request fails, the token is still
    // there for another attempt.
    auto reply = send_sonolink_request(*base, *token, nlohmann::json{{"action", "revoke_current"}});
    if (!reply) return std::unexpected(reply.error());
    // A file that is already gone is the wanted result, so ENOENT is no error.
    if (::unlink(places.sync_file.c_str()) != 0 && errno != ENOENT) return std::unexpected(platform::os_error_text(errno));
    return SonolinkSyncStatus{false, std::nullopt};
}

namespace sonolink_detail {

std::expected<std::string, std::string> required_token(const SonolinkPlaces& places) {
    auto token = read_sonolink_token(places.sync_file);
    if (!token) return std::unexpected(token.error());
    // An unreadable or malformed sync file also ends here, because reading turns it into an empty
    // token.
    if (token->empty()) return std::unexpected(std::string("Sonolink zuerst in den Einstellungen koppeln"));
    return token;
}

std::expected<fs::path, std::string> required_player_folder(const SonolinkPlaces& places) {
    auto folder = platform::player_folder_setting(places.data_dir);
    // Two layers: the outer one fails when the setting cannot be read, the inner one is empty when
    // no folder is set.
    if (!folder) return std::unexpected(folder.error());
    if (!*folder) return std::unexpected(std::string("Bitte zuerst den Player-Ordner einrichten"));
    return std::move(**folder);
}

const nlohmann::json* pulled_document(const nlohmann::json& reply) {
    auto state = reply.find("state");
    if (state == reply.end() || !state->is_object()) return nullptr;
    auto data = state->find("data");
    // The pointer leads into `reply` and is valid only as long as that lives, so do not pass a
    // temporary. A `data` of JSON null still gives a pointer: publish then refuses it as no
    // object, and the pull finds no playlists in it.
    return data == state->end() ? nullptr : &*data;
}

}  // namespace sonolink_detail

}  // namespace lumarko
