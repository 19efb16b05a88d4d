// The one place where a scope, a search text and a sort order become an SQL statement: fixed
// fragments, the caller's select list and numbers the builder writes; everything else is bound.
#include "query/query.h"
#include "query/statement_parts.h"

#include "catalogue/catalogue.h"
#include "word_index/word_index.h"

#include <algorithm>
#include <array>
#include <utility>

namespace lumarko {

using query_detail::BoundValues;

namespace {

constexpr std::string_view kAudioExtensionList = "'mp3','m4a','aac','wav','aif','aiff','flac','ogg','opus','wma','alac','sd2'";
constexpr std::string_view kVideoExtensionList = "'mp4','m4v','mov','avi','mkv','webm','mpg','mpeg','mts','m2ts'";
constexpr std::string_view kRasterImageTest =
    "a.width > 0 AND a.height > 0 AND lower(a.extension) IN ('jpg','jpeg','png','webp','tif','tiff','bmp','gif',"
    "'heic','heif','avif','pict','pct','psd','af')";
const std::string kAssetDate = fmt::format("date({}, 'unixepoch')", kAssetWallClock);
constexpr std::string_view kPathColumn = "a.path";
constexpr std::string_view kDurationOrder =
    "CASE WHEN am.duration GLOB '*:*' THEN CAST(substr(am.duration, 1, instr(am.duration, ':') - 1) AS INTEGER) * 60 + "
    "CAST(substr(am.duration, instr(am.duration, ':') + 1) AS INTEGER) ELSE -1 END";

constexpr std::array<std::pair<std::string_view, AssetSortOrder>, 26> kSortKeys{{
    {"manual", AssetSortOrder::manual},
    {"manual_desc", AssetSortOrder::manual_desc},
    {"selection_order", AssetSortOrder::selection_order},
    {"selection_order_desc", AssetSortOrder::selection_order_desc},
    {"captured_desc", AssetSortOrder::captured_desc},
    {"captured_asc", AssetSortOrder::captured_asc},
    {"modified_desc", AssetSortOrder::modified_desc},
    {"modified_asc", AssetSortOrder::modified_asc},
    {"name_asc", AssetSortOrder::name_asc},
    {"name_desc", AssetSortOrder::name_desc},
    {"folder_asc", AssetSortOrder::folder_asc},
    {"folder_desc", AssetSortOrder::folder_desc},
    {"track_title_asc", AssetSortOrder::track_title_asc},
    {"track_title_desc", AssetSortOrder::track_title_desc},
    {"extension_asc", AssetSortOrder::extension_asc},
    {"extension_desc", AssetSortOrder::extension_desc},
    {"imported_desc", AssetSortOrder::imported_desc},
    {"imported_asc", AssetSortOrder::imported_asc},
    {"rating_desc", AssetSortOrder::rating_desc},
    {"rating_asc", AssetSortOrder::rating_asc},
    {"format_size_asc", AssetSortOrder::format_size_asc},
    {"format_size_desc", AssetSortOrder::format_size_desc},
    {"file_size_asc", AssetSortOrder::file_size_asc},
    {"file_size_desc", AssetSortOrder::file_size_desc},
    {"duration_asc", AssetSortOrder::duration_asc},
    {"duration_desc", AssetSortOrder::duration_desc},
}};

std::string order_text(AssetSortOrder sort, bool single_collection) {
    using S = AssetSortOrder;
    switch (sort) {
        case S::manual: return single_collection ? "na.position ASC, a.id ASC" : "a.modified_at DESC, a.id DESC";
        case S::manual_desc: return single_collection ? "na.position DESC, a.id DESC" : "a.modified_at ASC, a.id ASC";
        case S::name_asc: return "a.filename COLLATE NATURAL_FILENAME ASC, a.id ASC";
        case S::name_desc: return "a.filename COLLATE NATURAL_FILENAME DESC, a.id DESC";
        case S::captured_asc: return std::string(kAssetWallClock) + " ASC, a.id ASC";
        case S::captured_desc: return std::string(kAssetWallClock) + " DESC, a.id DESC";
        case S::modified_asc: return "a.modified_at ASC, a.id ASC";
        case S::imported_asc: return "a.imported_at ASC, a.id ASC";
        case S::imported_desc: return "a.imported_at DESC, a.id DESC";
        case S::rating_asc: return "a.rating ASC, a.modified_at ASC, a.id ASC";
        case S::rating_desc: return "a.rating DESC, a.modified_at DESC, a.id DESC";
        case S::file_size_asc: return "a.file_size ASC, a.id ASC";
        case S::file_size_desc: return "a.file_size DESC, a.id DESC";
        case S::format_size_asc: return "COALESCE(a.width * a.height, -1) ASC, a.id ASC";
        case S::format_size_desc: return "COALESCE(a.width * a.height, -1) DESC, a.id DESC";
        case S::folder_asc: return "a.path COLLATE NOCASE ASC, a.id ASC";
        case S::folder_desc: return "a.path COLLATE NOCASE DESC, a.id DESC";
        case S::extension_asc: return "a.extension COLLATE NOCASE ASC, a.filename COLLATE NOCASE ASC, a.id ASC";
        case S::extension_desc: return "a.extension COLLATE NOCASE DESC, a.filename COLLATE NOCASE DESC, a.id DESC";
        case S::track_title_asc: return "COALESCE(NULLIF(am.title, ''), a.filename) COLLATE NOCASE ASC, a.id ASC";
        case S::track_title_desc: return "COALESCE(NULLIF(am.title, ''), a.filename) COLLATE NOCASE DESC, a.id DESC";
        case S::duration_asc: return std::string(kDurationOrder) + " ASC, a.id ASC";
        case S::duration_desc: return std::string(kDurationOrder) + " DESC, a.id DESC";
        case S::modified_desc:
        case S::selection_order:
        case S::selection_order_desc: break;
    }
    return "a.modified_at DESC, a.id DESC";
}

// The selection as one JSON array, so its size is not bounded by the limit on bound values.
std::string id_array_text(const std::vector<std::int64_t>& ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) out += ',';
        out += fmt::format("{}", ids[i]);
    }
    return out + "]";
}

