// The search for relocated files: the missing files of a catalogued folder are looked for by
// exact name and size in a search folder, and only a single candidate becomes a match.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>


#include "catalogue/catalogue.h"
#include "platform/folder_argument.h"
#include "import/import.h"
#include "relink/catalogue_reads.h"
#include "relink/internal.h"
#include "base/counts.h"

namespace lumarko {

namespace {

using relink_detail::is_not_found;

// Turns the missing files below one catalogued folder into a relocation plan without changing the
// catalogue or the disk. Catalogue rows whose file cannot be found are grouped by final name and
// size, and that index then steers a walk of the search folder. The walk collects up to two paths
// per group, which is enough to separate a single hit from an ambiguous one. The plan's counters
// and matches are filled from comparing both sides. Cancellation is checked in the disk check and
// in the walk, and ends the search with an error instead of a partial plan.
constexpr std::string_view kSearchFolderUnreachable = "Suchordner ist nicht erreichbar";
constexpr std::string_view kSourceFolderGone = "Quellordner ist nicht mehr im Katalog";
std::string unreadable_entries_text(std::uint64_t n) {
    // The verb has to agree with the count: 1 takes "konnte", 2 takes "konnten".
    return count_of(n, "Eintrag", "Einträge") + (n == 1 ? " im Suchordner konnte" : " im Suchordner konnten") +
           " nicht gelesen werden. Für eine eindeutige Zuordnung bitte einen vollständig lesbaren Suchordner wählen.";
}

// Gives the disk check and the walk the same cancellation text, so that a caller sees one error
// whichever stage was interrupted.
std::unexpected<std::string> cancelled() { return std::unexpected(std::string(kSearchCancelledText)); }

// One catalogue row below the source folder, before it is known whether its file still exists.
struct Candidate {
    std::int64_t id = 0;
    std::string path;
    std::int64_t size = 0;
};

// A candidate whose file is gone. The size is not repeated here because it is part of the index
// key under which the entry is stored.
struct MissingFile {
    std::int64_t id = 0;
    std::string path;
};

using MatchKey = std::pair<std::string, std::int64_t>;

// Hashes name and size together for CandidateMap. The size is multiplied before the XOR so that
// small differences between sizes spread over the whole hash value. Equal keys still hash equally,
// as the map requires.
struct KeyHash {
    std::size_t operator()(const MatchKey& k) const noexcept {
        return std::hash<std::string>{}(k.first) ^ (std::hash<std::int64_t>{}(k.second) * 0x9e3779b97f4a7c15ULL);
    }
};

// Found paths per key, at most two: enough to tell one match from an ambiguous one.
using CandidateMap = std::unordered_map<MatchKey, std::vector<std::string>, KeyHash>;

// After a cancelled walk the unreadable count covers just the part visited so far, so callers test
// cancelled first.
struct WalkResult {
    std::uint64_t unreadable = 0;
    bool cancelled = false;
};

// Walks the search folder without following links and without entering excluded folders; the
// size is read only of files that carry a wanted name.
WalkResult walk_search_folder(const std::string& top, const std::vector<std::string>& excluded,
                              const std::unordered_set<std::string_view>& wanted_names,
                              const std::map<MatchKey, std::vector<MissingFile>>& index, CandidateMap& found,
                              const std::atomic<bool>& cancel) {
    WalkResult result;
    // A path counts as excluded when it lies within one of the excluded folders. The test is
    // applied to files before they are taken and to subfolders before they are queued, so an
    // excluded branch is not opened.
    auto is_excluded = [&](const std::string& path) {
        return std::ranges::any_of(excluded, [&](const std::string& e) { return path_is_within(path, e); });
    };
    // Folders still to visit are kept as text on an explicit stack. A deep tree therefore uses
    // neither recursion nor one open descriptor per level.
    std::vector<std::string> pending{top};
    while (!pending.empty()) {
        std::string folder = std::move(pending.back());
        pending.pop_back();
        // The search folder itself may be a link; below it links are never followed.
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (folder == top ? 0 : O_NOFOLLOW));
        if (fd < 0) {
            // A folder that cannot be opened is counted and the walk goes on. The caller turns a
            // count above zero into an error that names the total.
            ++result.unreadable;
            continue;
        }
        // After a successful fdopendir the stream owns fd, and closedir closes both. If it fails,
        // fd still belongs to this function and has to be closed by hand.
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
        if (!dir) {
            ::close(fd);
            ++result.unreadable;
            continue;
        }
        // The root already ends in a slash, so "/" gives "/name" and "/data" gives "/data/name".
        const std::string prefix = folder == "/" ? folder : folder + "/";
        while (true) {
            // Checked for each entry, so that a single very large folder does not delay
            // cancellation.
            if (cancel.load(std::memory_order_relaxed)) {
                result.cancelled = true;
                return result;
            }
            // readdir returns null both at the end and on an error. Clearing errno first is what
            // tells the two apart.
            errno = 0;
            const dirent* e = ::readdir(dir.get());
            if (!e) {
                if (errno != 0) ++result.unreadable;
                break;
            }
            std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            unsigned char type = e->d_type;
            const bool wanted = wanted_names.contains(name);
            // Some file systems report DT_UNKNOWN, and then a stat is needed even for an unwanted
            // name, as the entry may be a folder to enter. A known regular file costs a stat just
            // when its name is wanted.
            if (type == DT_UNKNOWN || (type == DT_REG && wanted)) {
                struct stat st {};
                if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    ++result.unreadable;
                    continue;
                }
                type = IFTODT(st.st_mode);
                if (type == DT_REG && wanted) {
                    MatchKey key{std::string(name), static_cast<std::int64_t>(st.st_size)};
                    // The name alone is not enough: with a.jpg missing at 500 bytes, an a.jpg of
                    // 600 bytes is passed over here.
                    if (index.contains(key)) {
                        auto& paths = found[key];
                        std::string path = prefix + std::string(name);
                        // A third path would not change the outcome, so the list stops at two.
                        // Excluded paths take no place in it and cannot make a match ambiguous.
                        if (paths.size() < 2 && !is_excluded(path)) paths.push_back(std::move(path));
                    }
                    continue;
                }
            }
            if (type != DT_DIR) continue;
            std::string sub = prefix + std::string(name);
            if (!is_excluded(sub)) pending.push_back(std::move(sub));
        }
    }
    return result;
}

