// Collections: the tree of collections with its moves, the membership of assets, the manual
// order of collections and folders, the navigation trees, and the export and import of a tree.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/collection_export_records.h"
#include "catalogue/catalogue.h"
#include "catalogue/navigation_records.h"

namespace lumarko {

class Shell;

struct ExportTreeCounts {
    std::uint64_t collections = 0;
    std::uint64_t assets = 0;
};
ExportTreeCounts count_export_tree(const ExportedCollectionNode& node);

// ---- Export and import of a collection tree ----

// The collection with its members (position, then asset id) and its children (position, name
// without regard to case, id), at every depth.
std::expected<ExportedCollectionNode, std::string> load_collection_tree(SqlConnection& db, std::int64_t node_id);
// A name safe for a file or folder: forbidden and control characters become "_", white space
// trimmed, "Sammlung" when nothing is left.
std::string export_file_name(std::string_view text);
// The members' file names in tree order: a node's own members, then its children depth first.
void collect_export_file_names(const ExportedCollectionNode& node, std::vector<std::string>& names);
// Appends one track per member of the tree (a node's members, then its children depth first),
// with the cached silence and gain that still match the member's file; a member outside `root`
// ends the walk with its message (tracks appended before stay).
std::expected<void, std::string> build_playlist_tracks(SqlConnection& db, const ExportedCollectionNode& node,
                                                       const std::filesystem::path& root,
                                                       std::vector<PlaylistTrack>& tracks);
struct CollectionAudioCheck {
    bool has_assets = false;
    bool all_audio = true;
};
CollectionAudioCheck check_collection_all_audio(const ExportedCollectionNode& node);
// Asks for the parent folder and writes the export folder; nothing is written when the tree
// cannot be read or an audio member lies outside the player folder.
std::expected<CollectionTransferResult, std::string> export_collection(Shell& shell, const std::filesystem::path& catalog,
                                                                       const std::filesystem::path& data_dir,
                                                                       std::int64_t node_id,
                                                                       const std::optional<std::string>& export_name);
struct ImportCounts {
    std::uint64_t collections = 0;
    std::uint64_t matched = 0;
    std::uint64_t missing = 0;
};
// Writes the node below `parent` (the top level when absent) with its members and children,
// inside the caller's transaction.
std::expected<ImportCounts, std::string> insert_imported_collection(SqlConnection& db, const ExportedCollectionNode& node,
                                                                   std::optional<std::int64_t> parent);
// Asks for a manifest and rebuilds its tree as a new top-level collection.
std::expected<CollectionTransferResult, std::string> import_collection(Shell& shell, const std::filesystem::path& catalog);

// ---- The tree, on the active catalogue file; each call opens its own connection ----

std::expected<std::vector<CollectionNode>, std::string> list_collections(const std::filesystem::path& catalog);
// The name is stored as given; a sibling with the same name (ASCII case ignored) is refused
// by the database.
std::expected<std::int64_t, std::string> create_collection(const std::filesystem::path& catalog, std::string_view name,
                                                           std::optional<std::int64_t> parent_id);
std::expected<void, std::string> rename_collection(const std::filesystem::path& catalog, std::int64_t node_id,
                                                   std::string_view name);
// Takes the subtree with its memberships and slideshow projects along (schema cascades).
std::expected<void, std::string> delete_collection(const std::filesystem::path& catalog, std::int64_t node_id);
std::expected<void, std::string> move_collection(const std::filesystem::path& catalog, std::int64_t node_id,
                                                 std::optional<std::int64_t> parent_id);
// `placement` "before" or "after" the target; anything else places the collection last.
std::expected<void, std::string> move_collection_at(const std::filesystem::path& catalog, std::int64_t node_id,
                                                    std::optional<std::int64_t> parent_id,
                                                    std::optional<std::int64_t> target_id, std::string_view placement);

// ---- Tree operations on the caller's connection, inside the caller's transaction ----

// True when `node_id` is `ancestor_id` or lies anywhere below it.
std::expected<bool, std::string> collection_subtree_contains(SqlConnection& db, std::int64_t ancestor_id,
                                                             std::int64_t node_id);
// The collections holding any of the assets, each once, in no particular order.
std::expected<std::vector<std::int64_t>, std::string> list_collections_of_assets(SqlConnection& db,
                                                                                 const std::vector<std::int64_t>& asset_ids);
// Deletes the given collections and their ancestors that hold neither assets nor children,
// bottom up; answers how many went.
std::expected<std::int64_t, std::string> prune_empty_collection(SqlConnection& db,
                                                                const std::vector<std::int64_t>& collection_ids);
// Collections, folder tree and the number of collected assets, for the sidebars.
std::expected<CatalogNavigation, std::string> load_catalog_navigation(const std::filesystem::path& catalog);

// ---- Membership ----

// Appends the assets that are not members yet; answers how many were added.
std::expected<std::int64_t, std::string> add_assets_to_collection(const std::filesystem::path& catalog,
                                                                  std::int64_t node_id,
                                                                  const std::vector<std::int64_t>& asset_ids);
std::expected<std::int64_t, std::string> remove_assets_from_collection(const std::filesystem::path& catalog,
                                                                       std::int64_t node_id,
                                                                       const std::vector<std::int64_t>& asset_ids);

// ---- Manual order of a collection ----

std::expected<std::vector<std::int64_t>, std::string> list_collection_asset_order(const std::filesystem::path& catalog,
                                                                                  std::int64_t node_id);
// Each listed id gets its index; members left out keep their positions.
std::expected<void, std::string> set_collection_asset_order(const std::filesystem::path& catalog, std::int64_t node_id,
                                                            const std::vector<std::int64_t>& asset_ids);
// Moves the dragged members as one block before or after the target; renumbers the collection.
std::expected<void, std::string> reorder_collection_assets(const std::filesystem::path& catalog, std::int64_t node_id,
                                                           const std::vector<std::int64_t>& dragged,
                                                           std::int64_t target_id, bool place_after);

// ---- Manual order of a folder view, stored under the folder's slash-form key ----

std::expected<std::vector<std::int64_t>, std::string> list_folder_asset_ids(SqlConnection& db, std::string_view folder_path,
                                                                            bool include_subfolders);
// Replaces every stored position of the folder's key with the given order.
std::expected<void, std::string> store_folder_asset_order(SqlConnection& db, std::string_view folder_path,
                                                          const std::vector<std::int64_t>& asset_ids);
std::expected<void, std::string> set_folder_asset_order(const std::filesystem::path& catalog, std::string_view folder_path,
                                                        const std::vector<std::int64_t>& asset_ids);
// `initial_order`: the order the view shows now, when it is not the manual one.
std::expected<void, std::string> apply_folder_reorder(const std::filesystem::path& catalog, std::string_view folder_path,
                                                      const std::vector<std::int64_t>& dragged, std::int64_t target_id,
                                                      bool place_after, bool include_subfolders,
                                                      const std::optional<std::vector<std::int64_t>>& initial_order);

}  // namespace lumarko
