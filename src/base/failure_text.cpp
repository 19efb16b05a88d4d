// German causes for failures of the system and the libraries below us. The errno texts come from
// the C library's German message catalogue, read directly so that no thread has to change the
// process locale; our own table stands in where the catalogue is missing.
#include "base/failure_text.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <new>
#include <system_error>
#include <optional>
#include <unordered_map>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>
#include <sqlite3.h>

namespace lumarko {

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Matches bytes exactly, upper and lower case apart, which is why some callers list both "locked"
// and "Locked".
bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
    for (auto p : parts)
        if (contains(text, p)) return true;
    return false;
}

// The translations of a gettext catalogue, keyed by their English original.
class MessageCatalogue {
public:
    // A file that cannot be opened leaves entries_ empty. Every find then gives nothing, and
    // system_cause_text goes on to our own table.
    explicit MessageCatalogue(const char* path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return;
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        read_tables();
    }

    // The view returned points into bytes_, so it is good for as long as the catalogue lives.
    std::optional<std::string_view> find(std::string_view original) const {
        auto it = entries_.find(original);
        if (it == entries_.end()) return std::nullopt;
        return it->second;
    }

private:
    // Reads four bytes in the file's byte order. Past the end it gives 0, so a cut-off table
    // yields zeros and no read outside the buffer. memcpy is used because an offset from the file
    // need not be aligned.
    std::uint32_t word(std::size_t at) const {
        if (at + 4 > bytes_.size()) return 0;
        std::uint32_t w;
        std::memcpy(&w, bytes_.data() + at, 4);
        return swapped_ ? __builtin_bswap32(w) : w;
    }

    // A table holds eight bytes for each string, first its length, then its offset in the file.
    // For a table at 28, entry 2 has its length at 44 and its offset at 48.
    std::optional<std::string_view> string_at(std::size_t table, std::uint32_t i) const {
        const std::uint32_t length = word(table + 8 * std::size_t{i});
        const std::uint32_t offset = word(table + 8 * std::size_t{i} + 4);
        // The sum is taken in size_t, because two 32-bit values near their limit would wrap and
        // pass the check.
        if (std::size_t{offset} + length > bytes_.size()) return std::nullopt;
        return std::string_view(bytes_.data() + offset, length);
    }

    void read_tables() {
        if (bytes_.size() < 28) return;
        std::uint32_t magic;
        std::memcpy(&magic, bytes_.data(), 4);
        // The magic number with its bytes reversed marks a catalogue written in the other byte
        // order. The flag has to be set before the first call of word(), which swaps by it.
        if (magic == 0xde120495u) swapped_ = true;
        else if (magic != 0x950412deu) return;
        const std::uint32_t count = word(8);
        const std::uint32_t originals = word(12);
        const std::uint32_t translations = word(16);
        // Each string takes eight bytes in a table, so a larger count cannot be true. Without this
        // check a damaged count could keep the loop running for billions of rounds.
        if (std::size_t{count} * 8 > bytes_.size()) return;
        for (std::uint32_t i = 0; i < count; ++i) {
            auto from = string_at(originals, i);
            auto to = string_at(translations, i);
            // An empty original is the key of the catalogue's own header entry, and an empty
            // translation means untranslated. Both are left out, so an untranslated text is
            // reported as not found and the fallback gets its turn.
            if (from && to && !from->empty() && !to->empty()) entries_.emplace(*from, *to);
        }
    }

    // The keys and values of entries_ are views into this buffer, so it must not change or move
    // once read_tables has run.
    std::string bytes_;
    bool swapped_ = false;
    std::unordered_map<std::string_view, std::string_view> entries_;
};

// The static is built once, even if several threads call at the same time, and is const
// afterwards, so lookups need no lock.
const MessageCatalogue& libc_catalogue() {
    static const MessageCatalogue catalogue("/usr/share/locale/de/LC_MESSAGES/libc.mo");
    return catalogue;
}

// Read when the program starts, not at the first failure: that failure may be running out of
// descriptors, and a catalogue that could not be opened then would stay empty for good.
[[maybe_unused]] const MessageCatalogue& catalogue_at_start = libc_catalogue();

