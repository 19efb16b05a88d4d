// The configuration compiled into the program: identity, the window "main", the content
// security policy, the asset scope, the permission table of the page-side shell operations
// and the embedded web files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.h"

namespace lumarko {

// One embedded web file: its request path and its bytes, Brotli-compressed.
struct WebAsset {
    std::string_view path;
    std::span<const std::uint8_t> compressed;
    std::size_t size;  // bytes after decompression
};

struct WebAssetTable {
    std::span<const WebAsset> files;
    // CSP source of the one script the shell injects into every page ("'sha256-…'").
    std::string_view global_script_hash;
    // The shell's page script itself (the bridge), whose hash is global_script_hash.
    std::string_view bridge_script;
};

struct WindowSettings {
    std::string label;
    std::string url;
    std::string title;
    int width, height, min_width, min_height;
    bool maximized, fullscreen, resizable, visible, focused;
};

struct SecuritySettings {
    std::string csp;
    std::vector<std::string> asset_scope;  // glob patterns, "$HOME" not yet expanded
};

struct PackageIdentity {
    std::string name, version, description, short_name;
    int major, minor, patch;
    std::optional<std::string> publisher, copyright;
};

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowSettings> windows;
    SecuritySettings security;
    PackageIdentity package;
    WebAssetTable web_assets;
    std::vector<std::uint8_t> default_window_icon;  // 32 x 32 RGBA, row by row
};

inline constexpr int kWindowIconSize = 32;

inline constexpr std::string_view kAppScheme = "lumarko";
inline constexpr std::string_view kAppOrigin = "lumarko://localhost";
inline constexpr std::string_view kAssetScheme = "asset";

AppContext generate_app_context(WebAssetTable web_assets);

// What the shell serves for one request of its own scheme.
struct ServedFile {
    std::string mime;
    std::string body;
    std::optional<std::string> csp;  // set for HTML pages
};

// Exact path lookup ("/index.html"); the query string must already be cut off.
std::optional<ServedFile> serve_web_asset(const AppContext& context, std::string_view path);
// The policy with the shell's additions, as sent with every HTML page.
std::string augmented_csp(const AppContext& context);

// Page-side shell operations ("plugin:<module>|<command>"): the command may run from the
// window, or the call fails with "Command <name> not allowed by ACL".
std::expected<void, std::string> check_plugin_permission(std::string_view name, std::string_view window);

// The file behind an asset URL path ("/%2Fhome%2Fu%2Fa.jpg") when it lies inside the scope
// ($HOME, the mount roots and the source folders added at run time), as a canonical path; else
// the refusal text.
std::expected<std::filesystem::path, std::string> resolve_asset_request(const AppContext& context,
                                                                        std::string_view url_path);
std::string mime_type_for(const std::filesystem::path& path);

}  // namespace lumarko