std::string query_builder_join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

void append_condition(std::vector<std::string>& conditions, BoundValues& values, SqlCondition c) {
    // The condition was numbered on its own from 1; renumber it after the values taken so far.
    std::string text;
    std::vector<std::string> names;
    for (auto& v : c.params) names.push_back(values.bind(std::move(v)));
    for (std::size_t i = 0; i < c.text.size();) {
        if (c.text[i] == '?') {
            std::size_t j = i + 1;
            while (j < c.text.size() && c.text[j] >= '0' && c.text[j] <= '9') ++j;
            std::size_t n = 0;
            for (std::size_t k = i + 1; k < j; ++k) n = n * 10 + static_cast<std::size_t>(c.text[k] - '0');
            text += names.at(n - 1);
            i = j;
        } else {
            text += c.text[i++];
        }
    }
    conditions.push_back(std::move(text));
}

// The file-name index starts with the trash column, so the planner likes to search it for
// "not in the trash" and then look up every row. That serves only the name orders; everywhere
// else the unary plus ("+a.trash_original_path") leaves it aside, so the default order reads
// its own index, collections and selections are read by id and the rest is one table scan.
bool trash_test_may_use_index(const AssetScope& scope, std::optional<AssetSortOrder> sort) {
    if (scope.collection_id || (scope.asset_ids && !scope.asset_ids->empty())) return false;
    return sort == AssetSortOrder::name_asc || sort == AssetSortOrder::name_desc;
}

}  // namespace

AssetSortOrder parse_asset_sort_order(std::string_view key) {
    for (const auto& [name, order] : kSortKeys)
        if (name == key) return order;
    return AssetSortOrder::modified_desc;
}

SqlCondition build_folder_filter(std::string_view folder_path, bool include_subfolders, int first_param) {
    if (folder_path == kCatalogTrashKey) return {"a.trash_original_path IS NOT NULL", {}};
    BoundValues values(first_param);
    std::string key = PathKey(folder_path).text();
    // The root "/" already ends with the separator.
    std::string prefix = key.ends_with('/') ? key : key + "/";
    // '0' is the byte after '/': the range holds exactly the texts that start with the prefix,
    // compared byte for byte (Linux names are case-sensitive; LIKE would fold ASCII case).
    std::string end = prefix;
    end.back() = '0';
    std::string text;
    if (include_subfolders) {
        std::string k = values.bind(key), p = values.bind(prefix), e = values.bind(end);
        text = fmt::format("({0} = {1} OR ({0} >= {2} AND {0} < {3}))", kPathColumn, k, p, e);
    } else {
        std::string p = values.bind(prefix), e = values.bind(end);
        text = fmt::format("({0} >= {1} AND {0} < {2} AND instr(substr({0}, length({1}) + 1), '/') = 0)", kPathColumn, p, e);
    }
    return {std::move(text), values.take()};
}