// Ours where the catalogue's wording would mislead here, and the stand-in where it is missing.
std::optional<std::string_view> own_errno_text(int err, bool fallback) {
    switch (err) {
        // The catalogue speaks of links; what a user did was move between two drives.
        case EXDEV: return "Verschieben zwischen verschiedenen Datenträgern ist so nicht möglich";
        default: break;
    }
    // system_cause_text asks twice: first without the fallback, so that the catalogue comes before
    // the table below, then with it, when the catalogue had no answer.
    if (!fallback) return std::nullopt;
    switch (err) {
        case EPERM: return "Die Operation ist nicht erlaubt";
        case ENOENT: return "Datei oder Verzeichnis nicht gefunden";
        case EIO: return "Eingabe-/Ausgabefehler";
        case EBADF: return "Ungültiger Dateideskriptor";
        case ENOMEM: return "Nicht genügend Hauptspeicher verfügbar";
        case EACCES: return "Keine Berechtigung";
        case EBUSY: return "Das Gerät oder die Ressource ist belegt";
        case EEXIST: return "Die Datei existiert bereits";
        case ENOTDIR: return "Ist kein Verzeichnis";
        case EISDIR: return "Ist ein Verzeichnis";
        case EINVAL: return "Das Argument ist ungültig";
        case EMFILE: return "Zu viele offene Dateien";
        case EFBIG: return "Die Datei ist zu groß";
        case ENOSPC: return "Auf dem Gerät ist kein Speicherplatz mehr verfügbar";
        case EROFS: return "Das Dateisystem ist nur lesbar";
        case EPIPE: return "Datenübergabe unterbrochen";
        case ENAMETOOLONG: return "Der Dateiname ist zu lang";
        case ENOTEMPTY: return "Das Verzeichnis ist nicht leer";
        case ELOOP: return "Zu viele Ebenen aus symbolischen Links";
        case EDQUOT: return "Der zugewiesene Plattenplatz ist überschritten";
        case ECONNREFUSED: return "Verbindungsaufbau abgelehnt";
        case ETIMEDOUT: return "Die Wartezeit für die Verbindung ist abgelaufen";
        case EHOSTUNREACH: return "Keine Route zum Zielrechner";
        case ENETUNREACH: return "Das Netzwerk ist nicht erreichbar";
        default: return std::nullopt;
    }
}

// "… at line 3 column 14": the numbers, when the text ends so.
std::optional<std::pair<std::string_view, std::string_view>> line_and_column(std::string_view raw) {
    // The search runs from the end, since the place stands last and the message before it may
    // contain the same words.
    auto at = raw.rfind(" at line ");
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = raw.substr(at + 9);
    auto space = rest.find(" column ");
    if (space == std::string_view::npos) return std::nullopt;
    // The 9 above and the 8 here are the lengths of " at line " and " column ". Everything after
    // the second marker counts as the column, so a text that goes on after the number would carry
    // its rest along.
    return std::pair{rest.substr(0, space), rest.substr(space + 8)};
}

// "Failed to connect to 127.0.0.1 port 9 …": the host and port, when curl names them.
std::string connect_target(std::string_view raw) {
    // From "connect to nas port 9 after 2 ms" the host is "nas" and the digits stop after "9",
    // which gives " (nas, Port 9)". The result starts with a space and is empty when nothing is
    // found, so callers append it without a check.
    auto to = raw.find("connect to ");
    if (to == std::string_view::npos) return {};
    std::string_view rest = raw.substr(to + 11);
    auto port = rest.find(" port ");
    if (port == std::string_view::npos) return {};
    std::string_view host = rest.substr(0, port);
    std::string_view digits = rest.substr(port + 6);
    std::size_t n = 0;
    while (n < digits.size() && digits[n] >= '0' && digits[n] <= '9') ++n;
    // A space in the host means that " port " was found further on in the sentence and not right
    // after a host name.
    if (host.empty() || n == 0 || contains(host, " ")) return {};
    return fmt::format(" ({}, Port {})", host, digits.substr(0, n));
}

// The causes a tool's or library's text can show, in the order they are looked for.
struct TextCause {
    // Any one of these in the text is enough for a match.
    std::initializer_list<std::string_view> signs;
    int err;  // errno whose German text is the cause, or 0 for `text`
    std::string_view text;
};

std::optional<std::string> first_cause(std::string_view raw, std::initializer_list<TextCause> causes) {
    // The first entry that matches wins, so the order of a list decides when a text shows several
    // signs. An entry with an errno gets its wording from system_cause_text, the same a direct
    // system failure would have.
    for (const auto& c : causes)
        if (contains_any(raw, c.signs)) return c.err ? system_cause_text(c.err) : std::string(c.text);
    return std::nullopt;
}

