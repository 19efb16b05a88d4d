// The compiled-in application context, the serving of embedded web files, the permission
// table of page-side shell operations and the asset scope.
#include "app/app_context.h"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <array>

#include "base/text.h"
#include "platform/asset_scope.h"
#include "platform/paths.h"

namespace lumarko {

namespace {

// Builds the fixed configuration once and answers the shell's questions against it.
// generate_app_context fills an AppContext, which serve_web_asset and resolve_asset_request then
// only read: the first looks up embedded pages by exact path, the second turns an asset URL into a
// real file on disk or a refusal. check_plugin_permission needs no context, as it works from the
// constant grant tables alone. The source folders added at run time are the one input that can
// change between two requests.
constexpr std::string_view kCsp =
    "default-src 'self'; img-src 'self' data: blob: asset: http://asset.localhost http://127.0.0.1:*; "
    "media-src 'self' data: blob: asset: http://asset.localhost http://127.0.0.1:*; "
    "style-src 'self' 'unsafe-inline'; connect-src ipc: http://ipc.localhost";

// Holds views only, so the name and the command list must have static storage, as the arrays below
// do.
struct ModuleGrants {
    std::string_view module;
    std::span<const std::string_view> commands;
};

// Commands are compared byte for byte with the text after the bar, so a spelling that differs in
// case or underscore is refused.
constexpr std::string_view kApp[] = {"version", "name", "shell_version", "identifier", "bundle_type",
                                     "register_listener", "remove_listener", "supports_multiple_windows"};
constexpr std::string_view kEvent[] = {"listen", "unlisten", "emit", "emit_to"};
constexpr std::string_view kImage[] = {"new", "from_bytes", "from_path", "rgba", "size"};
constexpr std::string_view kMenu[] = {
    "new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
    "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled",
    "set_accelerator", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked",
    "set_checked", "set_icon"};
constexpr std::string_view kPath[] = {"resolve_directory", "resolve", "normalize", "join",
                                      "dirname", "extname", "basename", "is_absolute"};
constexpr std::string_view kResources[] = {"close"};
constexpr std::string_view kTray[] = {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip",
                                      "set_title", "set_visible", "set_temp_dir_path", "set_icon_as_template",
                                      "set_icon_with_as_template", "set_show_menu_on_left_click"};
constexpr std::string_view kWebview[] = {"get_all_webviews", "webview_position", "webview_size",
                                         "internal_toggle_devtools", "create_webview_window"};
constexpr std::string_view kWindow[] = {
    "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
    "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
    "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title",
    "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position",
    "theme", "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize",
    "create", "close", "show", "set_focus", "set_fullscreen", "set_size", "set_position"};

// A command list takes effect only through its row here; a module without a row is refused whole.
constexpr ModuleGrants kGrants[] = {
    {"app", kApp},   {"event", kEvent}, {"image", kImage},     {"menu", kMenu},     {"path", kPath},
    {"resources", kResources}, {"tray", kTray}, {"webview", kWebview}, {"window", kWindow}};

// The windows the one capability names; any other label gets no grant.
bool granted_window(std::string_view label) { return label == "main" || label == "full"; }

// The output buffer is allocated at the recorded size up front, because the one-shot decoder
// cannot grow it: an asset whose `size` is too small fails to decode and gives an empty string.
std::string decompress(const WebAsset& asset) {
    std::string out(asset.size, '\0');
    // Goes in as the capacity of the buffer and comes back as the number of bytes written, hence
    // the resize below.
    std::size_t size = out.size();
    BrotliDecoderResult r = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &size,
                                                    reinterpret_cast<std::uint8_t*>(out.data()));
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return {};
    out.resize(size);
    return out;
}

// The application picture: two stacked photo prints (sky, sun, green hills on the front one)
// on a blue rounded square, drawn at the window-icon size.
std::vector<std::uint8_t> draw_window_icon() {
    constexpr int n = kWindowIconSize;
    // Zero in all four channels means transparent, which is what the cut corners keep.
    std::vector<std::uint8_t> px(static_cast<std::size_t>(n * n * 4), 0);
    auto put = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        // Four bytes per pixel, row by row: (5, 10) starts at (10 * 32 + 5) * 4 = 1300. There is
        // no bounds check, so the loops must stay within 0 to 31.
        auto i = static_cast<std::size_t>((y * n + x) * 4);
        px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = 255;
    };
    // Painting runs from back to front, each layer overwriting the last, so the order of these
    // loops decides what is visible.
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // Rounded corners of radius 6.
            int cx = x < 6 ? 6 : x > n - 7 ? n - 7 : x, cy = y < 6 ? 6 : y > n - 7 ? n - 7 : y;
            // Away from the corners one or both distances are 0 and the test passes. In the
            // corner, (2, 2) gives 16 + 16 = 32 and is painted, while (1, 2) gives 25 + 16 = 41
            // and stays transparent.
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > 36) continue;
            put(x, y, 0x2f, 0x6f, 0xd6);
        }
    for (int y = 5; y < 21; ++y)  // back print
        for (int x = 9; x < 27; ++x) put(x, y, 0xdd, 0xe4, 0xee);
    for (int y = 10; y < 27; ++y)  // front print: white frame
        for (int x = 5; x < 23; ++x) put(x, y, 0xff, 0xff, 0xff);
    // Inset by two pixels on each side, which leaves the white frame standing.
    for (int y = 12; y < 25; ++y)
        for (int x = 7; x < 21; ++x) {
            // The row where the green begins: 20 at both edges (x = 7 and x = 20), and 20 - 42 /
            // 20 = 18 in the middle, by integer division.
            int hill = 20 - ((x - 7) * (20 - x)) / 20;  // a low arc of hills
            bool sun = (x - 17) * (x - 17) + (y - 15) * (y - 15) <= 4;
            if (y >= hill) put(x, y, 0x3f, 0xa3, 0x4d);
            else if (sun) put(x, y, 0xf6, 0xc4, 0x2b);
            else put(x, y, 0x7c, 0xc3, 0xf5);
        }
    return px;
}

}  // namespace

