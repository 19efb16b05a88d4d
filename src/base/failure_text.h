// The one place where a failure of the system, SQLite, libcurl, the keyring's D-Bus, ssh, FFmpeg or
// libvips becomes the German cause a user reads. Callers put their own German prefix in front;
// the raw text goes to the log (standard error), never into an answer.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <system_error>

namespace lumarko {

// German text of an errno value, from the C library's German catalogue or our own table:
// "Datei oder Verzeichnis nicht gefunden".
std::string system_cause_text(int err);
// The same with its code, the form file errors take in answers:
// "Datei oder Verzeichnis nicht gefunden (Fehlercode 2)".
std::string system_failure_text(int err);
// A std::error_code: the system's cause for system codes, else its message made German.
std::string error_code_cause_text(const std::error_code& ec);
// The same with the code for system codes, as system_failure_text.
std::string error_code_failure_text(const std::error_code& ec);

// A stray exception: a system error (file system, threads) by its code's German text, no memory
// as such, any other by its own message, which our code writes in German.
std::string exception_cause_text(const std::exception& e);

// SQLite: the extended result code decides; `raw` is the library's message (for the log and to
// tell the collection name clash from other unique keys); `system_errno` the system's error
// behind an I/O failure (sqlite3_system_errno), which tells a full disk from other faults.
std::string sqlite_cause_text(int extended_code, std::string_view raw, int system_errno = 0);

// libcurl: its result code and error-buffer text.
std::string curl_cause_text(int code, std::string_view raw);

// A failure of the keyring (libsecret over D-Bus), from the GLib error's message.
std::string keyring_cause_text(std::string_view raw);

// What xdg-open's exit status says.
std::string xdg_open_cause_text(int exit_status);

// ssh's own standard error (exit status 255).
std::string ssh_cause_text(std::string_view stderr_text);

// FFmpeg's standard error: one German cause, never the stack of lines nor a temporary path.
std::string ffmpeg_cause_text(std::string_view stderr_text);

// libvips' error buffer.
std::string vips_cause_text(std::string_view raw);

// Our JSON reader's texts ("… at line 1 column 12", "stream did not contain valid UTF-8").
std::string json_cause_text(std::string_view raw);
// "„effect-presets.json“ ist beschädigt: Syntaxfehler in Zeile 1, Spalte 13"
std::string damaged_file_text(std::string_view file_name, std::string_view raw_json_error);

// A finished temporary file that could not be renamed over its target; the file error follows.
inline constexpr std::string_view kPersistFailedPrefix = "Die neue Datei konnte nicht an ihren Platz gebracht werden: ";

// Writes the raw text of a failure to the log, with where it happened.
void log_raw_failure(std::string_view where, std::string_view raw);

}  // namespace lumarko
