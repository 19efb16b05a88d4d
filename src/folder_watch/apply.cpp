// Applying one settled file of a watch: import or refresh inside a savepoint, thumbnail renewed,
// and everything taken back when the file changed meanwhile. The slow reads (metadata, FFprobe,
// the thumbnail render) run before the savepoint, so no child process runs while it holds the
// catalogue's write lock.
#include <filesystem>
#include <mutex>

#include "base/progress.h"

#include "catalogue/catalogue.h"
#include "sql/sqlite.h"
#include "folder_watch/folder_watch.h"
#include "folder_watch/internal.h"
#include "import/import.h"
#include "import/import_steps.h"
#include "thumbnails/thumbnails.h"

namespace lumarko {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kApplyUnavailableText = "Ordneraktualisierung nicht verfügbar";
constexpr std::string_view kNoFolderText = "Ordner fehlt";
constexpr std::string_view kNotRegisteredText = "Datei nicht registriert";

// Serialises every apply of every watch. Held for one file's whole apply.
PoisonLock<bool>& apply_lock() {
    // Created on first use and shared by the whole process, so applies from different watches wait
    // for each other too.
    static PoisonLock<bool> lock;
    return lock;
}

// What is read of the file before the savepoint opens.
struct ReadAhead {
    // An outcome set in here means that the file is already decided, and import_with hands it on
    // without reading anything more.
    PrepareResult facts;
    // For a picture that is read ahead, either this or the error below is set. Both stay empty for
    // audio and video and for a file whose outcome is already decided.
    std::optional<RenderedThumbnail> thumbnail;
    std::optional<std::string> thumbnail_error;
};

ReadAhead read_ahead(SqlConnection& db, const CatalogPaths& catalog, const std::string& path) {
    ReadAhead ahead;
    ahead.facts = prepare_file_facts(db, path);
    // The apply reads the metadata afresh in any case; a hidden name has no facts to read.
    const bool has_facts = !ahead.facts.prepared.key.empty();
    // "Unchanged" is dropped for a file with facts, because the watch reports it as written and
    // its metadata must be read again. With an empty key the outcome stays and ends the reading
    // below.
    if (ahead.facts.outcome && ahead.facts.outcome->kind == ImportOutcome::Kind::unchanged && has_facts)
        ahead.facts.outcome.reset();
    if (ahead.facts.outcome) return ahead;
    ahead.facts.prepared.needs_metadata = true;
    read_file_metadata(ahead.facts.prepared, nullptr);
    if (!is_audio_path(path) && !is_video_path(path)) {
        // A failed render is only noted here. It is reported after the import has run, so an error
        // of the import itself comes first.
        auto rendered = render_thumbnail_ahead(db, catalog, path);
        if (rendered)
            ahead.thumbnail.emplace(std::move(*rendered));
        else
            ahead.thumbnail_error = rendered.error();
    }
    return ahead;
}

// The facts of the file as the savepoint sees its row, with the metadata read ahead.
std::expected<ImportOutcome, std::string> import_with(SqlConnection& db, const CatalogPaths& catalog,
                                                      std::int64_t root_id, const std::string& path,
                                                      ReadAhead& ahead) {
    // Nothing was read ahead for a decided file, so there is nothing to merge into fresh facts.
    if (ahead.facts.outcome) return *ahead.facts.outcome;
    PrepareResult now = prepare_file_facts(db, path);
    if (now.outcome) return std::move(*now.outcome);
    PreparedImport& p = now.prepared;
    const PreparedImport& read = ahead.facts.prepared;
    // The metadata belongs to the file as it was at the first reading. If that saw 2048 bytes and
    // the file now has 4096, the two do not fit together, and the file is reported as still being
    // written.
    if (p.file_size != read.file_size || p.modified_at != read.modified_at)
        return std::unexpected(std::string(kStillWritingText));
    // Only the slowly read fields are carried over. Size, time and key stay those just read under
    // the savepoint.
    p.image_metadata = read.image_metadata;
    p.location_name = read.location_name;
    p.audio_tags = read.audio_tags;
    p.codec_document = read.codec_document;
    p.video_size = read.video_size;
    p.video_size_unknown = read.video_size_unknown;
    return write_file_import(db, catalog, root_id, p);
}

// Must run inside the caller's savepoint: it writes step by step and returns on the first error
// without undoing anything itself. The id comes back only when import, thumbnail and the last
// signature check have all passed.
std::expected<std::int64_t, std::string> apply_watched_file(SqlConnection& db, const std::string& path,
                                                            const CatalogPaths& catalog,
                                                            const std::atomic<bool>& stop,
                                                            const FileSignature& signature, ReadAhead& ahead) {
    const std::string parent = folder_watch_detail::parent_of(path);
    if (parent.empty()) return std::unexpected(std::string(kNoFolderText));
    auto root_id = root_for_folder(db, parent);
    if (!root_id) return std::unexpected(root_id.error());
    const std::string key = PathKey(path).text();

    struct Existing {
        std::int64_t id;
        std::optional<std::string> thumb_path;
    };
    auto existing = absent_when_missing(
        db.query_row("SELECT id,thumb_path FROM assets WHERE path=?1", sql_params(key),
                     [](const Row& r) -> SqlResult<Existing> { return Existing{LK_TRY(r.integer(0)), LK_TRY(r.opt_text(1))}; }));
    if (!existing) return std::unexpected(sql_error_text(existing.error()));
    if (*existing) {
        // Has to come before import_with, which prepares the facts from the row a second time: the
        // reset version marks the stored metadata as out of date.
        if (auto r = db.execute("UPDATE assets SET metadata_version=0 WHERE id=?1", sql_params((*existing)->id)); !r)
            return std::unexpected(sql_error_text(r.error()));
    }

    auto outcome = import_with(db, catalog, *root_id, path, ahead);
    if (!outcome) return std::unexpected(outcome.error());
    if (outcome->kind == ImportOutcome::Kind::failed) return std::unexpected(outcome->error);
    std::int64_t asset_id = 0;
    // A row that was there before keeps its id whatever the outcome says. Without one, only a real
    // import carries a new id; any other outcome, such as that of a hidden name, leaves no asset
    // to go on with.
    if (*existing)
        asset_id = (*existing)->id;
    else if (outcome->kind == ImportOutcome::Kind::imported)
        asset_id = outcome->job.asset_id;
    else
        return std::unexpected(std::string(kNotRegisteredText));

    std::optional<fs::path> old_thumb;
    if (*existing && (*existing)->thumb_path && !(*existing)->thumb_path->empty()) old_thumb = *(*existing)->thumb_path;
    // The cached picture shows the earlier content, so files, path and version are cleared
    // together. The uuid is read from the row because the cache files are looked up by it as well
    // as by the id.
    if (is_audio_path(path) || is_video_path(path)) {
        // The thumbnail pass makes the new picture later.
        auto dirs = ensure_catalog_cache_dirs(catalog, db);
        if (!dirs) return std::unexpected(dirs.error());
        auto uuid = db.query_opt_text("SELECT asset_uuid FROM assets WHERE id=?1", sql_params(asset_id));
        if (!uuid) return std::unexpected(sql_error_text(uuid.error()));
        delete_asset_cache_files(dirs->first, dirs->second, asset_id, uuid->value_or(""), old_thumb);
        if (auto r = db.execute("UPDATE assets SET thumb_path=NULL, thumbnail_version=0 WHERE id=?1", sql_params(asset_id));
            !r)
            return std::unexpected(sql_error_text(r.error()));
        // A failure noted for the earlier content must not count against the new one.
        if (auto r = db.execute("DELETE FROM thumbnail_failures WHERE asset_id=?1", sql_params(asset_id)); !r)
            return std::unexpected(sql_error_text(r.error()));
    } else {
        // A picture is taken in only together with its thumbnail: if the render failed, the whole
        // apply fails, including the import just written.
        if (!ahead.thumbnail) return std::unexpected(ahead.thumbnail_error.value_or(std::string(kNotRegisteredText)));
        auto made = install_rendered_thumbnail(db, catalog, asset_id, path, old_thumb, *ahead.thumbnail);
        if (!made) return std::unexpected(made.error());
        // The hashes only help the similarity search; the file is taken in without them too.
        (void)save_asset_analysis(db, asset_id, ahead.thumbnail->hashes);
    }

    // The last step on purpose: a write during any of the work above shows up as a different size
    // or time than the caller saw. A stop request or a file that can no longer be read ends the
    // same way.
    auto now = read_file_signature(path);
    if (stop.load() || !now || *now != signature) return std::unexpected(std::string(kStillWritingText));
    return asset_id;
}

WatchedFileApplied failed(std::string text) { return {WatchedFileApplied::Kind::failed, 0, std::move(text)}; }

}  // namespace

