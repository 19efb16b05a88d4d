// Reading a collection manifest back as a new top-level collection tree, members matched to
// the catalogue's assets by their exact stored path; the whole tree or nothing.
#include "collections/collections.h"
#include "base/failure_text.h"

#include <cerrno>
#include <fcntl.h>

#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/json/json.h"
#include "base/shell.h"
#include "base/text.h"
#include "collections/internal.h"
#include "platform/process.h"
#include "platform/user_document.h"

namespace lumarko {

namespace fs = std::filesystem;
using namespace collections_detail;

namespace {

// Read whole; text that is not UTF-8 is refused like an unreadable file.
std::expected<std::string, std::string> read_utf8_file(const fs::path& file) {
    std::string text = LK_TRY(platform::read_user_document(file, platform::kListDocumentLimit));
    if (!is_valid_utf8(text))
        return std::unexpected(damaged_file_text(utf8_lossy(file.filename().string()), "stream did not contain valid UTF-8"));
    return text;
}

// The names taken among the children of one collection this import made. They have no other
// siblings, so the free name is found here rather than by asking the catalogue once for each
// name tried: a manifest with many children of one name stays linear.
class SiblingNames {
public:
    // As the catalogue's rule has it: the trimmed name ("Sammlung" when empty), else the first
    // free "<name> (n)", ASCII case ignored as the catalogue compares names.
    std::string take(std::string_view wanted) {
        std::string_view trimmed = trim_unicode(wanted);
        std::string base = trimmed.empty() ? std::string("Sammlung") : std::string(trimmed);
        std::string key = ascii_lower(base);
        if (taken_.insert(key).second) return base;
        // Numbers below it were taken before and stay taken.
        std::uint64_t& n = next_.try_emplace(std::move(key), 1).first->second;
        for (;; ++n) {
            std::string candidate = fmt::format("{} ({})", base, n);
            if (taken_.insert(ascii_lower(candidate)).second) {
                ++n;
                return candidate;
            }
        }
    }

private:
    std::unordered_set<std::string> taken_;
    std::unordered_map<std::string, std::uint64_t> next_;
};

struct Importer {
    SqlConnection& db;
    Statement add_node;
    Statement find_asset;
    Statement add_member;
    ImportCounts counts;

    // `siblings` holds the names among the parent's children when this import made the parent.
    std::expected<void, std::string> insert(const ExportedCollectionNode& node, std::optional<std::int64_t> parent,
                                            SiblingNames* siblings) {
        // Names stay as written unless a sibling already has one, as the catalogue allows each
        // name once among siblings.
        std::string name = siblings ? siblings->take(node.name) : LK_TRY(unique_collection_name(db, parent, node.name));
        std::int64_t now = now_unix_seconds();
        LK_TRY(add_node.bind(sql_params(parent, name, now)));
        auto added = add_node.step();
        add_node.reset();
        if (!added) return std::unexpected(sql_error_text(added.error()));
        std::int64_t id = db.last_insert_rowid();
        ++counts.collections;
        for (std::size_t i = 0; i < node.assets.size(); ++i) {
            auto asset = read_single_row(find_asset, sql_params(node.assets[i].path),
                                         [](const Row& r) { return r.integer(0); });
            if (!asset) {
                if (asset.error().is_no_row()) {
                    ++counts.missing;
                    continue;
                }
                return std::unexpected(sql_error_text(asset.error()));
            }
            LK_TRY(add_member.bind(sql_params(id, *asset, now_unix_seconds(), static_cast<std::int64_t>(i))));
            auto step = add_member.step();
            add_member.reset();
            if (!step) return std::unexpected(sql_error_text(step.error()));
            ++counts.matched;
        }
        SiblingNames children;
        for (const ExportedCollectionNode& child : node.children) LK_TRY(insert(child, id, &children));
        return {};
    }
};

}  // namespace

std::expected<ImportCounts, std::string> insert_imported_collection(SqlConnection& db, const ExportedCollectionNode& node,
                                                                   std::optional<std::int64_t> parent) {
    Importer importer{db,
                      LK_TRY(db.prepare("INSERT INTO nodes(parent_id, name, position, created_at) VALUES(?1, ?2, "
                                        "COALESCE((SELECT MAX(position)+1 FROM nodes WHERE parent_id IS ?1), 0), ?3)")),
                      LK_TRY(db.prepare("SELECT id FROM assets WHERE path=?1")),
                      LK_TRY(db.prepare("INSERT OR IGNORE INTO node_assets(node_id, asset_id, added_at, position) "
                                             "VALUES(?1, ?2, ?3, ?4)")),
                      {}};
    LK_TRY(importer.insert(node, parent, nullptr));
    return importer.counts;
}

std::expected<CollectionTransferResult, std::string> import_collection(Shell& shell, const fs::path& catalog) {
    DialogRequest request;
    request.kind = DialogKind::open_file_or_folder;
    request.title = "Sammlung importieren";
    // The export writes a folder; it is taken as well as the manifest inside it.
    request.filters = {{"Lumarko Sammlung", {"json", std::string(kCollectionFolderExtension), std::string(kPlaylistFolderExtension)}}};
    auto picked = shell.dialog(request);
    if (!picked || picked->empty()) return std::unexpected(std::string("Import abgebrochen"));
    const fs::path chosen(picked->front());
    fs::path file = chosen;
    std::error_code ec;
    if (fs::is_directory(file, ec)) {
        fs::path manifest = file / std::string(kManifestFileName);
        if (!fs::is_regular_file(manifest, ec))
            return std::unexpected(fmt::format("Im Ordner „{}“ liegt keine {}; bitte einen Sammlungsexport (.{} oder .{}) "
                                               "oder seine {} wählen.",
                                               file.string(), kManifestFileName, kCollectionFolderExtension,
                                               kPlaylistFolderExtension, kManifestFileName));
        file = std::move(manifest);
    }

    std::string text = LK_TRY(read_utf8_file(file));
    auto read = from_json_text<ExportedCollectionManifest>(text);
    if (!read) return std::unexpected(damaged_file_text(utf8_lossy(file.filename().string()), error_text(read.error())));
    auto manifest = std::move(*read);
    if (manifest.format != kCollectionFormat) return std::unexpected(std::string("Unbekanntes Sammlungsformat"));

    auto db = LK_TRY(open_catalog_connection(catalog));
    auto tx = LK_TRY(Transaction::begin_immediate(db));
    auto counts = LK_TRY(insert_imported_collection(db, manifest.collection, std::nullopt));
    LK_TRY(tx.commit());
    return CollectionTransferResult{chosen.string(), counts.collections, counts.matched, counts.missing};
}

}  // namespace lumarko
