// Whether the volume of a missing file is there: mount points below the removable-media
// folders, the nearest mounted ancestor elsewhere.
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "analysis_cleanup/analysis_cleanup.h"

namespace lumarko {
namespace {

TEST(SourceVolumeReachable, RemovableFoldersNeedTheirDriveMounted) {
    const std::string user = ::getpwuid(::geteuid())->pw_name;
    struct Case {
        std::string path;
        bool reachable;
    };
    const Case cases[] = {
        {"/tmp/gone/v.mp4", true},                               // the root file system is there
        {"/dev/shm/lumarko-gone/v.mp4", true},                   // nearest mount: /dev/shm
        {"/mnt/lumarko-no-drive/v.mp4", false},                  // no mount point below /mnt
        {"/media/" + user + "/Stick/v.mp4", false},
        {"/run/media/" + user + "/Stick/v.mp4", false},
        {"/media/" + user + "/../" + user + "/Stick/v.mp4", false},  // the same, written otherwise
        {"relative/v.mp4", false},
        {"D:/Fotos/v.mp4", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(source_volume_reachable(c.path), c.reachable);
    }
}

}  // namespace
}  // namespace lumarko
