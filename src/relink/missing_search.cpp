// The search for missing files: each folder of the requested files is listed once, and a file
// counts missing only when its folder could be read and does not hold its name.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <unordered_map>

#include "catalogue/catalogue.h"
#include "platform/process.h"
#include "relink/internal.h"

namespace lumarko {

namespace {

using relink_detail::is_not_found;
using Clock = std::chrono::steady_clock;
constexpr auto kProgressInterval = std::chrono::milliseconds(200);

// `folder` is a view into a row's path, so groups must not outlive the rows or see them change.
struct Group {
    std::string_view folder;
    std::vector<std::size_t> members;  // indexes into the rows, in reading order
};

// Sends the first event, then at most one per interval, plus the one that reaches the total.
class Reporter {
public:
    // Keeps a reference, so the given function must outlive the reporter. An empty function turns
    // every send into a no-op.
    explicit Reporter(const std::function<void(const MissingSearchProgress&)>& send) : send_(send) {}
    MissingSearchProgress counts;
    void send_now() {
        if (!send_) return;
        send_(counts);
        last_ = Clock::now();
    }
    void send_when_due(bool force = false) {
        if (send_ && (force || Clock::now() - last_ >= kProgressInterval)) send_now();
    }

private:
    const std::function<void(const MissingSearchProgress&)>& send_;
    Clock::time_point last_ = Clock::now();
};

// The caller treats these differently: `complete` makes unmarked names missing, `folder_not_found`
// makes the whole group missing, and `unreadable` counts it as unavailable without calling any
// file missing.
enum class Listing { complete, folder_not_found, unreadable, cancelled };

// Lists the folder once and marks the wanted names it holds as files. A link counts only when
// it leads to something that is not a folder; names nobody asked for are never looked at.
Listing list_folder(const std::string& folder, std::unordered_map<std::string_view, bool>& wanted,
                    const std::atomic<bool>& cancel, const std::function<void()>& on_match) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return is_not_found(errno) ? Listing::folder_not_found : Listing::unreadable;
    // After a successful fdopendir the stream owns `fd` and closedir closes it; after a failed one
    // `fd` is still ours and needs its own close.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
    if (!dir) {
        ::close(fd);
        return Listing::unreadable;
    }
    while (true) {
        if (cancel.load(std::memory_order_relaxed)) return Listing::cancelled;
        // readdir returns null both at the end and on an error, and leaves errno alone at the end.
        // Without this reset an old errno would make a full listing look unreadable.
        errno = 0;
        const dirent* e = ::readdir(dir.get());
        if (!e) return errno == 0 ? Listing::complete : Listing::unreadable;
        auto it = wanted.find(std::string_view(e->d_name));
        // Skipping a name already marked keeps `on_match` to one call per wanted name.
        if (it == wanted.end() || it->second) continue;
        unsigned char type = e->d_type;
        // Some file systems do not report the type. The stat does not follow links, so a link
        // still arrives at the DT_LNK test below; an entry deleted since it was listed simply
        // stays unmarked.
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;
                return Listing::unreadable;
            }
            type = IFTODT(st.st_mode);
        }
        if (type == DT_DIR) continue;
        if (type == DT_LNK) {
            struct stat st {};
            // This stat follows the link; a dangling one fails here and leaves its name unmarked.
            if (::fstatat(fd, e->d_name, &st, 0) != 0 || S_ISDIR(st.st_mode)) continue;
        }
        it->second = true;
        on_match();
    }
}

// A stored path with "." or ".." in it (an older build turned each "\" of a name into "/")
// names no file of the catalogue, whatever the system would resolve it to.
bool is_own_key(const std::string& path) { return PathKey(path).text() == path; }

// Answers for one row with a single stat instead of a folder listing: the row's id when missing,
// an empty list when not.
std::expected<std::vector<std::int64_t>, std::string> check_single_file(const AssetPathRow& row,
                                                                        relink_detail::VolumeCheck& volumes) {
    if (!is_own_key(row.path)) return std::vector<std::int64_t>{row.id};
    auto facts = relink_detail::read_file_facts(row.path);
    if (facts.error == 0) {
        if (facts.is_folder) return std::vector<std::int64_t>{row.id};
        return std::vector<std::int64_t>{};
    }
    // An error such as EACCES does not show that the file is gone, so it is reported rather than
    // answered.
    if (!is_not_found(facts.error)) return std::unexpected(platform::os_error_text(facts.error));
    auto folder = relink_detail::parent_folder(row.path);
    // On a detached volume every path looks not found, so the file is not called missing.
    if (folder && !volumes.folder_attached(*folder)) return std::vector<std::int64_t>{};
    return std::vector<std::int64_t>{row.id};
}

}  // namespace