// What both FFmpeg and libvips say when the system refused a file.
const std::initializer_list<TextCause> kFileCauses = {
    {{"No space left on device"}, ENOSPC, {}},
    {{"Disk quota exceeded"}, EDQUOT, {}},
    {{"Read-only file system"}, EROFS, {}},
    {{"Permission denied"}, EACCES, {}},
    {{"No such file or directory"}, ENOENT, {}},
    {{"Is a directory"}, EISDIR, {}},
    {{"Input/output error"}, EIO, {}},
};

// No session bus at all, or none of its services keeps secrets.
bool keyring_unreachable(std::string_view raw) {
    return contains_any(raw, {"autolaunch", "DBUS_SESSION_BUS_ADDRESS", "Could not connect", "machine-id", "session bus",
                              "was not provided by any .service", "ServiceUnknown", "No such interface",
                              "org.freedesktop.secrets"});
}

}  // namespace

// Four sources in order: our wording where the catalogue's would mislead, the catalogue, our own
// table, and last a text with the bare number. So there is an answer for every value of err.
std::string system_cause_text(int err) {
    if (auto own = own_errno_text(err, false)) return std::string(*own);
    // strerrordesc_np gives the untranslated English text whatever the locale, and that text is
    // the catalogue's key. For an unknown number it returns null.
    if (const char* english = ::strerrordesc_np(err)) {
        if (auto german = libc_catalogue().find(english)) return std::string(*german);
    }
    if (auto own = own_errno_text(err, true)) return std::string(*own);
    return fmt::format("Unbekannter Systemfehler {}", err);
}

std::string system_failure_text(int err) { return fmt::format("{} (Fehlercode {})", system_cause_text(err), err); }

std::string error_code_cause_text(const std::error_code& ec) {
    const auto& category = ec.category();
    // On Linux both categories carry errno values, so both can use the errno texts. The message of
    // any other category goes to the log, and the answer names the category and its number.
    if (category == std::generic_category() || category == std::system_category()) return system_cause_text(ec.value());
    log_raw_failure(category.name(), ec.message());
    return fmt::format("Unbekannter Fehler ({} {})", category.name(), ec.value());
}

std::string error_code_failure_text(const std::error_code& ec) {
    const auto& category = ec.category();
    if (category == std::generic_category() || category == std::system_category()) return system_failure_text(ec.value());
    // For other categories the cause text already contains the number, so no second code is added.
    return error_code_cause_text(ec);
}

std::string exception_cause_text(const std::exception& e) {
    // This also catches classes derived from system_error, such as
    // std::filesystem::filesystem_error. Their what() is library wording and may hold paths, so it
    // goes to the log and the code alone decides the answer.
    if (auto* system = dynamic_cast<const std::system_error*>(&e)) {
        log_raw_failure("Ausnahme", e.what());
        return error_code_cause_text(system->code());
    }
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "Nicht genügend Arbeitsspeicher";
    return e.what();
}

