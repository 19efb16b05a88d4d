// The user's remembered place names (pinned, hidden, counted by use) and the address and manual
// place columns of assets.
#include "location_tree/catalogue_reads.h"
#include "location_tree/location_tree.h"

#include "base/text.h"

namespace lumarko {

namespace {

// Maintains the manual_locations table and the two place columns of assets. Calls with several
// writes go through in_transaction, calls with a single statement through run_once; each call
// opens its own connection. record_use is the shared upsert for names given to assets, and
// update_each writes one value to many ids. Texts to be stored are trimmed first, while names that
// only look up a row are used as given. A blank name is refused by create and rename, but clears
// the column when assigned to assets.
constexpr std::string_view kEmptyName = "Ortsname darf nicht leer sein";

// One transaction around `body`; nothing of a failed call stays. IMMEDIATE so that a write lock
// held by background work is waited for instead of failing the first write.
template <class Body>
std::expected<void, std::string> in_transaction(const std::filesystem::path& catalog, Body&& body) {
    auto db = open_catalog_connection(catalog);
    if (!db) return std::unexpected(db.error());
    // Declared after db, so the transaction is destroyed first, while the connection still exists.
    auto tx = Transaction::begin_immediate(*db);
    if (!tx) return std::unexpected(sql_error_text(tx.error()));
    // An error from the body returns before the commit is reached.
    if (auto r = body(*db); !r) return r;
    if (auto c = tx->commit(); !c) return std::unexpected(sql_error_text(c.error()));
    return {};
}

// Turns the SQL error into its text, so that callers can pass the result straight on.
std::expected<void, std::string> run(SqlConnection& db, std::string_view sql, const SqlParams& params) {
    if (auto r = db.execute(sql, params); !r) return std::unexpected(sql_error_text(r.error()));
    return {};
}

// For a single statement, which SQLite already applies completely or not at all, so no explicit
// transaction is needed.
std::expected<void, std::string> run_once(const std::filesystem::path& catalog, std::string_view sql,
                                          const SqlParams& params) {
    auto db = open_catalog_connection(catalog);
    if (!db) return std::unexpected(db.error());
    return run(*db, sql, params);
}

// Counts every id of the request, also those that name no asset.
std::expected<void, std::string> record_use(SqlConnection& db, std::string_view name, std::size_t uses,
                                            std::int64_t now) {
    // A name used 4 times and now given to 3 ids ends at 7. Use brings a hidden name back into the
    // list; an existing row keeps its pinned value because the update does not name it.
    return run(db,
               "INSERT INTO manual_locations(name, hidden, use_count, last_used_at) VALUES(?1, 0, ?2, ?3)\n"
               "ON CONFLICT(name) DO UPDATE SET hidden=0, use_count=manual_locations.use_count + excluded.use_count, "
               "last_used_at=excluded.last_used_at",
               sql_params(name, static_cast<std::int64_t>(uses), now));
}

// The statement must take the value as ?1 and the id as ?2. It is prepared once and run for each
// id; an id without a row changes nothing and is no error.
std::expected<void, std::string> update_each(SqlConnection& db, std::string_view sql,
                                             const std::vector<std::int64_t>& ids, const SqlValue& value) {
    auto st = db.prepare(sql);
    if (!st) return std::unexpected(sql_error_text(st.error()));
    for (auto id : ids) {
        if (auto b = st->bind(sql_params(value, id)); !b) return std::unexpected(sql_error_text(b.error()));
        auto stepped = st->step();
        // Reset comes before the error check and the next round, since SQLite refuses to bind to a
        // statement that was stepped and not reset.
        st->reset();
        if (!stepped) return std::unexpected(sql_error_text(stepped.error()));
    }
    return {};
}

}  // namespace

std::expected<void, std::string> set_asset_manual_location(const std::filesystem::path& catalog,
                                                           const std::vector<std::int64_t>& asset_ids,
                                                           std::string_view location) {
    // No ids means success without opening the catalogue, and the name is not recorded either.
    if (asset_ids.empty()) return {};
    std::string_view place = trim_unicode(location);
    std::int64_t now = now_unix_seconds();
    return in_transaction(catalog, [&](SqlConnection& db) -> std::expected<void, std::string> {
        // A blank place is not recorded as a name; it only sets the column to NULL for the given
        // assets. The use count of the earlier name is not lowered.
        if (!place.empty())
            if (auto r = record_use(db, place, asset_ids.size(), now); !r) return r;
        SqlValue value = place.empty() ? SqlValue{SqlNull{}} : SqlValue{std::string(place)};
        return update_each(db, "UPDATE assets SET manual_location_name=?1 WHERE id=?2", asset_ids, value);
    });
}

std::expected<std::vector<ManualLocation>, std::string> list_manual_locations(const std::filesystem::path& catalog) {
    auto db = open_catalog_connection(catalog);
    if (!db) return std::unexpected(db.error());
    auto list = query_manual_locations(*db);
    if (!list) return std::unexpected(sql_error_text(list.error()));
    // The move is needed to avoid a copy, because the function returns a different expected type.
    return std::move(*list);
}

std::expected<void, std::string> create_manual_location(const std::filesystem::path& catalog, std::string_view name) {
    std::string_view trimmed = trim_unicode(name);
    if (trimmed.empty()) return std::unexpected(std::string(kEmptyName));
    // A new name starts with a use count of 0, as no asset carries it yet. For a known name the
    // pin and the count stay; it is shown again and moves up by its fresh time.
    return run_once(catalog,
                    "INSERT INTO manual_locations(name, pinned, hidden, use_count, last_used_at)\n"
                    "VALUES(?1, 0, 0, 0, ?2)\n"
                    "ON CONFLICT(name) DO UPDATE SET hidden=0, last_used_at=excluded.last_used_at",
                    sql_params(trimmed, now_unix_seconds()));
}

// Matching no row is no SQL error, so an unknown name changes nothing.
std::expected<void, std::string> set_manual_location_pinned(const std::filesystem::path& catalog, std::string_view name,
                                                            bool pinned) {
    return run_once(catalog, "UPDATE manual_locations SET pinned=?1 WHERE name=?2", sql_params(pinned, name));
}

// The row stays with its use count, and assets keep their place. Clearing the pin means that a
// name brought back by later use returns unpinned.
std::expected<void, std::string> hide_manual_location(const std::filesystem::path& catalog, std::string_view name) {
    return run_once(catalog, "UPDATE manual_locations SET hidden=1, pinned=0 WHERE name=?1", sql_params(name));
}

std::expected<void, std::string> rename_manual_location(const std::filesystem::path& catalog, std::string_view previous,
                                                        std::string_view replacement) {
    std::string_view target = trim_unicode(replacement);
    if (target.empty()) return std::unexpected(std::string(kEmptyName));
    std::int64_t now = now_unix_seconds();
    return in_transaction(catalog, [&](SqlConnection& db) -> std::expected<void, std::string> {
        // Read before the writes, because the pin is carried over to the new name and the old row
        // may be deleted at the end. A name without a row counts as unpinned.
        auto pinned = query_manual_location_pinned(db, previous);
        if (!pinned) return std::unexpected(sql_error_text(pinned.error()));
        // Compares the whole address without regard to ASCII case, so "berlin" and "Berlin" are
        // both replaced, but "Berlin › Mitte" is not.
        if (auto r = run(db, "UPDATE assets SET location_address=?1 WHERE location_address=?2 COLLATE NOCASE",
                         sql_params(target, previous));
            !r)
            return r;
        // The new name may already have a row. MAX keeps a pin from either side: old 1 and new 0
        // give 1. An existing row keeps its use count, a new one starts at 1.
        if (auto r = run(db,
                         "INSERT INTO manual_locations(name, pinned, hidden, use_count, last_used_at) "
                         "VALUES(?1, ?2, 0, 1, ?3) ON CONFLICT(name) DO UPDATE SET "
                         "pinned=MAX(manual_locations.pinned, excluded.pinned), hidden=0, "
                         "last_used_at=excluded.last_used_at",
                         sql_params(target, pinned->value_or(0) != 0, now));
            !r)
            return r;
        // Old and new name are one row when they differ only in ASCII case: deleting the old
        // name would drop the entry the assets now carry, so the row takes the new spelling.
        if (ascii_iequals(previous, target))
            return run(db, "UPDATE manual_locations SET name=?1 WHERE name=?1", sql_params(target));
        // Reached only when the names differ by more than ASCII case, so this cannot remove the
        // row just written for the new name.
        return run(db, "DELETE FROM manual_locations WHERE name=?1 COLLATE NOCASE", sql_params(previous));
    });
}

std::expected<void, std::string> set_asset_location_address(const std::filesystem::path& catalog, std::int64_t asset_id,
                                                            std::string_view address) {
    // NULLIF stores a blank address as NULL instead of an empty text. The address is not added to
    // the remembered names.
    return run_once(catalog, "UPDATE assets SET location_address=NULLIF(?1, '') WHERE id=?2",
                    sql_params(trim_unicode(address), asset_id));
}

// "Berlin" and "Deutschland › Berlin" are remembered as names, "Hauptstr. 1, Berlin" is only
// written to the assets. The name and the addresses are written in one transaction, so a failed
// update also takes back the use count.
std::expected<void, std::string> set_asset_location_addresses(const std::filesystem::path& catalog,
                                                              const std::vector<std::int64_t>& asset_ids,
                                                              std::string_view address) {
    if (asset_ids.empty()) return {};
    std::string_view text = trim_unicode(address);
    std::int64_t now = now_unix_seconds();
    // A comma list without "›" is a geocoded address, assigned but not remembered.
    bool remembered = !text.empty() && (text.find("\u203A") != std::string_view::npos ||
                                        text.find(',') == std::string_view::npos);
    return in_transaction(catalog, [&](SqlConnection& db) -> std::expected<void, std::string> {
        if (remembered)
            if (auto r = record_use(db, text, asset_ids.size(), now); !r) return r;
        // The blank text is bound as it is and becomes NULL in the statement.
        return update_each(db, "UPDATE assets SET location_address=NULLIF(?1, '') WHERE id=?2", asset_ids,
                           SqlValue{std::string(text)});
    });
}

}  // namespace lumarko
