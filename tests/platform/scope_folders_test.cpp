// The run-time folders of the file scope: kept once each, only absolute, without NUL and no system
// folder, replaced whole or one by one, and counted by the next check.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/asset_scope.h"

namespace {

using namespace lumarko::platform;
using lumarko::PathKey;
namespace fs = std::filesystem;

TEST(ScopeFolders, TheListTakesAbsoluteFoldersOnceAndTheNextCheckSeesIt) {
    set_scope_folders({});
    allow_scope_folder(PathKey("/srv/fotos"));
    allow_scope_folder(PathKey("/srv/fotos"));
    allow_scope_folder(PathKey("relativ"));
    allow_scope_folder(PathKey(std::string_view("/srv/a\0b", 8)));
    EXPECT_EQ(scope_folders(), std::vector<fs::path>{"/srv/fotos"});
    auto roots = current_scope_roots();
    EXPECT_TRUE(in_asset_scope("/srv/fotos/2024/bild.jpg", roots));
    EXPECT_FALSE(in_asset_scope("/srv/fotos2/bild.jpg", roots));

    forget_scope_folder(PathKey("/srv/fotos"));
    EXPECT_FALSE(in_asset_scope("/srv/fotos/2024/bild.jpg", current_scope_roots()));

    const std::vector<std::string> stored{"/data", "..", "/var/platte", "/data", "/", "/run/media/u/Platte"};
    set_scope_folders(stored);
    EXPECT_EQ(scope_folders(), (std::vector<fs::path>{"/data", "/run/media/u/Platte"}));
    set_scope_folders({});
    EXPECT_TRUE(scope_folders().empty());
}

// "/" and the system's folders never hold a source root, the drives below /run/media do.
TEST(ScopeFolders, SystemFoldersAreNoSourceFolders) {
    struct Case {
        const char* folder;
        bool system;
    } cases[] = {
        {"/", true},           {"//", true},          {"/etc", true},          {"/etc/", true},
        {"/usr/share/x", true}, {"/proc/self", true}, {"/root", true},         {"/run/user/0", true},
        {"/run/media", true},  {"/var/lib/x", true},  {"/lib64", true},        {"/data/../etc", true},
        {"relativ", true},     {"/run/media/u/Platte", false}, {"/srv/fotos", false}, {"/home/u/Bilder", false},
        {"/etcetera", false},  {"/tmp/x", false},     {"/mnt/nas", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_system_folder(c.folder), c.system) << c.folder;
        set_scope_folders({});
        allow_scope_folder(PathKey(c.folder));
        EXPECT_EQ(scope_folders().empty(), c.system) << c.folder;
    }
    set_scope_folders({});
}

}  // namespace