// The asset table is stored as views, so the embedded bytes must outlive the returned context.
AppContext generate_app_context(WebAssetTable web_assets) {
    AppContext c;
    c.product_name = "Lumarko";
    c.version = "9.4.10";
    c.identifier = std::string(kAppIdentifier);
    c.windows.push_back(WindowSettings{"main", "index.html", "Lumarko", 1440, 900, 900, 600,
                                       /*maximized*/ true, /*fullscreen*/ false, true, true, true});
    c.security.csp = std::string(kCsp);
    // Linux mount roots stand where the original scope had "/Volumes/**".
    c.security.asset_scope = {"$HOME/**"};
    for (const auto& root : platform::mount_roots()) c.security.asset_scope.push_back(root.string() + "/**");
    // The version appears here as text and as three numbers, and once more in c.version; change
    // them together.
    c.package = PackageIdentity{"Lumarko", "9.4.10", "Lokale, nicht-destruktive Lumarko", "lumarko", 9, 4, 10,
                                std::nullopt, std::nullopt};
    c.web_assets = web_assets;
    c.default_window_icon = draw_window_icon();
    return c;
}

// A script-src directive replaces default-src for scripts instead of adding to it, so 'self' has
// to be repeated or the page's own scripts would be blocked. With no hash, scripts stay under
// default-src.
std::string augmented_csp(const AppContext& context) {
    std::string csp = context.security.csp;
    if (!context.web_assets.global_script_hash.empty())
        csp += fmt::format("; script-src 'self' {}", context.web_assets.global_script_hash);
    return csp;
}

// Decompresses afresh on each request and keeps nothing. An unknown path gives nullopt.
std::optional<ServedFile> serve_web_asset(const AppContext& context, std::string_view path) {
    if (path == "/" || path.empty()) path = "/index.html";
    for (const auto& f : context.web_assets.files) {
        if (f.path != path) continue;
        ServedFile out;
        out.body = decompress(f);
        out.mime = mime_type_for(std::filesystem::path(f.path));
        // Compared by prefix because the type carries a charset after it.
        if (out.mime.starts_with("text/html")) out.csp = augmented_csp(context);
        return out;
    }
    return std::nullopt;
}

