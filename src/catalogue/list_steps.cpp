// Small pure steps over lists: folder entries of the navigation, search words, name filters,
// keyword lists, import walk filters, analysis-output parsers and server key lists.
#include "catalogue/catalogue.h"

#include <charconv>
#include <unordered_set>

#include <nlohmann/json.hpp>
#include <unicode/utf8.h>

#include "base/text.h"

namespace lumarko {

namespace {

bool within(std::string_view path, std::string_view folder) {
    return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

std::string slash_form(std::string_view path) {
    std::string s(path);
    for (char& c : s)
        if (c == '\\') c = '/';
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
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

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos) line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

std::optional<double> parse_double(std::string_view s) {
    s = trim_unicode(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

std::vector<double> parse_marker_lines(std::string_view log, std::string_view marker, bool cut_at_bar) {
    std::vector<double> out;
    for (std::string_view line : lines_of(log)) {
        std::size_t at = line.find(marker);
        if (at == std::string_view::npos) continue;
        std::string_view piece = line.substr(at + marker.size());
        if (std::size_t next = piece.find(marker); next != std::string_view::npos) piece = piece.substr(0, next);
        if (cut_at_bar)
            if (std::size_t bar = piece.find('|'); bar != std::string_view::npos) piece = piece.substr(0, bar);
        if (auto v = parse_double(piece)) out.push_back(*v);
    }
    return out;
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

std::vector<std::string> build_text_like_clauses(std::string_view column, const std::vector<std::string>& values,
                                                 SqlParams& params) {
    std::vector<std::string> out;
    out.reserve(values.size());
    for (const auto& v : values) {
        params.push_back("%" + v + "%");
        out.push_back(std::string(column) + " LIKE ? COLLATE NOCASE");
    }
    return out;
}

std::vector<std::string> build_column_like_clauses(const std::vector<std::string>& columns) {
    std::vector<std::string> out;
    out.reserve(columns.size());
    for (const auto& c : columns) out.push_back(c + " LIKE ? COLLATE NOCASE");
    return out;
}

std::vector<std::string> split_query_words(std::string_view text) {
    std::vector<std::string> out;
    std::string valid = utf8_lossy(text);
    auto* p = reinterpret_cast<const std::uint8_t*>(valid.data());
    std::int32_t n = static_cast<std::int32_t>(valid.size()), i = 0, start = 0;
    auto flush = [&](std::int32_t end) {
        std::string_view piece(valid.data() + start, static_cast<std::size_t>(end - start));
        while (!piece.empty() && piece.front() == '"') piece.remove_prefix(1);
        while (!piece.empty() && piece.back() == '"') piece.remove_suffix(1);
        if (!trim_unicode(piece).empty()) out.emplace_back(piece);
    };
    while (i < n) {
        std::int32_t at = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c >= 0 && is_unicode_space(static_cast<char32_t>(c))) {
            flush(at);
            start = i;
        }
    }
    flush(n);
    return out;
}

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

std::map<std::string, std::string> encode_package_files(const std::map<std::string, std::vector<std::uint8_t>>& files) {
    std::map<std::string, std::string> out;
    for (const auto& [name, bytes] : files) out.emplace(name, encode_base64(bytes));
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

std::vector<std::string> collect_folders_without_media(const std::vector<std::string>& folders,
                                                       const std::vector<std::string>& files) {
    std::vector<std::string> slashed;
    slashed.reserve(files.size());
    for (const auto& f : files) slashed.push_back(slash_form(f));
    std::vector<std::string> out;
    for (const auto& folder : folders) {
        std::string f = slash_form(folder);
        bool has_media = std::any_of(slashed.begin(), slashed.end(), [&](const std::string& file) { return within(file, f); });
        if (!has_media) out.push_back(folder);
    }
    return out;
}

std::vector<std::string> collect_unknown_files(const std::vector<std::filesystem::path>& found,
                                               const std::set<std::string>& known) {
    std::vector<std::string> out;
    for (const auto& p : found) {
        std::string key = slash_form(utf8_lossy(p.string()));
        if (!known.count(key)) out.push_back(std::move(key));
    }
    return out;
}

std::vector<std::int64_t> keep_listed_unique_ids(const std::vector<std::int64_t>& stored,
                                                 const std::set<std::int64_t>& allowed, std::set<std::int64_t>& seen) {
    std::vector<std::int64_t> out;
    for (std::int64_t id : stored)
        if (allowed.count(id) && seen.insert(id).second) out.push_back(id);
    return out;
}

std::vector<AssetFileMove> to_asset_file_moves(const std::vector<PlannedFileMove>& planned) {
    std::vector<AssetFileMove> out;
    out.reserve(planned.size());
    for (const auto& m : planned) out.push_back({m.asset_id, utf8_lossy(m.old_path.string()), utf8_lossy(m.new_path.string())});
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

std::vector<std::string> collect_ordered_track_tags(const nlohmann::json& stored_order,
                                                    const std::vector<std::string>& current_tags) {
    std::vector<std::string> out;
    if (!stored_order.is_array()) return out;
    for (const auto& v : stored_order)
        if (v.is_string() && std::find(current_tags.begin(), current_tags.end(), v.get_ref<const std::string&>()) != current_tags.end())
            out.push_back(v.get<std::string>());
    return out;
}

std::vector<std::string> collect_track_tags(const nlohmann::json& tags, std::string_view track) {
    std::set<std::string> names;
    if (tags.is_object())
        for (const auto& [name, value] : tags.items()) {
            if (!value.is_array()) continue;
            for (const auto& v : value)
                if (v.is_string() && v.get_ref<const std::string&>() == track) {
                    names.insert(name);
                    break;
                }
        }
    return {names.begin(), names.end()};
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

// ---- parsers of analysis output ----

std::vector<double> parse_silence_start_lines(std::string_view log) { return parse_marker_lines(log, "silence_start: ", false); }
std::vector<double> parse_silence_end_lines(std::string_view log) { return parse_marker_lines(log, "silence_end: ", true); }

std::vector<std::string> collect_caption_lines(std::string_view srt) {
    std::vector<std::string> out;
    for (std::string_view line : lines_of(srt)) {
        std::string_view t = trim_unicode(line);
        if (t.empty()) continue;
        if (std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        if (t.find("-->") != std::string_view::npos) continue;
        out.emplace_back(line);
    }
    return out;
}

std::vector<double> parse_aspect_ratio_labels(const std::vector<std::string>& labels) {
    std::vector<double> out;
    for (const auto& l : labels) {
        if (l == "16:9") out.push_back(16.0 / 9.0);
        else if (l == "3:2") out.push_back(1.5);
        else if (l == "4:3") out.push_back(4.0 / 3.0);
    }
    return out;
}

std::vector<bool> threshold_grey_bits(const std::vector<std::uint8_t>& grey, std::uint32_t threshold) {
    std::vector<bool> out;
    out.reserve(grey.size());
    for (std::uint8_t g : grey) out.push_back(g >= threshold);
    return out;
}

}  // namespace lumarko