// The order matters: the lock first, then the tests whether the watch still applies, then the slow
// reading, and the savepoint last. All errors come back as a failed result with text.
WatchedFileApplied apply_watched_file_in_transaction(const CatalogPaths& catalog, const std::string& cache_id,
                                                     const std::string& path, const FileSignature& signature,
                                                     const std::atomic<bool>& stop) {
    auto guard = apply_lock().lock();
    if (!guard) return failed(std::string(kApplyUnavailableText));
    auto db = open_catalog_connection(catalog.catalog_file);
    if (!db) return failed(db.error());
    // Kept apart from failure: the watch was stopped or the catalogue is a different one, and
    // nothing is wrong with the file.
    const WatchedFileApplied ended{WatchedFileApplied::Kind::watch_ended, 0, {}};
    if (stop.load()) return ended;
    auto current = catalog_cache_id(*db);
    if (!current) return failed(current.error());
    // The same catalogue path can meanwhile hold another catalogue. Its cache id then differs from
    // the one the watch was started with, and the file must not be imported into it.
    if (*current != cache_id) return ended;

    ReadAhead ahead = read_ahead(*db, catalog, path);

    auto sp = Savepoint::begin(*db, "watched_file");
    if (!sp) return failed(sql_error_text(sp.error()));
    auto applied = apply_watched_file(*db, path, catalog, stop, signature, ahead);
    if (applied) {
        // Only the release keeps the changes. On the error path the savepoint is left unreleased,
        // and everything written since it began is taken back.
        if (auto r = sp->release(); !r) return failed(sql_error_text(r.error()));
        return {WatchedFileApplied::Kind::applied, *applied, {}};
    }
    return failed(applied.error());
}

}  // namespace lumarko