std::expected<AssetQuery, std::string> build_asset_query(std::string_view select_list, std::string_view search,
                                                         const AssetScope& scope,
                                                         std::optional<AssetSortOrder> sort,
                                                         AssetQueryPaging paging, SearchMatching matching) {
    BoundValues values;
    std::vector<std::string> conditions;
    std::string from = "assets a";

    bool manual_sort = sort && (*sort == AssetSortOrder::manual || *sort == AssetSortOrder::manual_desc);
    std::optional<std::string> manual_folder_key;
    if (!scope.collection_id && manual_sort && scope.folder_path && !scope.folder_path->empty())
        manual_folder_key = PathKey(*scope.folder_path).text();

    auto search_conditions = query_detail::build_search_conditions(search, values, matching);
    if (!search_conditions) return std::unexpected(std::move(search_conditions).error());
    for (auto& c : *search_conditions) conditions.push_back(std::move(c));

    bool single_collection = false;
    bool subtree_order = false;
    if (scope.collection_id && scope.include_subfolders && manual_sort) {
        // The own order with the subcollections: the collection's own members first, then each
        // subcollection's depth first in the tree's order, each in its own order. An asset in
        // several of them takes its first place; the nodes are few, so ranking them all is cheap.
        from += fmt::format(
            " JOIN (SELECT placed.asset_id AS asset_id, MIN(tree.rank) AS node_rank, placed.position AS position FROM "
            "node_assets placed JOIN (WITH RECURSIVE ranked(id, parent_id, k) AS (SELECT id, parent_id, ROW_NUMBER() "
            "OVER (PARTITION BY parent_id ORDER BY position, name COLLATE NOCASE, id) FROM nodes), tree(id, rank) AS "
            "(SELECT {}, '' UNION ALL SELECT r.id, t.rank || printf('%010d', r.k) FROM ranked r JOIN tree t ON "
            "r.parent_id=t.id) SELECT id, rank FROM tree) tree ON tree.id=placed.node_id GROUP BY placed.asset_id) "
            "subtree ON subtree.asset_id=a.id",
            values.bind(*scope.collection_id));
        subtree_order = true;
    } else if (scope.collection_id && scope.include_subfolders) {
        // Uncorrelated, so the subtree's assets are gathered once and not once per asset row.
        conditions.push_back(fmt::format(
            "a.id IN (SELECT descendant_assets.asset_id FROM node_assets descendant_assets WHERE "
            "descendant_assets.node_id IN (WITH RECURSIVE descendants(id) AS (SELECT {} UNION ALL SELECT n.id FROM "
            "nodes n JOIN descendants d ON n.parent_id=d.id) SELECT id FROM descendants))",
            values.bind(*scope.collection_id)));
    } else if (scope.collection_id) {
        from += " JOIN node_assets na ON na.asset_id=a.id";
        conditions.push_back("na.node_id=" + values.bind(*scope.collection_id));
        single_collection = true;
    } else if (scope.collection_all) {
        from += " JOIN node_assets na ON na.asset_id=a.id";
    }

    if (scope.folder_path && !scope.folder_path->empty())
        append_condition(conditions, values, build_folder_filter(*scope.folder_path, scope.include_subfolders));
    else if (trash_test_may_use_index(scope, sort))
        conditions.push_back("a.trash_original_path IS NULL");
    else
        conditions.push_back("+a.trash_original_path IS NULL");

    if (scope.time_key) {
        std::size_t n = scope.time_key->size();
        if (n == 4 || n == 7 || n == 10)
            conditions.push_back(fmt::format("substr({}, 1, {})={}", kAssetDate, n, values.bind(*scope.time_key)));
    }

    // A page in modification order of a place key is read from the key's place rows in that
    // order, and stops at the page; the plain condition still decides every row.
    std::optional<std::string> place_page_key;
    std::string_view place_page_direction;
    if (scope.location_key && matching == SearchMatching::indexed && sort && paging.limit && *paging.limit > 0 &&
        !manual_sort && !scope.collection_all && !scope.asset_ids) {
        std::string order = order_text(*sort, single_collection);
        if (order == "a.modified_at DESC, a.id DESC") place_page_direction = "DESC";
        else if (order == "a.modified_at ASC, a.id ASC") place_page_direction = "ASC";
        if (!place_page_direction.empty()) place_page_key = query_detail::place_index_key(*scope.location_key);
    }
    if (scope.location_key)
        if (auto place = build_location_filter(*scope.location_key, place_page_key ? SearchMatching::plain : matching))
            append_condition(conditions, values, std::move(*place));

    if (scope.aspect_ratios && !scope.aspect_ratios->empty()) {
        auto ratios = query_detail::parse_aspect_ratio_labels(*scope.aspect_ratios);
        if (ratios.empty()) {
            conditions.push_back("0=1");
        } else {
            conditions.emplace_back(kRasterImageTest);
            std::vector<std::string> tests;
            for (double r : ratios)
                tests.push_back(fmt::format(
                    "ABS((1.0 * MAX(a.width, a.height) / NULLIF(MIN(a.width, a.height), 0)) / {} - 1.0) <= 0.01",
                    values.bind(r)));
            conditions.push_back("(" + query_builder_join(tests, " OR ") + ")");
        }
    }

    if (scope.media_types && !scope.media_types->empty()) {
        std::vector<std::string> clauses;
        for (const auto& t : *scope.media_types) {
            if (t == "image")
                clauses.push_back(fmt::format("lower(a.extension) NOT IN ({}) AND lower(a.extension) NOT IN ({})",
                                              kAudioExtensionList, kVideoExtensionList));
            else if (t == "audio")
                clauses.push_back(fmt::format("lower(a.extension) IN ({})", kAudioExtensionList));
            else if (t == "video")
                clauses.push_back(fmt::format("lower(a.extension) IN ({})", kVideoExtensionList));
        }
        conditions.push_back(clauses.empty() ? "0=1" : "(" + query_builder_join(clauses, " OR ") + ")");
    }

    std::optional<std::string> selection_order;
    if (scope.asset_ids) {
        if (scope.asset_ids->empty()) {
            conditions.push_back("0=1");
        } else {
            std::string ids = values.bind(id_array_text(*scope.asset_ids));
            conditions.push_back(fmt::format("a.id IN (SELECT value FROM json_each({}))", ids));
            if (sort == AssetSortOrder::selection_order || sort == AssetSortOrder::selection_order_desc) {
                // Each id once with the index of its first occurrence (from the end for the
                // descending order); a join keeps the order cheap for large selections.
                from += fmt::format(
                    " JOIN (SELECT value AS id, MIN(key) AS first_index, MAX(key) AS last_index FROM json_each({}) "
                    "GROUP BY value) sel ON sel.id=a.id",
                    ids);
                selection_order = sort == AssetSortOrder::selection_order ? "sel.first_index ASC, a.id ASC"
                                                                          : "sel.last_index DESC, a.id ASC";
            }
        }
    }

    from += " LEFT JOIN audio_metadata am ON am.asset_id=a.id LEFT JOIN audio_analysis aa ON aa.asset_id=a.id";
    if (place_page_key && paging.place_rows_current) {
        // Every asset's place rows are current: the page walks the key's rows in the order.
        from.insert(0, "asset_places p CROSS JOIN ");
        conditions.push_back(fmt::format("p.place={} AND a.id=p.asset_id", values.bind(*place_page_key)));
    } else if (place_page_key) {
        // The page's rows are among the first rows of the key in the order that meet every
        // condition, the rows its place rows may not yet describe (noted as pending) and those
        // every key reads. The place rows hold the modification time of every asset not noted.
        std::int64_t rows = *paging.limit + std::max<std::int64_t>(paging.offset.value_or(0), 0);
        std::string first = fmt::format(
            "SELECT p.asset_id FROM asset_places p CROSS JOIN {0} WHERE p.place={1} AND a.id=p.asset_id AND p.asset_id "
            "NOT IN (SELECT asset_id FROM asset_words_pending) AND {2} ORDER BY p.modified_at {3}, p.asset_id {3} LIMIT {4}",
            from, values.bind(*place_page_key), query_builder_join(conditions, " AND "), place_page_direction,
            values.bind(rows));
        conditions.push_back(fmt::format("a.id IN (SELECT asset_id FROM ({}) UNION ALL SELECT asset_id FROM asset_places "
                                         "WHERE place={} UNION ALL SELECT asset_id FROM asset_words_pending)",
                                         first, values.bind(std::string(kAnyPlaceKey))));
    }
    std::string sql = fmt::format("SELECT {} FROM {}", select_list, from);
    if (!conditions.empty()) sql += " WHERE " + query_builder_join(conditions, " AND ");

    if (sort) {
        sql += " ORDER BY ";
        if (selection_order) {
            sql += *selection_order;
        } else if (subtree_order) {
            std::string_view direction = *sort == AssetSortOrder::manual_desc ? "DESC" : "ASC";
            sql += fmt::format("subtree.node_rank {0}, subtree.position {0}, a.id {0}", direction);
        } else if (manual_folder_key) {
            std::string direction = *sort == AssetSortOrder::manual_desc ? "DESC" : "ASC";
            sql += fmt::format(
                "COALESCE((SELECT position FROM folder_asset_order fo WHERE fo.folder_path={0} AND fo.asset_id=a.id), "
                "9223372036854775807) {1}, a.id {1}",
                values.bind(*manual_folder_key), direction);
        } else {
            std::string order = order_text(*sort, single_collection);
            if (place_page_key && paging.place_rows_current)
                order = fmt::format("p.modified_at {0}, p.asset_id {0}", place_page_direction);
            // A whole list in modification order is faster scanned and sorted once than read
            // through the index row by row; a page still walks the index and stops early.
            if (!paging.limit && order.starts_with("a.modified_at ")) order.insert(0, "+");
            sql += order;
        }
    }
    if (paging.limit) sql += " LIMIT " + values.bind(*paging.limit);
    if (paging.offset) sql += " OFFSET " + values.bind(*paging.offset);
    return AssetQuery{std::move(sql), values.take()};
}

}  // namespace lumarko
