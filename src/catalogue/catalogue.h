// The catalogue store: connections to catalogue files, the natural file-name order, the
// metadata keys, the migration run and the reads other areas share.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/sqlite.h"

namespace lumarko {

inline constexpr std::string_view kDefaultCatalogName = "Hauptkatalog";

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
// The same for a file the user picked (opened, replaced, merged, compared): its own triggers
// and views may use only harmless functions (trusted_schema off).
std::expected<CatalogConnection, std::string> open_foreign_catalog_connection(const std::filesystem::path& path);
// Number of connections of this process now open on the file (same file, any spelling).
int open_catalog_connection_count(const std::filesystem::path& path);

// Brings any catalogue file, new or old, to the current schema with its one-off repairs.
std::expected<void, std::string> open_and_migrate_catalog(const std::filesystem::path& path);

// <0, 0, >0: names ordered as people read them (IMG_2 before IMG_10).
int compare_natural_filenames(std::string_view a, std::string_view b);

std::expected<std::optional<std::string>, std::string> get_catalog_meta(SqlConnection& db, std::string_view key);
// Without a value the key is deleted.
std::expected<void, std::string> set_catalog_meta(SqlConnection& db, std::string_view key,
                                                  std::optional<std::string_view> value);
std::expected<std::string, std::string> read_catalog_name(SqlConnection& db);
std::expected<std::string, std::string> catalog_cache_id(SqlConnection& db);

std::int64_t now_unix_seconds();
// "catalog-" and a new random UUID.
std::string new_cache_id();
// A random version-4 UUID, hyphenated lower case.
std::string new_uuid_v4();
// True for 8-4-4-4-12 hexadecimal digits.
bool is_uuid_text(std::string_view text);

// Steps of the migration run, also used on their own.
bool table_has_column(SqlConnection& db, std::string_view table, std::string_view column);
std::expected<void, std::string> ensure_search_index(SqlConnection& db);
std::expected<void, std::string> check_search_index(SqlConnection& db);
std::expected<void, std::string> repair_generated_image_info(SqlConnection& db);
std::expected<void, std::string> retry_audio_cover_failures(SqlConnection& db);
std::expected<void, std::string> delete_hidden_file_assets(SqlConnection& db);

// Derived images (crops, retouches, maps …) take their source's empty descriptive fields.
struct ImageRow {
    std::int64_t id = 0;
    std::string path;
};
using ImageSourceIndex = std::map<std::pair<std::string, std::string>, std::vector<std::pair<std::int64_t, std::string>>>;
std::expected<void, std::string> inherit_generated_image_info(const std::vector<ImageRow>& rows,
                                                              const ImageSourceIndex& index, SqlConnection& db);

// SQL condition "column is the folder or lies below it", byte-exact (Linux paths are
// case-sensitive; LIKE would fold ASCII case and treat _ and % as wildcards). `param` is the
// number of the bound folder parameter, e.g. sql_path_in_folder("a.path", 1).
std::string sql_path_in_folder(std::string_view column, int param);

// Single-row reads of the slideshow export, moves, roots and folders.
struct SlideshowSettings {
    std::int64_t standzeit = 6000;
    std::int64_t blendendauer = 1000;
    double scale_start = 1.08;
    double scale_ende = 1.16;
    double bewegung = 1.0;
    std::int64_t startbild = 300;
    std::int64_t blendzeit = 0;
    bool bild_loop = false;
    bool audio_loop = true;
    bool audio = true;
    bool export_2400 = true;
};
SqlResult<std::optional<SlideshowSettings>> query_slideshow_export_settings(SqlConnection& db, std::int64_t collection_id);
SqlResult<std::optional<std::int64_t>> query_slideshow_export_2400(SqlConnection& db, std::int64_t collection_id);
SqlResult<bool> query_move_target_cataloged(SqlConnection& db, std::string_view path);
SqlResult<bool> query_keep_both_target_cataloged(SqlConnection& db, std::string_view path);
SqlResult<std::int64_t> query_root_id_by_path(SqlConnection& db, std::string_view path);
// Trashed assets below "<folder>/.Trash".
SqlResult<std::int64_t> count_trashed_assets_in_folder(SqlConnection& db, std::string_view folder);
SqlResult<bool> query_root_is_nested(SqlConnection& db, std::string_view folder);
SqlResult<std::int64_t> query_next_slideshow_position(SqlConnection& db, std::int64_t collection_id);
// The folder itself and every catalogue folder below it.
SqlResult<std::int64_t> count_catalog_folders_under(SqlConnection& db, std::string_view folder);

}  // namespace lumarko
