// File operations: moving single files with their rows, the desktop trash and its restore,
// outputs reserved and kept, taking assets out with their cached pictures, showing files on the
// desktop, and the start-up settling of what a killed process left in the file journal.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "base/failure.h"
#include "catalogue/catalogue.h"
#include "file_journal/file_journal.h"
#include "platform/beneath.h"

namespace lumarko {

// ---- Reaching a catalogue file ----

// refused: a link below the root on the way, or a root that leads to a system folder (the text
// names the file); missing: a folder on the way is not there (ENOENT); failed: any other
// system error (the text is its cause).
enum class ReachEnd { refused, missing, failed };
using ReachFailure = Failure<ReachEnd>;
// A catalogue path's place, reached from the longest of the catalogue's roots that holds it
// (from "/" when none does) through real folders only, as the import reaches files.
std::expected<platform::PlaceBeneath, ReachFailure> reach_catalog_file(SqlConnection& db, const std::string& path);
// The same for a folder (the folder an output is written to).
std::expected<platform::Fd, ReachFailure> reach_catalog_folder(SqlConnection& db, const std::string& folder);

// ---- Showing catalogue files on the desktop; each call opens its own connection ----

std::expected<void, std::string> reveal_asset_file(const std::filesystem::path& catalog, std::int64_t asset_id);
// The file the catalogue was last saved to outside the data folder.
std::expected<void, std::string> reveal_saved_catalog(const std::filesystem::path& catalog);
// Copying asset files to the clipboard does not exist here: the asset is looked up, then refused.
std::expected<void, std::string> copy_asset_file(const std::filesystem::path& catalog, std::int64_t asset_id);

// ---- Removal from the catalogue (files stay where they are) ----

struct AssetCatalogSnapshot;  // file_ops/snapshot_records.h
// Deletes the existing assets among the ids (a repeated id once, in the order of first
// occurrence) with their cached thumbnails and previews, and answers their snapshots. Opens no
// transaction: the statements belong to the caller's.
std::expected<std::vector<AssetCatalogSnapshot>, std::string> delete_assets_from_catalog(
    SqlConnection& db, const CatalogPaths& paths, const std::vector<std::int64_t>& asset_ids);

// ---- The desktop trash ----

// Trashes each asset's file once (repeated ids once) and marks its row; an asset whose file is
// already gone leaves the catalogue. Answers how many were handled; stops at the first failure.
std::expected<std::int64_t, std::string> trash_assets(SqlConnection& db, const CatalogPaths& paths,
                                                      const std::vector<std::int64_t>& asset_ids);
std::expected<std::int64_t, std::string> restore_trashed_assets(SqlConnection& db,
                                                                const std::vector<std::int64_t>& asset_ids);
// Follows what the file manager restored or emptied: a file back at its old place restores its
// row, a file gone from the trash takes its asset out (unless its folder is missing altogether).
std::expected<void, std::string> reconcile_trashed_assets(SqlConnection& db, const std::filesystem::path& catalog_caches_dir);
// True for a path in a trash "files" folder that names no file any more.
bool is_emptied_from_user_trash(std::string_view path);

// ---- After a crash ----

// Settles what a process killed in the middle of a file operation left in the file journal:
// moves whose rows were not committed go back, a trash or restore follows where the file is, a
// turn in place is finished or dropped, uncatalogued outputs and temporary files go. Runs when
// a catalogue becomes the active one, before any command. Answers the texts of what could not be
// settled; those entries stay for the next start.
std::vector<std::string> settle_file_journal(SqlConnection& db, const CatalogPaths& paths);

// ---- Moving single files (no catalogue access) ----

// Moves one file and never replaces anything at the destination; the source goes last, after
// the destination is complete and its folder flushed. Across file systems: a copy with the
// source's times and mode.
std::expected<void, std::string> move_file_without_replace(const std::string& source, const std::string& destination);
// The same between places reached below their roots: the file leaves the folder checked for
// `from` and arrives in the one checked for `to`; the texts name `source` and `destination`.
std::expected<void, std::string> move_file_without_replace(const platform::PlaceBeneath& from,
                                                           const platform::PlaceBeneath& to, const std::string& source,
                                                           const std::string& destination);
// Copies into a new file (nothing may exist there), checks the size, keeps times and mode.
std::expected<void, std::string> copy_file_verified(const std::string& source, const std::string& destination);
// A rename that never replaces, for files and folders; one file system only.
std::expected<void, std::string> rename_path(const std::string& from, const std::string& to);

// ---- Outputs derived from an asset ----

// A new output file made whole under a temporary name of the program's own form in its folder
// and renamed to its final name only then, so a final name never holds a part of a file. Both
// names are in the file journal before the file is there: a crash leaves the temporary file and
// an uncatalogued output to the next start, which removes them. The journal is written through
// connections of its own, so a long writer (FFmpeg) holds none while it runs.
class OutputFile {
public:
    // Journals the temporary files of the leftovers form `form` in `folder`; where the catalogue
    // cannot take the entry (a full disk) the writer goes on without it.
    OutputFile(std::filesystem::path catalog, std::optional<std::int64_t> source_id, std::filesystem::path folder,
               std::string_view form);
    // Unless kept: the placed file with its journal entry goes; the temporary file always.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Makes the temporary file `name` of the folder exclusively; the errno when that fails.
    std::expected<void, int> create_temp(std::string_view name, mode_t mode);
    // A name unique by itself, for a writer that makes the file on its own.
    void name_temp(std::string_view name);
    const std::filesystem::path& temp() const { return temp_; }
    // Removes the temporary file now and answers the clearing of its journal entry, for a
    // caller that must look for the file again later (a stopping child may still make it anew)
    // and clears the entry once it is sure the file is gone.
    std::function<void()> hand_over_temp();
    // Journals `target` as this output, then flushes the whole temporary file and renames it
    // there, never over anything: false (and nothing changed) when the name is taken.
    std::expected<bool, std::string> place(const std::filesystem::path& target);
    // The final name once placed.
    const std::filesystem::path& path() const { return placed_; }
    // Catalogued, or to stay uncatalogued on the writer's word: the file stays.
    void keep() { kept_ = true; }
    // Set when the folder lies through a link below its root: the text naming it. Then no
    // temporary file is made (ELOOP) and nothing is placed.
    const std::optional<std::string>& refusal() const { return refusal_; }

private:
    std::filesystem::path catalog_;
    std::optional<std::int64_t> source_id_;
    std::filesystem::path folder_;
    // The folder as reached below its root; without it (no catalogue to ask) the paths are used.
    platform::Fd reached_;
    std::optional<std::string> refusal_;
    std::filesystem::path temp_;
    std::filesystem::path placed_;
    std::string leftovers_batch_;
    std::string output_batch_;
    bool kept_ = false;
    bool flushed_ = false;
};

// A new temporary name of the document form (".lumarko-<uuid>.part", kPartFileForm).
std::string output_temp_name();

// The output name reserved by next_edit_output_path: removed again unless the edit catalogues
// it (keep). Written into the file journal before its bytes when asked, so that a crash before
// the catalogue has it leaves it to the next start to remove.
class ReservedOutput {
public:
    explicit ReservedOutput(std::filesystem::path path) : path_(std::move(path)) {}
    ~ReservedOutput();
    ReservedOutput(const ReservedOutput&) = delete;
    ReservedOutput& operator=(const ReservedOutput&) = delete;
    std::expected<void, std::string> journal(SqlConnection& db, std::int64_t source_id);
    const std::filesystem::path& path() const { return path_; }
    void keep() { kept_ = true; }

private:
    std::filesystem::path path_;
    bool kept_ = false;
    SqlConnection* db_ = nullptr;
    std::string batch_;
};

}  // namespace lumarko