// Reads the rows below the folder, but not a row for the folder itself. Rows with
// trash_original_path set are left out, so they are neither counted nor matched.
std::expected<std::vector<Candidate>, std::string> read_candidates(SqlConnection& db, const std::string& folder) {
    // Byte-exact folder test: LIKE would also take the files of a folder spelt in other case.
    auto rows = db.query_rows("SELECT id,path,file_size FROM assets WHERE trash_original_path IS NULL AND " +
                                  sql_path_in_folder("path", 1) + " AND path<>?1 ORDER BY id",
                              sql_params(folder), [](const Row& r) -> SqlResult<Candidate> {
                                  return Candidate{LK_TRY(r.integer(0)), LK_TRY(r.text(1)), LK_TRY(r.integer(2))};
                              });
    if (!rows) return std::unexpected(sql_error_text(rows.error()));
    return std::move(*rows);
}

// The excluded folders that can hold entries of the walk; none at all when the search folder
// itself lies in one, so that nothing of it may be taken.
std::expected<std::optional<std::vector<std::string>>, std::string> read_excluded(SqlConnection& db,
                                                                                  const std::string& top) {
    auto rows = db.query_rows("SELECT path FROM excluded_folders", {}, [](const Row& r) { return r.text(0); });
    if (!rows) return std::unexpected(sql_error_text(rows.error()));
    std::vector<std::string> inside;
    for (auto& path : *rows) {
        // With the search folder /a/b and the exclusion /a, the empty optional tells the caller to
        // skip the walk. An empty list means something else: walk, with nothing excluded.
        if (path_is_within(top, path)) return std::optional<std::vector<std::string>>{};
        // An exclusion outside the search folder cannot meet an entry of the walk, so dropping it
        // shortens the test made per path.
        if (path_is_within(path, top)) inside.push_back(std::move(path));
    }
    return std::optional{std::move(inside)};
}

}  // namespace

