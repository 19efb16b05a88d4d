// The component rules of a place text and the place tree built from the catalogue's groups of
// (address, place name).
#include "location_tree/catalogue_reads.h"
#include "location_tree/location_tree.h"

#include "base/text.h"

namespace lumarko {

// Derives a place path from the texts of an asset and adds up the assets under each step of such
// paths. The name "Mitte, Berlin, Deutschland" gives Deutschland, Berlin, Mitte; an address
// without "›" gives only its last comma part. build_location_buckets groups the assets in SQL,
// sends each group through location_components and collects the nodes in a map, which
// collect_location_nodes empties in key order.
std::vector<std::string> location_components(std::string_view address, std::string_view name) {
    std::vector<std::string> parts;
    if (!trim_unicode(name).empty()) parts = collect_trimmed_parts(collect_char_split_parts(name, ','));
    else if (address.find("\u203A") != std::string_view::npos)
        parts = collect_trimmed_parts(collect_text_split_parts(address, "\u203A"));
    else
        parts = collect_trimmed_parts(collect_char_splitn_parts(address, ',', 1));
    if (parts.size() > 1)
        for (auto continent : kContinents)
            if (ascii_iequals(parts.front(), continent)) {
                // The break matters: the size was checked only once, so a second match could empty
                // the list and leave front() without an element.
                parts.erase(parts.begin());
                break;
            }
    return parts;
}

std::vector<LocationBucket> collect_location_nodes(std::map<std::string, LocationBucket>&& nodes) {
    std::vector<LocationBucket> out;
    out.reserve(nodes.size());
    for (auto& [key, node] : nodes) out.push_back(std::move(node));
    nodes.clear();
    return out;
}

std::expected<std::vector<LocationBucket>, std::string> build_location_buckets(SqlConnection& db) {
    struct Group {
        std::string address, name;
        std::int64_t count = 0;
    };
    // Grouping by text pair means each distinct pair is split only once, with its row count
    // carried along; case variants in ASCII fall into one group.
    auto groups = db.query_rows(
        "SELECT trim(COALESCE(location_address, '')), trim(COALESCE(location_name, '')), COUNT(*)\n"
        "FROM assets WHERE trash_original_path IS NULL\n"
        "GROUP BY trim(COALESCE(location_address, '')) COLLATE NOCASE,\n"
        "trim(COALESCE(location_name, '')) COLLATE NOCASE",
        {}, [](const Row& r) -> SqlResult<Group> {
            auto address = r.text(0);
            if (!address) return std::unexpected(std::move(address).error());
            auto name = r.text(1);
            if (!name) return std::unexpected(std::move(name).error());
            auto count = r.integer(2);
            if (!count) return std::unexpected(std::move(count).error());
            return Group{std::move(*address), std::move(*name), *count};
        });
    if (!groups) return std::unexpected(sql_error_text(groups.error()));

    std::map<std::string, LocationBucket> nodes;
    for (const auto& g : *groups) {
        std::string key = "place:";
        std::optional<std::string> parent;
        bool first = true;
        // A group whose texts yield no parts adds no node.
        for (const auto& part : location_components(g.address, g.name)) {
            if (!first) key += kPlacePathSeparator;
            first = false;
            key += ascii_lower(part);
            // Each step of the path gets the full count, so a node includes the assets below it.
            // Three assets at Deutschland, Berlin and two at Deutschland give "place:deutschland"
            // 5 and "place:deutschland › berlin" 3. The label keeps the spelling of the group that
            // came first.
            auto [it, inserted] = nodes.try_emplace(key);
            if (inserted) it->second = LocationBucket{key, parent, part, g.count};
            else it->second.asset_count += g.count;
            // Set after the node is stored, so the first part has no parent and each later one
            // points to the key before it.
            parent = key;
        }
    }
    return collect_location_nodes(std::move(nodes));
}

std::expected<std::vector<LocationBucket>, std::string> list_location_buckets(const std::filesystem::path& catalog) {
    auto db = open_catalog_connection(catalog);
    if (!db) return std::unexpected(db.error());
    return build_location_buckets(*db);
}

}  // namespace lumarko