std::string sqlite_cause_text(int extended_code, std::string_view raw, int system_errno) {
    // The extended codes come first because the low byte would lose their meaning:
    // SQLITE_IOERR_NOMEM is 3082, whose low byte is 10, plain SQLITE_IOERR, and lack of memory
    // would be reported as a read or write error.
    switch (extended_code) {
        case SQLITE_CONSTRAINT_FOREIGNKEY: return "Der angegebene Eintrag wurde im Katalog nicht gefunden";
        case SQLITE_CONSTRAINT_UNIQUE:
        case SQLITE_CONSTRAINT_PRIMARYKEY:
            // SQLite's message names the index or the column that clashed. These strings must
            // match the names in the schema: after a rename there, the general text below would
            // appear instead.
            if (contains(raw, "idx_nodes_unique_name"))
                return "An dieser Stelle gibt es bereits eine Sammlung mit diesem Namen";
            if (contains(raw, "assets.path")) return "Eine Datei mit diesem Pfad ist bereits im Katalog";
            return "Dieser Eintrag ist im Katalog bereits vorhanden";
        case SQLITE_CONSTRAINT_NOTNULL: return "Ein Pflichtwert fehlt";
        // A trigger's RAISE says in its own words why it refused.
        case SQLITE_CONSTRAINT_TRIGGER: return std::string(raw);
        case SQLITE_CONSTRAINT_CHECK: return "Ein Wert liegt außerhalb des Erlaubten";
        case SQLITE_IOERR_NOMEM: return "Nicht genügend Arbeitsspeicher";
        default: break;
    }
    // The low eight bits are the primary code, so variants without a case above share its text:
    // SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, SQLITE_BUSY.
    switch (extended_code & 0xff) {
        case SQLITE_FULL: return "Datenträger voll";
        case SQLITE_NOTADB: return "Katalogdatei ist keine gültige Datenbank";
        case SQLITE_CORRUPT: return "Katalogdatei ist beschädigt";
        case SQLITE_READONLY: return "Katalogdatei ist schreibgeschützt";
        case SQLITE_PERM: return "Keine Berechtigung für die Katalogdatei";
        case SQLITE_BUSY: return "Katalog ist gerade durch einen anderen Vorgang belegt";
        case SQLITE_LOCKED: return "Katalogtabelle ist gerade gesperrt";
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
            // A write that found the disk full comes back as an I/O error; its errno says why.
            if (system_errno == ENOSPC || system_errno == EDQUOT) return "Datenträger voll";
            // Both codes share the check for a full disk and part here. With system_errno left at
            // 0 that check does not match.
            if ((extended_code & 0xff) == SQLITE_CANTOPEN) return "Katalogdatei konnte nicht geöffnet werden";
            return "Lese- oder Schreibfehler an der Katalogdatei";
        case SQLITE_NOMEM: return "Nicht genügend Arbeitsspeicher";
        case SQLITE_INTERRUPT: return "Vorgang abgebrochen";
        case SQLITE_TOOBIG: return "Der Wert ist zu groß für den Katalog";
        case SQLITE_NOLFS: return "Das Dateisystem unterstützt keine so großen Dateien";
        case SQLITE_CONSTRAINT: return "Der Katalog hat die Änderung abgelehnt";
        case SQLITE_SCHEMA: return "Der Aufbau des Katalogs hat sich währenddessen geändert";
        // SQLITE_ERROR is the library's general code, so the message has to tell the cases apart.
        // If no sign matches, the break leads to the text with the code.
        case SQLITE_ERROR:
            if (contains_any(raw, {"no such table", "no such column", "has no column named"}))
                return "Die Katalogdatei hat nicht den erwarteten Aufbau";
            if (contains_any(raw, {"unsafe use of", "may not be modified"}))
                return "Die Katalogdatei enthält Bestandteile, die hier nicht erlaubt sind";
            break;
        default: break;
    }
    // Shows the full extended code, not the low byte, so that the exact variant can be looked up.
    return fmt::format("Fehler im Katalog (SQLite-Code {})", extended_code);
}

std::string curl_cause_text(int code, std::string_view raw) {
    switch (code) {
        // One curl code covers several causes, so its error text is searched for the closer one.
        // The target is added where curl named it.
        case CURLE_COULDNT_CONNECT:
            if (contains_any(raw, {"timed out", "Timeout"})) return "Zeitlimit beim Verbindungsaufbau erreicht" + connect_target(raw);
            if (contains_any(raw, {"No route to host", "Network is unreachable"})) return "Server nicht erreichbar" + connect_target(raw);
            return "Verbindung abgelehnt" + connect_target(raw);
        case CURLE_COULDNT_RESOLVE_HOST: return "Servername konnte nicht aufgelöst werden (keine Netzverbindung?)";
        case CURLE_COULDNT_RESOLVE_PROXY: return "Proxy konnte nicht aufgelöst werden";
        case CURLE_OPERATION_TIMEDOUT: return "Zeitlimit erreicht";
        case CURLE_URL_MALFORMAT: return "Ungültige Adresse";
        case CURLE_UNSUPPORTED_PROTOCOL: return "Nicht unterstütztes Protokoll in der Adresse";
        case CURLE_GOT_NOTHING: return "Der Server hat ohne Antwort geschlossen";
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR: return "Verbindung unterbrochen";
        case CURLE_PARTIAL_FILE: return "Die Antwort kam unvollständig an";
        case CURLE_TOO_MANY_REDIRECTS: return "Zu viele Weiterleitungen";
        case CURLE_ABORTED_BY_CALLBACK: return "Vorgang abgebrochen";
        case CURLE_FILESIZE_EXCEEDED: return "Die Antwort ist zu groß";
        case CURLE_WRITE_ERROR: return "Die Antwort konnte nicht gespeichert werden";
        case CURLE_READ_ERROR: return "Die zu sendenden Daten konnten nicht gelesen werden";
        case CURLE_OUT_OF_MEMORY: return "Nicht genügend Arbeitsspeicher";
        // Certificate, cipher and handshake failures share one answer, since the text names TLS as
        // the cause without the detail.
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND: return "Sichere Verbindung (TLS) konnte nicht aufgebaut werden";
        default: break;
    }
    return fmt::format("Fehler bei der Netzwerkanfrage (curl-Code {})", code);
}