// Checks both folders first, then sorts the catalogued files into present, unavailable and
// missing, walks the search folder and settles each name and size group. In a returned plan,
// missing equals not_found plus ambiguous plus the number of matches, while unavailable is counted
// apart. A change to one of these branches has to keep that sum.
std::expected<relink::Plan, std::string> search_folder_for_relocated(SqlConnection& db, std::string_view folder,
                                                                     std::string_view search_folder,
                                                                     const std::atomic<bool>& cancel,
                                                                     const VolumeParents& volume_parents) {
    relink::Plan plan;
    plan.folder = PathKey(folder).text();
    plan.search_folder = PathKey(search_folder).text();
    if (auto usable = platform::check_outside_folder(plan.search_folder, std::string(kSearchFolderUnreachable)); !usable)
        return std::unexpected(usable.error());
    auto known = folder_in_catalog(db, plan.folder);
    if (!known) return std::unexpected(known.error());
    if (!*known) return std::unexpected(std::string(kSourceFolderGone));

    auto candidates = read_candidates(db, plan.folder);
    if (!candidates) return std::unexpected(candidates.error());
    auto cache_id = catalog_cache_id(db);
    if (!cache_id) return std::unexpected(cache_id.error());
    plan.catalog_id = std::move(*cache_id);

    relink_detail::VolumeCheck volumes(volume_parents);
    std::map<MatchKey, std::vector<MissingFile>> index;
    for (auto& c : *candidates) {
        if (cancel.load()) return cancelled();
        auto facts = relink_detail::read_file_facts(c.path);
        // Whatever exists at the path counts as present, even if its size or type differs from the
        // catalogue.
        if (facts.error == 0) continue;
        auto parent = relink_detail::parent_folder(c.path);
        // "Not found" is believed only while the volume is attached. Otherwise an unplugged drive
        // would make all its files look moved.
        if (!is_not_found(facts.error) || (parent && !volumes.folder_attached(*parent))) {
            ++plan.unavailable;
            continue;
        }
        ++plan.missing;
        auto name = path_final_name(c.path);
        // Without a usable UTF-8 name there is nothing to look for, so the file stays missing and
        // is settled as not found at once.
        if (!name || !is_valid_utf8(*name)) {
            ++plan.not_found;
            continue;
        }
        // The key gets its own copy of the name before the path is moved into the entry. Files
        // with equal name and size share one entry.
        index[{std::string(*name), c.size}].push_back({c.id, std::move(c.path)});
    }
    // With nothing left to look for, the walk is spared and the plan carries the counts alone.
    if (index.empty()) return plan;

    auto excluded = read_excluded(db, plan.search_folder);
    if (!excluded) return std::unexpected(excluded.error());
    CandidateMap found;
    if (*excluded) {
        // These views point into the keys of index, which must stay unchanged until the walk has
        // ended.
        std::unordered_set<std::string_view> names;
        for (const auto& [key, files] : index) names.insert(key.first);
        auto walk = walk_search_folder(plan.search_folder, **excluded, names, index, found, cancel);
        if (walk.cancelled) return cancelled();
        // A second copy could lie in the part that was not read, so one unreadable entry is enough
        // to refuse the whole plan.
        if (walk.unreadable > 0) return std::unexpected(unreadable_entries_text(walk.unreadable));
    }

    // One group is settled as a whole. If two missing assets are both called a.jpg with 500 bytes
    // and one such file is found, nothing tells whose it is, and ambiguous grows by 2.
    for (const auto& [key, files] : index) {
        auto hit = found.find(key);
        const std::size_t c = hit == found.end() ? 0 : hit->second.size();
        const auto n = static_cast<std::uint64_t>(files.size());
        if (c == 0) {
            plan.not_found += n;
        } else if (c >= 2 || n > 1) {
            plan.ambiguous += n;
        } else {
            // A found file that the catalogue already holds under its own asset is not handed to a
            // second one. It counts as ambiguous.
            auto taken = query_asset_path_exists(db, PathKey(hit->second.front()));
            if (!taken) return std::unexpected(sql_error_text(taken.error()));
            if (*taken) ++plan.ambiguous;
            else plan.matches.push_back({files.front().id, files.front().path, hit->second.front(), key.second});
        }
    }
    // The index runs by name, so the matches have to be brought into the promised order by id.
    // Comparing two plans also depends on it, since vectors compare element by element.
    std::ranges::sort(plan.matches, {}, &relink::Match::asset_id);
    return plan;
}

}  // namespace lumarko
