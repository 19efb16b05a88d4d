// Connections to catalogue files: opening (own and foreign files), the per-file count a
// catalogue switch reads, and the names SQLite is given for a file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "catalogue/sqlite.h"

namespace lumarko {

// The three paths of the active catalogue, copied whenever a command or job needs them.
struct CatalogPaths {
    std::filesystem::path catalog_file;
    std::filesystem::path cache_root;  // "catalog-caches"
    std::filesystem::path backups;
};

// One open connection to one catalogue file, used on one thread at a time. Every open
// connection is counted per file so a catalogue switch can tell whether others still use it.
class CatalogConnection : public SqlConnection {
public:
    CatalogConnection() = default;
    CatalogConnection(CatalogConnection&&) noexcept;
    CatalogConnection& operator=(CatalogConnection&&) noexcept;
    ~CatalogConnection();
    const std::string& counted_file() const { return counted_; }

private:
    friend std::expected<CatalogConnection, std::string> open_catalog_connection_as(const std::filesystem::path&, bool);
    void release_count();
    std::string counted_;
};

// Opens (creating when missing) with the collation NATURAL_FILENAME, foreign keys on,
// synchronous NORMAL and a busy timeout of 5000 ms, in SQLite's defensive mode.
std::expected<CatalogConnection, std::string> open_catalog_connection(const std::filesystem::path& path);
// The name SQLite gets for a catalogue file (open, ATTACH, VACUUM INTO): the absolute path's
// bytes as they are; a path that cannot be passed whole is refused with a German message.
std::expected<std::string, std::string> sqlite_file_name(const std::filesystem::path& path);
// A "file:" URI of such a name that opens the file only when it exists (mode "rw" or "ro").
std::string sqlite_existing_file_uri(const std::string& file_name, std::string_view mode);

}  // namespace lumarko