std::string keyring_cause_text(std::string_view raw) {
    // Has to come first: a text such as "Could not connect: timed out" also holds a sign of the
    // last check, but means that no keyring was reached.
    if (keyring_unreachable(raw)) return "Kein Schlüsselbund erreichbar (keine Sitzung mit Schlüsselbunddienst)";
    if (contains_any(raw, {"locked", "Locked"})) return "Der Schlüsselbund ist gesperrt";
    if (contains_any(raw, {"dismissed", "Dismissed", "cancel"})) return "Die Freigabe des Schlüsselbunds wurde abgebrochen";
    if (contains_any(raw, {"Timeout", "timed out", "NoReply"})) return "Der Schlüsselbund antwortet nicht";
    return "Der Schlüsselbund meldet einen Fehler";
}

std::string xdg_open_cause_text(int exit_status) {
    // The texts speak of a folder and a file manager, so they fit a call that opens a folder, not
    // one that opens a file or a web page.
    switch (exit_status) {
        case 1: return "Ungültiger Aufruf des Dateimanagers";
        case 2: return "Der Ordner wurde nicht gefunden";
        case 3: return "Kein Dateimanager installiert";
        case 4: return "Der Dateimanager konnte den Ordner nicht öffnen";
        default: return fmt::format("Der Dateimanager endete mit Fehlercode {}", exit_status);
    }
}

std::string ssh_cause_text(std::string_view stderr_text) {
    // kFileCauses is not used here, because "Permission denied" from ssh means a refused login.
    // Order matters too: when ssh reports an "invalid format" key and then "Permission denied",
    // the refused login is the answer, as its entry stands earlier.
    auto cause = first_cause(stderr_text, {
        {{"Connection refused"}, 0, "Verbindung abgelehnt"},
        {{"Could not resolve hostname", "Name or service not known", "Temporary failure in name resolution"}, 0,
         "Servername unbekannt"},
        {{"Host key verification failed", "REMOTE HOST IDENTIFICATION HAS CHANGED"}, 0,
         "Der Schlüssel des Servers konnte nicht bestätigt werden"},
        {{"Permission denied", "Too many authentication failures"}, 0, "Anmeldung abgelehnt"},
        {{"Connection timed out", "Operation timed out", "Connection timeout"}, 0, "Zeitlimit beim Verbindungsaufbau erreicht"},
        {{"No route to host"}, 0, "Keine Route zum Server"},
        {{"Network is unreachable"}, 0, "Netzwerk nicht erreichbar"},
        {{"Connection reset", "Connection closed", "closed by remote host", "Broken pipe"}, 0,
         "Die Verbindung wurde vom Server getrennt"},
        {{"Bad configuration option", "bad configuration", "Bad port", "Bad owner or permissions"}, 0,
         "Die ssh-Einstellungen sind ungültig"},
        {{"Identity file", "Load key", "invalid format"}, 0, "Der Anmeldeschlüssel ist nicht lesbar"},
    });
    if (cause) return *cause;
    return "ssh konnte keine Verbindung herstellen";
}

