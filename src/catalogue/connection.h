// Connections to catalogue files: opening (own and foreign files), the per-file count a
// catalogue switch reads, and the names SQLite is given for a file.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "sql/sqlite.h"

namespace lumarko {

// The three paths of the active catalogue, copied whenever a command or job needs them.
struct CatalogPaths {
    std::filesystem::path catalog_file;
    std::filesystem::path cache_root;  // "catalog-caches"
    std::filesystem::path backups;
};

// Our own files are created when missing. A file the user picked (opened, replaced, merged) is
// read only, never created, and its own triggers and views may use only harmless functions.
enum class CatalogOpen { own, picked };

// One open connection to one catalogue file, used on one thread at a time. Every open
// connection is counted per file so a catalogue switch can tell whether others still use it.
class CatalogConnection : public SqlConnection {
public:
    CatalogConnection() = default;
    CatalogConnection(CatalogConnection&&) noexcept;
    CatalogConnection& operator=(CatalogConnection&&) noexcept;
    ~CatalogConnection();
    const std::string& counted_file() const { return counted_; }

    // While a file is put in place of the active catalogue, new connections to that path wait, and
    // the installation waits until the old ones are closed. Blocks new connections to `path`
    // (except from this thread) and waits up to `limit` until no connection of this process is
    // open on it; false (and nothing blocked) when some stay open.
    static bool begin_install(const std::filesystem::path& path, std::chrono::milliseconds limit);
    static void end_install(const std::filesystem::path& path);

private:
    friend std::expected<CatalogConnection, std::string> open_catalog_connection(const std::filesystem::path&, CatalogOpen);
    void release_count();
    std::string counted_;
};

// Opens with the collation NATURAL_FILENAME, foreign keys on, synchronous NORMAL and a busy
// timeout of 5000 ms, in SQLite's defensive mode.
std::expected<CatalogConnection, std::string> open_catalog_connection(const std::filesystem::path& path,
                                                                      CatalogOpen how = CatalogOpen::own);
// The name SQLite gets for a catalogue file (open, ATTACH, VACUUM INTO): the absolute path's
// bytes as they are; a path that cannot be passed whole is refused with a German message.
std::expected<std::string, std::string> sqlite_file_name(const std::filesystem::path& path);
// A "file:" URI of such a name that opens the file only when it exists (mode "rw" or "ro").
std::string sqlite_existing_file_uri(const std::string& file_name, std::string_view mode);

}  // namespace lumarko
