// The compiled-in context: permission table, policy, embedded web files and asset scope.
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <fstream>

#include "app/app_test_support.h"
#include "app/app_context.h"
#include "media_server/media_server.h"
#include "platform/paths.h"

namespace lumarko::testing {
namespace {

// Permission depends on the pair of command and window: what "main" may do does not carry over to
// "full". A plugin name without a command after the bar is refused, and a name outside the plugin
// form passes even for an unknown window. The error repeats the name as it was sent.
TEST(PluginPermissions, GrantsFollowTheCapability) {
    struct Case {
        const char* name;
        const char* window;
        bool allowed;
    } cases[] = {
        {"plugin:window|set_fullscreen", "full", true},
        {"plugin:window|set_title", "full", false},
        {"plugin:webview|create_webview_window", "main", true},
        {"plugin:window|maximize", "main", false},
        {"plugin:window|hide", "full", false},
        {"plugin:event|emit_to", "main", true},
        {"plugin:event|emit", "other", false},
        {"plugin:window", "main", false},
        {"list_assets", "other", true},  // own commands are not in the table
    };
    for (const auto& c : cases) {
        auto r = check_plugin_permission(c.name, c.window);
        EXPECT_EQ(r.has_value(), c.allowed) << c.name << " " << c.window;
        if (!c.allowed) EXPECT_EQ(r.error(), std::string("Command ") + c.name + " not allowed by ACL");
    }
}

TEST(ContentSecurityPolicy, IsTheFixedPolicyPlusTheShellScriptHash) {
    AppContext c = generate_app_context({});
    // The length pins the policy text, so a change to the policy needs a change here. Without a
    // script hash nothing is added to it.
    EXPECT_EQ(c.security.csp.size(), 247u);
    EXPECT_EQ(augmented_csp(c), c.security.csp);
    c.web_assets.global_script_hash = "'sha256-abc='";
    // The hash is appended as a directive of its own, with its quotes already part of the value.
    EXPECT_EQ(augmented_csp(c), c.security.csp + "; script-src 'self' 'sha256-abc='");
    EXPECT_EQ(c.windows.size(), 1u);
    EXPECT_EQ(c.windows[0].title, "Lumarko");
    EXPECT_EQ(c.windows[0].width, 1440);
    EXPECT_EQ(c.windows[0].min_height, 600);
    EXPECT_TRUE(c.windows[0].maximized);
    EXPECT_EQ(c.default_window_icon.size(), 4096u);
}

std::vector<std::uint8_t> brotli(const std::string& s) {
    // The bound from the library covers the worst case for this quality level. n goes in as the
    // capacity of the buffer and comes back as the number of bytes written, to which the buffer is
    // then cut.
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(s.size()) + 16);
    std::size_t n = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                          reinterpret_cast<const std::uint8_t*>(s.data()), &n, out.data());
    out.resize(n);
    return out;
}