std::string ffmpeg_cause_text(std::string_view stderr_text) {
    // The system's refusals come first. FFmpeg often writes several lines for one failure, and "No
    // space left on device" says more than a later complaint about the data.
    if (auto cause = first_cause(stderr_text, kFileCauses)) return *cause;
    // The entry with ENOMEM has no text of its own and takes the errno's German wording; those
    // with 0 use the text beside them.
    auto cause = first_cause(stderr_text, {
        {{"Invalid data found when processing input", "moov atom not found", "Invalid NAL unit", "Header missing",
          "could not find codec parameters", "End of file"},
         0, "Ungültige oder beschädigte Mediendaten"},
        {{"does not contain any stream", "Stream map", "matches no streams", "Output file is empty"}, 0,
         "Die Datei enthält keine passende Spur"},
        {{"Unknown encoder", "Unknown decoder", "Encoder not found", "Decoder not found", "not currently supported"}, 0,
         "Das Format wird von FFmpeg hier nicht unterstützt"},
        {{"Cannot allocate memory"}, ENOMEM, {}},
        {{"Error while filtering", "Error reinitializing filters", "Error initializing filter"}, 0,
         "Die Bearbeitung des Videos oder Tons schlug fehl"},
    });
    if (cause) return *cause;
    return "FFmpeg konnte die Datei nicht verarbeiten";
}

std::string vips_cause_text(std::string_view raw) {
    // VipsForeignLoad: "<file>" is not a known file format: the file stays named.
    if (auto end = raw.find("\" is not a known file format"); end != std::string_view::npos) {
        // Here `end` is the closing quote, and the search goes back from there to the opening one.
        // For "a.txt" in quotes at the start, begin is 0 and end is 6, so five characters from 1
        // on are the name. If `end` were 0, end - 1 would wrap and the search would cover the
        // whole text; begin < end rejects what it finds.
        if (auto begin = raw.rfind('"', end - 1); begin != std::string_view::npos && begin < end)
            return fmt::format("„{}“: kein bekanntes Bildformat", raw.substr(begin + 1, end - begin - 1));
    }
    // Reached without a quoted name, so the answer leaves the file out.
    if (contains_any(raw, {"not a known file format", "no decode delegate", "unsupported image format"}))
        return "kein bekanntes Bildformat";
    // Tested before the list below, whose signs are as broad as "invalid" or "unable to read" and
    // would report a file the system refused as damaged.
    if (auto cause = first_cause(raw, kFileCauses)) return *cause;
    // The signs of damage stand before those of size, so a text with both "invalid" and "too
    // large" is reported as damaged.
    auto cause = first_cause(raw, {
        {{"Premature end", "premature end", "truncated", "Corrupt", "corrupt", "Not a JPEG", "read error",
          "out of order read", "bad ", "Invalid", "invalid", "unable to parse", "unable to read", "error in tile"},
         0, "Die Bilddatei ist beschädigt oder unvollständig"},
        {{"out of memory", "Cannot allocate", "too large", "exceeds", "image too big"}, 0, "Das Bild ist zu groß"},
        {{"unable to write", "write failed", "unable to save"}, 0, "Das Bild konnte nicht geschrieben werden"},
    });
    if (cause) return *cause;
    return "Die Bildbibliothek konnte das Bild nicht verarbeiten";
}

std::string json_cause_text(std::string_view raw) {
    if (contains(raw, "did not contain valid UTF-8") || contains(raw, "invalid UTF-8")) return "kein gültiger UTF-8-Text";
    auto place = line_and_column(raw);
    std::string where = place ? fmt::format(" in Zeile {}, Spalte {}", place->first, place->second) : std::string();
    if (contains(raw, "recursion limit exceeded")) return "zu tief verschachtelt" + where;
    if (contains(raw, "EOF while parsing")) return "Text endet unerwartet" + where;
    if (contains_any(raw, {"invalid type", "invalid value", "invalid length", "missing field", "unknown variant",
                           "unknown field", "duplicate field"}))
        return "unerwarteter Inhalt" + where;
    // Whatever matched no sign above counts as a syntax error.
    return "Syntaxfehler" + where;
}

std::string damaged_file_text(std::string_view file_name, std::string_view raw_json_error) {
    // The answer carries the German cause alone, so the reader's exact message is kept in the log.
    log_raw_failure(file_name, raw_json_error);
    return fmt::format("„{}“ ist beschädigt: {}", file_name, json_cause_text(raw_json_error));
}

void log_raw_failure(std::string_view where, std::string_view raw) {
    // One lock for all callers, so messages from several threads are written one after the other.
    static std::mutex lock;
    std::scoped_lock hold(lock);
    // A string_view need not end in a null byte, so the length is passed as the precision, which
    // printf expects as an int. A null byte inside the text ends that part early.
    std::fprintf(stderr, "Fehler (%.*s): %.*s\n", static_cast<int>(where.size()), where.data(), static_cast<int>(raw.size()),
                 raw.data());
}

}  // namespace lumarko
