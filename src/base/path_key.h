// The path key: how every path is stored in the catalogue and compared, made once where a path
// enters the program (a command's argument, the walk, a dialog answer, a stored row).
#pragma once

#include <compare>
#include <filesystem>
#include <string>
#include <string_view>

namespace lumarko {

class PathKey {
public:
    PathKey() = default;
    // The key of a path text: duplicate "/" collapsed, "." dropped, ".." taking the name before
    // it away (never climbing above the root "/"), and no trailing "/" except on "/" itself.
    explicit PathKey(std::string_view text);
    // The same for a text the caller gives away: a text that is a key already (every stored
    // path) becomes the key without a copy.
    static PathKey of_text(std::string&& text);
    // The key of a file-system path; names that are not valid UTF-8 are repaired.
    static PathKey of(const std::filesystem::path& path);

    const std::string& text() const& noexcept { return key_; }
    std::string text() && noexcept { return std::move(key_); }
    std::filesystem::path path() const { return std::filesystem::path(key_); }
    bool empty() const noexcept { return key_.empty(); }
    bool is_absolute() const noexcept { return key_.starts_with('/'); }

    // The one containment rule: the key equals the folder's, or lies below it by whole names.
    // The root "/" holds every absolute key; the empty key holds only itself.
    bool is_within(const PathKey& folder) const noexcept;
    // The same rule on texts that are keys already.
    static bool key_is_within(std::string_view key, std::string_view folder) noexcept;
    // Whether the text is its own key, so that making its key would change nothing.
    static bool is_key(std::string_view text) noexcept;

    friend bool operator==(const PathKey&, const PathKey&) = default;
    friend std::strong_ordering operator<=>(const PathKey&, const PathKey&) = default;

private:
    std::string key_;
};

// Whether the first path lies within the second folder, both read as keys.
inline bool path_is_within(std::string_view path, std::string_view folder) {
    return PathKey(path).is_within(PathKey(folder));
}

}  // namespace lumarko