std::expected<void, std::string> check_plugin_permission(std::string_view name, std::string_view window) {
    auto refused = [&] { return std::unexpected(fmt::format("Command {} not allowed by ACL", name)); };
    constexpr std::string_view prefix = "plugin:";
    // Names without the prefix are not judged here and pass from any window.
    if (!name.starts_with(prefix)) return {};
    std::string_view rest = name.substr(prefix.size());
    // Splits at the first bar: "plugin:window|close" becomes "window" and "close". A name without
    // a bar is refused.
    auto bar = rest.find('|');
    if (bar == std::string_view::npos) return refused();
    std::string_view module = rest.substr(0, bar), command = rest.substr(bar + 1);
    if (!granted_window(window)) return refused();
    for (const auto& g : kGrants)
        if (g.module == module)
            for (auto c : g.commands)
                if (c == command) return {};
    return refused();
}

std::expected<std::filesystem::path, std::string> resolve_asset_request(const AppContext& context,
                                                                        std::string_view url_path) {
    // Cut before decoding, so that an encoded %3F or %23 in a file name survives as part of the
    // name.
    if (auto q = url_path.find_first_of("?#"); q != std::string_view::npos) url_path = url_path.substr(0, q);
    // Removes just the URL's own slash: "/%2Fhome%2Fu%2Fa.jpg" decodes to "/home/u/a.jpg", whereas
    // "/home/u/a.jpg" becomes relative and is refused.
    if (url_path.starts_with('/')) url_path.remove_prefix(1);
    std::filesystem::path requested(percent_decode(url_path));
    auto refused = [&] {
        return std::unexpected(fmt::format("Zugriff verweigert: {} liegt außerhalb der freigegebenen Ordner",
                                           requested.string()));
    };
    // System calls end a path at a NUL byte, so one inside would make them look at a different
    // file from the one named.
    if (!requested.is_absolute() || requested.string().find('\0') != std::string::npos) return refused();
    std::error_code ec;
    // Symbolic links are followed first, so a link inside the scope cannot reach outside it.
    auto real = std::filesystem::canonical(requested, ec);
    // Folders and other non-regular files get the same answer as missing ones.
    if (ec || !std::filesystem::is_regular_file(real, ec))
        return std::unexpected(fmt::format("Datei nicht gefunden: {}", requested.string()));
    auto home = platform::home_dir();
    std::vector<std::filesystem::path> roots;
    for (const auto& pattern : context.security.asset_scope) {
        std::string_view p = pattern;
        // A pattern in any other form grants nothing.
        if (!p.ends_with("/**")) continue;
        if (p.starts_with("$HOME")) {
            if (!home) continue;
            roots.push_back(*home / std::filesystem::path(p.substr(5, p.size() - 5 - 3)).relative_path());
        } else {
            roots.push_back(std::filesystem::path(p.substr(0, p.size() - 3)));
        }
    }
    // Source folders added at run time count as "<folder>/**" as well, read as they stand now.
    auto added = platform::scope_folders();
    roots.insert(roots.end(), added.begin(), added.end());
    // "<root>/**" matches below the root, never the root itself.
    if (platform::in_asset_scope(real, roots, platform::ScopeRoots::excluded)) return real;
    return refused();
}

// Goes by the last extension alone, in lower case, so "A.JPG" is image/jpeg; the content is not
// looked at.
std::string mime_type_for(const std::filesystem::path& path) {
    std::string ext = ascii_lower(path.extension().string());
    // The count must match the rows: a spare, empty row would match files without an extension and
    // give them an empty type.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
        {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".gif", "image/gif"}, {".webp", "image/webp"},
        {".bmp", "image/bmp"}, {".avif", "image/avif"}, {".heic", "image/heic"}, {".tif", "image/tiff"},
        {".tiff", "image/tiff"}, {".ico", "image/x-icon"}, {".mp4", "video/mp4"}, {".webm", "video/webm"},
        {".mp3", "audio/mpeg"}, {".m4a", "audio/mp4"}, {".wav", "audio/wav"}}};
    for (const auto& [e, t] : kTypes)
        if (e == ext) return std::string(t);
    return "application/octet-stream";
}

}  // namespace lumarko