std::expected<std::vector<std::int64_t>, std::string> find_missing_assets(SqlConnection& db,
                                                                          const std::vector<std::int64_t>& asset_ids,
                                                                          const MissingSearch& search) {
    auto read = query_asset_paths(db, asset_ids);
    if (!read) return std::unexpected(sql_error_text(read.error()));
    const std::vector<AssetPathRow>& rows = *read;
    relink_detail::VolumeCheck volumes(search.volume_parents);
    // This shortcut sends no events, so it is taken only when nobody listens for progress.
    if (!search.progress && rows.size() <= 1) {
        if (rows.empty()) return std::vector<std::int64_t>{};
        return check_single_file(rows.front(), volumes);
    }

    std::vector<Group> groups;
    std::unordered_map<std::string_view, std::size_t> group_of_folder;
    std::uint64_t total = 0;
    std::vector<std::size_t> not_keys;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!is_own_key(rows[i].path)) {
            not_keys.push_back(i);
            ++total;
            continue;
        }
        auto folder = relink_detail::parent_folder(rows[i].path);
        // A path without "/" has no folder to list; it stays out of `total` and is never reported
        // missing.
        if (!folder) continue;
        // The map holds positions in `groups`. For /p/a, /q/b, /p/c the folders get 0 and 1, and
        // the third row finds 0 again and joins the first group.
        auto [it, added] = group_of_folder.try_emplace(*folder, groups.size());
        if (added) groups.push_back({*folder, {}});
        groups[it->second].members.push_back(i);
        ++total;
    }

    Reporter report(search.progress);
    report.counts.total = total;
    report.send_now();
    std::vector<bool> missing(rows.size(), false);
    std::uint64_t missing_count = 0;
    std::uint64_t done = 0;
    for (std::size_t i : not_keys) missing[i] = true;
    // Paths that are no keys need no disk access and count as done from the start: with 2 of them
    // among 10 files, the first group continues from 2.
    missing_count = done = not_keys.size();
    std::unordered_map<std::string_view, bool> wanted;
    for (const Group& group : groups) {
        if (search.cancel.load()) return std::unexpected(std::string(kSearchCancelledText));
        const auto n = static_cast<std::uint64_t>(group.members.size());
        auto mark_missing = [&](std::size_t i) {
            missing[i] = true;
            ++missing_count;
        };
        // Must come before the listing: the folder of a detached volume could look not found, and
        // its whole group would be marked missing.
        if (!volumes.folder_attached(group.folder)) {
            report.counts.unavailable += n;
        } else {
            wanted.clear();
            for (std::size_t i : group.members) {
                std::string_view path = rows[i].path;
                // The part after the last "/", so /p/a.jpg gives a.jpg. Names are compared byte
                // for byte, and rows sharing a name share one entry.
                wanted.emplace(path.substr(path.rfind('/') + 1), false);
            }
            // Interim progress within a group: with 10 done and 3 of 4 names found it climbs to
            // 13, and the end of the group sets it to 14 whether or not the last one turned up.
            std::uint64_t matched = 0;
            auto listing = list_folder(std::string(group.folder), wanted, search.cancel, [&] {
                ++matched;
                report.counts.processed = done + matched;
                report.send_when_due();
            });
            switch (listing) {
                case Listing::cancelled: return std::unexpected(std::string(kSearchCancelledText));
                case Listing::folder_not_found:
                    for (std::size_t i : group.members) mark_missing(i);
                    break;
                case Listing::unreadable: report.counts.unavailable += n; break;
                case Listing::complete:
                    for (std::size_t i : group.members) {
                        std::string_view path = rows[i].path;
                        if (!wanted[path.substr(path.rfind('/') + 1)]) mark_missing(i);
                    }
                    break;
            }
        }
        done += n;
        report.counts.processed = done;
        report.counts.missing = missing_count;
        // Forced on the last group, so the final counts go out even within the interval.
        report.send_when_due(done == total);
    }
    // With no groups the loop never runs, so the final event is sent here. When there are no such
    // paths either, the first event already said 0 of 0.
    if (groups.empty() && !not_keys.empty()) {
        report.counts.processed = done;
        report.counts.missing = missing_count;
        report.send_now();
    }

    // Collected by row index, so the ids come out in the order the rows were read, not grouped by
    // folder.
    std::vector<std::int64_t> answer;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (missing[i]) answer.push_back(rows[i].id);
    return answer;
}

}  // namespace lumarko
