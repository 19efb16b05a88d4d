// The German causes of system and library failures: what a user reads in place of their English.
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "base/failure_text.h"

namespace lumarko {
namespace {

// English words that must never reach an answer.
const std::string_view kEnglish[] = {"No such file", "os error", "constraint", "database", "Failed to connect",
                                     "Could not resolve", "Cannot autolaunch", "exit code", "VipsForeignLoad",
                                     "line 1 column", "Permission", "denied", "error", "failed"};

// Compares the whole text first, then searches it for every fragment in kEnglish. The search is
// case-sensitive and runs on what was returned, so a table row whose German text happened to
// contain such a fragment would fail even though both texts match. Both checks are EXPECTs, so one
// bad row does not stop the rows after it.
void expect_german(const std::string& text, std::string_view expected) {
    EXPECT_EQ(text, expected);
    for (auto word : kEnglish) EXPECT_EQ(text.find(word), std::string::npos) << text;
}

// Each code is asked for twice: the cause alone, and the failure form that appends the number.
// ENOENT, which is 2 on Linux, gives "Datei oder Verzeichnis nicht gefunden" and then the same
// text with " (Fehlercode 2)".
TEST(FailureText, ErrnoReadsFromTheGermanCatalogueWithOneForm) {
    const struct {
        int err;
        std::string_view text;
    } cases[] = {
        {ENOENT, "Datei oder Verzeichnis nicht gefunden"},
        {ENOSPC, "Auf dem Gerät ist kein Speicherplatz mehr verfügbar"},
        {EROFS, "Das Dateisystem ist nur lesbar"},
        {EISDIR, "Ist ein Verzeichnis"},
        {EACCES, "Keine Berechtigung"},
        {EXDEV, "Verschieben zwischen verschiedenen Datenträgern ist so nicht möglich"},
    };
    for (const auto& c : cases) {
        expect_german(system_cause_text(c.err), c.text);
        expect_german(system_failure_text(c.err), std::string(c.text) + " (Fehlercode " + std::to_string(c.err) + ")");
    }
    // std::make_error_code puts the value in the generic category, while the next check uses the
    // system category. Both must lead to the same catalogue texts as the bare errno.
    EXPECT_EQ(error_code_cause_text(std::make_error_code(std::errc::no_such_file_or_directory)),
              "Datei oder Verzeichnis nicht gefunden");
    EXPECT_EQ(error_code_failure_text(std::error_code(EACCES, std::system_category())), "Keine Berechtigung (Fehlercode 13)");
    // A number that is no errno has no catalogue text, so the cause form itself carries the number
    // here.
    EXPECT_EQ(system_cause_text(100000), "Unbekannter Systemfehler 100000");
}

// The rows pair a code or raw tool output with the one sentence shown for it. Where two rows share
// a code, the message decides: SQLITE_CONSTRAINT_UNIQUE speaks of a collection name only when the
// message names idx_nodes_unique_name, and of an existing entry for "t.a". Host and port in the
// curl row are likewise taken from the message, since the code does not hold them.
TEST(FailureText, LibraryCodesAndToolOutputBecomeOneGermanCause) {
    const struct {
        // Owns its text, because the calls run while the table is being built and their results
        // are compared only in the loop at the end.
        std::string got;
        std::string_view text;
    } cases[] = {
        {sqlite_cause_text(SQLITE_FULL, "database or disk is full"), "Datenträger voll"},
        {sqlite_cause_text(SQLITE_NOTADB, "file is not a database"), "Katalogdatei ist keine gültige Datenbank"},
        {sqlite_cause_text(SQLITE_CANTOPEN, "unable to open database file"), "Katalogdatei konnte nicht geöffnet werden"},
        {sqlite_cause_text(SQLITE_CONSTRAINT_FOREIGNKEY, "FOREIGN KEY constraint failed"),
         "Der angegebene Eintrag wurde im Katalog nicht gefunden"},
        {sqlite_cause_text(SQLITE_CONSTRAINT_UNIQUE, "UNIQUE constraint failed: index 'idx_nodes_unique_name'"),
         "An dieser Stelle gibt es bereits eine Sammlung mit diesem Namen"},
        {sqlite_cause_text(SQLITE_CONSTRAINT_UNIQUE, "UNIQUE constraint failed: t.a"),
         "Dieser Eintrag ist im Katalog bereits vorhanden"},
        {sqlite_cause_text(SQLITE_ERROR, "no such table: assets"), "Die Katalogdatei hat nicht den erwarteten Aufbau"},
        {curl_cause_text(CURLE_COULDNT_CONNECT, "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server"),
         "Verbindung abgelehnt (127.0.0.1, Port 9)"},
        {curl_cause_text(CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: api.openai.com"),
         "Servername konnte nicht aufgelöst werden (keine Netzverbindung?)"},
        {curl_cause_text(CURLE_OPERATION_TIMEDOUT, "Operation timed out after 10001 milliseconds"), "Zeitlimit erreicht"},
        {keyring_cause_text("Cannot autolaunch D-Bus without X11 $DISPLAY"),
         "Kein Schlüsselbund erreichbar (keine Sitzung mit Schlüsselbunddienst)"},
        {keyring_cause_text("Cannot create an item in a locked collection"), "Der Schlüsselbund ist gesperrt"},
        {xdg_open_cause_text(3), "Kein Dateimanager installiert"},
        {ssh_cause_text("ssh: connect to host 127.0.0.1 port 1: Connection refused\r\n"), "Verbindung abgelehnt"},
        {ssh_cause_text("ssh: Could not resolve hostname nas.invalid: Name or service not known"), "Servername unbekannt"},
        {ssh_cause_text("anna@nas: Permission denied (password)."), "Anmeldung abgelehnt"},
        {ffmpeg_cause_text("[ipod @ 0x5] av_interleaved_write_frame(): No space left on device\n"
                           "Error writing trailer of /music/.m4a-Z8IJQJ.m4a: No space left on device\n"),
         "Auf dem Gerät ist kein Speicherplatz mehr verfügbar"},
        {ffmpeg_cause_text("/tmp/x.mp4: Invalid data found when processing input\n"), "Ungültige oder beschädigte Mediendaten"},
        {ffmpeg_cause_text("/data/a.wav: Permission denied\n"), "Keine Berechtigung"},
        {ffmpeg_cause_text("Something nobody has seen before\n"), "FFmpeg konnte die Datei nicht verarbeiten"},
        {vips_cause_text("VipsForeignLoad: \"/m/tone.mp3\" is not a known file format\n"),
         "„/m/tone.mp3“: kein bekanntes Bildformat"},
        {vips_cause_text("magick2vips: libMagick error: no decode delegate for this image format `WAV'\n"
                         "magick2vips: unable to read file \"/m/ton.wav\"\n"),
         "kein bekanntes Bildformat"},
        {vips_cause_text("VipsJpeg: Premature end of JPEG file\n"), "Die Bilddatei ist beschädigt oder unvollständig"},
        {json_cause_text("key must be a string at line 1 column 12"), "Syntaxfehler in Zeile 1, Spalte 12"},
        {json_cause_text("EOF while parsing a list at line 3 column 0"), "Text endet unerwartet in Zeile 3, Spalte 0"},
        {json_cause_text("invalid type: null, expected u16 at line 1 column 19"), "unerwarteter Inhalt in Zeile 1, Spalte 19"},
        {damaged_file_text("effect-presets.json", "expected `,` or `]` at line 1 column 13"),
         "„effect-presets.json“ ist beschädigt: Syntaxfehler in Zeile 1, Spalte 13"},
        {damaged_file_text("effect-presets.json", "stream did not contain valid UTF-8"),
         "„effect-presets.json“ ist beschädigt: kein gültiger UTF-8-Text"},
    };
    for (const auto& c : cases) expect_german(c.got, c.text);
}

// Running out of descriptors is itself a failure to name; asked for first in a fresh process,
// its text must not leave the catalogue unread for the rest of the run.
TEST(FailureText, ErrnoTextsAskedForWithoutAFreeDescriptorStillComeFromTheCatalogue) {
    // Kept so the soft limit can be put back. Only rlim_cur is lowered below, so raising it again
    // needs no privilege.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    // The iterator's own descriptor is among the entries it counts. With 0, 1 and 2 open the count
    // is 4 and the limit 12, which leaves a few descriptors for the loop below to use up. The
    // limit bounds descriptor numbers, not how many are open.
    low.rlim_cur = std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                 std::filesystem::directory_iterator()) + 8;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    // Opens until the limit refuses. The failed call's errno has to be read straight after the
    // loop, before another call can overwrite it.
    for (int f; (f = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(f);
    const int full = errno;
    // Asked while no descriptor is free, so a catalogue that is first read now cannot be opened in
    // the ordinary way. The text is only stored here and compared once descriptors are available
    // again.
    const std::string while_full = system_cause_text(ECONNRESET);
    for (int f : fillers) ::close(f);
    ::setrlimit(RLIMIT_NOFILE, &old);

    // EMFILE is the limit of this process, ENFILE would be that of the whole system. This shows
    // the lowered limit ended the loop and the shortage was real.
    EXPECT_EQ(full, EMFILE);
    expect_german(while_full, "Die Verbindung wurde vom Kommunikationspartner zurückgesetzt");
    // A code not asked for earlier in this test, so the answer cannot be a text remembered from
    // the shortage.
    expect_german(system_cause_text(EFAULT), "Ungültige Adresse");
}

// Codes without a sentence of their own fall back to a general one per library, with the number in
// brackets: SQLITE_MISMATCH is 20 and CURLE_BAD_CONTENT_ENCODING is 61. The library's English
// message must not be passed through.
TEST(FailureText, UnknownCodesStillReadGermanWithTheirNumber) {
    expect_german(sqlite_cause_text(SQLITE_MISMATCH, "datatype mismatch"), "Fehler im Katalog (SQLite-Code 20)");
    expect_german(curl_cause_text(CURLE_BAD_CONTENT_ENCODING, "Unrecognized content encoding type"),
                  "Fehler bei der Netzwerkanfrage (curl-Code 61)");
    // ssh_cause_text is given only output text and no code, so its fallback is a fixed sentence
    // without a number.
    expect_german(ssh_cause_text("kex_exchange_identification: something new"), "ssh konnte keine Verbindung herstellen");
}

}  // namespace
}  // namespace lumarko