TEST(EmbeddedWebFiles, ExactPathsAreServedDecompressedAndHtmlCarriesThePolicy) {
    std::string html = "<!doctype html><div id=\"root\"></div>", js = std::string(5000, 'x') + "console.log(1)";
    auto html_z = brotli(html), js_z = brotli(js);
    // Each entry holds the path, the compressed bytes and the size before compression. The buffers
    // and the array are declared before the context, so they outlive it.
    WebAsset files[] = {{"/index.html", html_z, html.size()}, {"/assets/index-Ab12.js", js_z, js.size()}};
    AppContext c = generate_app_context(WebAssetTable{files, "'sha256-x'", ""});

    auto page = serve_web_asset(c, "/index.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body, html);
    EXPECT_EQ(page->mime, "text/html; charset=utf-8");
    EXPECT_EQ(page->csp, augmented_csp(c));
    // The bare root is answered with the index page.
    EXPECT_EQ(serve_web_asset(c, "/")->body, html);

    auto script = serve_web_asset(c, "/assets/index-Ab12.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->body, js);
    EXPECT_EQ(script->mime, "text/javascript; charset=utf-8");
    // Only the HTML page carries a policy; the script comes without one.
    EXPECT_FALSE(script->csp);

    // No near match is accepted: neither the name without its hash part nor one that differs only
    // in case.
    EXPECT_FALSE(serve_web_asset(c, "/assets/index.js"));
    EXPECT_FALSE(serve_web_asset(c, "/assets/INDEX-Ab12.js"));
}

TEST(AssetScope, FilesUnderHomeAreServedOthersAndEscapingLinksAreRefused) {
    TempHome home;
    AppContext c = generate_app_context({});
    std::filesystem::create_directories(home.root() / "Bilder");
    std::ofstream(home.root() / "Bilder" / "a b.jpg") << "x";
    // The outside folder is a sibling whose path starts with the whole text of the home path, as
    // with /tmp/h and /tmp/h-outside. A plain prefix comparison without a separator would let it
    // in.
    std::string outside_dir = home.root().string() + "-outside";
    std::filesystem::create_directories(outside_dir);
    std::ofstream(outside_dir + "/geheim.jpg") << "x";
    std::filesystem::create_symlink(outside_dir + "/geheim.jpg", home.root() / "link.jpg");

    // The first slash belongs to the request, and the absolute file path follows it in percent
    // encoding. For a home of /tmp/h, "/%2Ftmp/h%2FBilder%2Fa%20b.jpg" means /tmp/h/Bilder/a
    // b.jpg. The answer is the canonical path.
    auto inside = resolve_asset_request(c, "/" + std::string("%2F") + home.root().relative_path().string() + "%2FBilder%2Fa%20b.jpg");
    ASSERT_TRUE(inside) << inside.error();
    EXPECT_EQ(*inside, std::filesystem::canonical(home.root() / "Bilder" / "a b.jpg"));

    EXPECT_FALSE(resolve_asset_request(c, "/" + outside_dir + "/geheim.jpg"));
    // The link itself lies below the home, but its target decides.
    EXPECT_FALSE(resolve_asset_request(c, "/" + (home.root() / "link.jpg").string()));
    // Two steps up from Bilder lead to the parent of the home and from there into the sibling,
    // although the text begins with the home path.
    EXPECT_FALSE(resolve_asset_request(c, "/" + (home.root() / "Bilder/../../").string() +
                                              std::filesystem::path(outside_dir).filename().string() + "/geheim.jpg"));
    // Without its leading slash this is a relative path, which has no place in the scope.
    EXPECT_FALSE(resolve_asset_request(c, "/relativ.jpg"));
    // The folder stands beside the temporary home, so the removal of the home does not cover it.
    std::filesystem::remove_all(outside_dir);
}

// Pictures and media streams are checked by two separate functions. When HOME is a link, both must
// accept a file under its linked and its real path, and both must refuse the same requests.
TEST(AssetScope, PicturesAndTheMediaServerAgreeUnderALinkedHome) {
    TempHome home;
    const std::filesystem::path linked = home.root().string() + "-link", outside = home.root().string() + "-outside";
    std::filesystem::create_directory_symlink(home.root(), linked);
    std::filesystem::create_directories(home.root() / "Videos");
    std::filesystem::create_directories(outside);
    std::ofstream(home.root() / "Videos" / "v.mp4") << "x";
    std::ofstream(outside / "geheim.mp4") << "x";
    std::filesystem::create_symlink(outside / "geheim.mp4", home.root() / "Videos" / "link.mp4");
    // HOME has to point to the link before the context and the media scope are built, as they take
    // the home folder from it.
    setenv("HOME", linked.c_str(), 1);
    AppContext c = generate_app_context({});
    FileScope media = default_media_scope();

    struct Case {
        std::filesystem::path request;
        bool inside;
    } cases[] = {
        {linked / "Videos" / "v.mp4", true},
        {home.root() / "Videos" / "v.mp4", true},
        {linked / "Videos" / ".." / ".." / outside.filename() / "geheim.mp4", false},
        {linked / "Videos" / "link.mp4", false},
        {outside / "geheim.mp4", false},
    };
    for (const auto& k : cases) {
        // The picture request needs the extra leading slash in front of the absolute path, while
        // the media scope takes the path as it is.
        auto picture = resolve_asset_request(c, "/" + k.request.string());
        auto stream = media(k.request);
        EXPECT_EQ(picture.has_value(), k.inside) << k.request;
        EXPECT_EQ(stream.has_value(), k.inside) << k.request;
        // Both must also name the same file, so a linked and a real spelling end in one path.
        if (picture && stream) EXPECT_EQ(*picture, *stream);
    }
    // Removes only the link, not the home behind it. Link and outside folder both stand beside the
    // temporary home and need their own removal.
    std::filesystem::remove(linked);
    std::filesystem::remove_all(outside);
}

TEST(Paths, DesktopComesFromUserDirsElseHomeDesktop) {
    TempHome home;
    // There is no user-dirs.dirs yet, so the default below HOME applies.
    EXPECT_EQ(*platform::desktop_dir(), home.root() / "Desktop");
    std::filesystem::create_directories(home.root() / "config");
    // TempHome points XDG_CONFIG_HOME at this folder without creating it. The literal $HOME in the
    // file has to be expanded by the reader, and the second query must read the file anew instead
    // of keeping the first answer.
    std::ofstream(home.root() / "config" / "user-dirs.dirs") << "# xdg\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
    EXPECT_EQ(*platform::desktop_dir(), home.root() / "Schreibtisch");
    EXPECT_EQ(*platform::user_cache_dir(), home.root() / "cache");
}

}  // namespace
}  // namespace lumarko::testing
