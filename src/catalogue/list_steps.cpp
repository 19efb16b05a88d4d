// Small pure steps over lists: folder entries of the navigation, name filters, keyword lists,
// import walk filters and server key lists.
#include "catalogue/catalogue.h"

#include <unordered_set>

#include <unicode/utf8.h>

#include "base/text.h"

namespace lumarko {

namespace {

bool within(std::string_view path, std::string_view folder) {
    return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

std::int64_t component_count(const std::string& path) {
    std::int64_t n = 0;
    for (const auto& part : std::filesystem::path(path)) {
        if (!part.empty()) ++n;
    }
    return n;
}

FolderEntry folder_entry(const std::string& path) {
    FolderEntry e;
    e.path = path;
    std::string name = std::filesystem::path(path).filename().string();
    e.name = utf8_lossy(name.empty() ? path : name);
    return e;
}

std::optional<std::string> parent_of(const std::string& path) {
    std::filesystem::path p(path);
    if (!p.has_parent_path()) return std::nullopt;
    std::string parent = utf8_lossy(p.parent_path().string());
    if (parent == path) return std::nullopt;
    return parent;
}

// Replaces per code point; `keep` decides for each one.
template <class Keep>
std::string replace_chars(std::string_view text, Keep keep) {
    std::string valid = utf8_lossy(text), out;
    out.reserve(valid.size());
    auto* p = reinterpret_cast<const std::uint8_t*>(valid.data());
    std::int32_t n = static_cast<std::int32_t>(valid.size()), i = 0;
    while (i < n) {
        std::int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (keep(c)) out.append(valid, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
        else out.push_back('_');
    }
    return out;
}

}  // namespace

// ---- navigation folder entries ----

std::vector<FolderEntry> collect_folder_tree_entries(const std::map<std::string, std::int64_t>& folder_counts,
                                                     const std::set<std::string>& known_folders,
                                                     const std::vector<std::string>& roots) {
    std::vector<FolderEntry> out;
    out.reserve(folder_counts.size());
    for (const auto& [path, count] : folder_counts) {
        FolderEntry e = folder_entry(path);
        e.asset_count = count;
        if (auto parent = parent_of(path)) {
            bool keep = known_folders.count(*parent) > 0;
            for (const auto& root : roots)
                if (!keep && root != path && within(*parent, root)) keep = true;
            if (keep) e.parent_path = *parent;
        }
        e.depth = component_count(path);
        for (const auto& root : roots)
            if (within(path, root)) {
                e.depth = std::max<std::int64_t>(0, e.depth - component_count(root));
                break;
            }
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<FolderEntry> collect_stats_folder_entries(const std::set<std::string>& folders,
                                                      const std::vector<std::string>& roots) {
    std::vector<FolderEntry> out;
    out.reserve(folders.size());
    for (const auto& path : folders) {
        FolderEntry e = folder_entry(path);
        if (auto parent = parent_of(path); parent && folders.count(*parent)) e.parent_path = *parent;
        e.depth = component_count(path);
        for (const auto& root : roots)
            if (within(path, root)) {
                e.depth = std::max<std::int64_t>(0, e.depth - component_count(root));
                break;
            }
        out.push_back(std::move(e));
    }
    return out;
}

// ---- pieces of the search SQL and the search words ----

std::vector<std::string> reverse_location_parts(const std::vector<std::string>& parts) {
    return {parts.rbegin(), parts.rend()};
}

std::vector<std::string_view> collect_text_split_parts(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> out;
    while (true) {
        std::size_t at = text.find(separator);
        out.push_back(text.substr(0, at));
        if (at == std::string_view::npos || separator.empty()) break;
        text.remove_prefix(at + separator.size());
    }
    return out;
}

std::vector<std::string_view> collect_char_split_parts(std::string_view text, char separator) {
    return collect_char_splitn_parts(text, separator, std::string_view::npos);
}

std::vector<std::string_view> collect_char_splitn_parts(std::string_view text, char separator, std::size_t n) {
    std::vector<std::string_view> out;
    while (out.size() < n) {
        std::size_t at = text.rfind(separator);
        if (at == std::string_view::npos) {
            out.push_back(text);
            break;
        }
        out.push_back(text.substr(at + 1));
        text = text.substr(0, at);
    }
    return out;
}

std::vector<std::string> collect_trimmed_parts(const std::vector<std::string_view>& parts) {
    std::vector<std::string> out;
    for (auto part : parts)
        if (auto t = trim_unicode(part); !t.empty()) out.emplace_back(t);
    return out;
}

std::string replace_forbidden_name_chars(std::string_view text) {
    return replace_chars(text, [](UChar32 c) {
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
        switch (c) {
            case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|': return false;
            default: return true;
        }
    });
}

std::string replace_unsafe_name_chars(std::string_view text) {
    return replace_chars(text, [](UChar32 c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' || c == '_';
    });
}

// ---- keyword lists, import walk, orders ----

std::vector<std::string> apply_keyword_replacements(const std::vector<std::string>& keywords,
                                                    const std::map<std::string, std::string>& replacements) {
    std::vector<std::string> out;
    out.reserve(keywords.size());
    for (const auto& k : keywords) {
        auto it = replacements.find(lower_unicode(k));
        out.push_back(it == replacements.end() ? k : it->second);
    }
    return out;
}

std::vector<std::string> filter_new_keywords(const std::vector<std::string>& keywords, const std::set<std::string>& existing) {
    std::vector<std::string> out;
    for (const auto& k : keywords)
        if (!existing.count(lower_unicode(k))) out.push_back(k);
    return out;
}

namespace {
std::vector<SlideshowPackageEntry> show_entries(const std::vector<std::pair<std::string, std::string>>& entries,
                                                std::string_view folder) {
    std::vector<SlideshowPackageEntry> out;
    for (const auto& [package_path, source] : entries)
        if (package_path.size() >= 4 && package_path.starts_with(folder)) out.push_back({package_path, source});
    return out;
}
}  // namespace

std::vector<SlideshowPackageEntry> collect_show_slide_entries(const std::vector<std::pair<std::string, std::string>>& entries) {
    return show_entries(entries, "pic/");
}

std::vector<SlideshowPackageEntry> collect_show_audio_entries(const std::vector<std::pair<std::string, std::string>>& entries) {
    return show_entries(entries, "mp3/");
}

std::vector<std::string> collect_matched_job_keys(const std::vector<CleanupItem>& items,
                                                  const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::vector<std::string> out;
    for (const auto& item : items)
        for (const auto& [source, replacement] : pairs)
            if (item.source == source && item.replacement == replacement) {
                out.push_back(item.location + ":" + item.key);
                break;
            }
    return out;
}

std::set<std::string> collect_ready_remote_jobs(const std::vector<std::pair<std::string, std::string>>& key_and_state) {
    std::set<std::string> out;
    for (const auto& [key, state] : key_and_state)
        if (state == "ready") out.insert(key);
    return out;
}

std::vector<std::string> collect_prefixed_names(const std::vector<std::string>& keys, std::string_view name) {
    const std::string prefix = std::string(name) + ":";
    std::vector<std::string> out;
    for (const auto& k : keys)
        if (k.starts_with(prefix)) out.push_back(k.substr(prefix.size()));
    return out;
}

}  // namespace lumarko
