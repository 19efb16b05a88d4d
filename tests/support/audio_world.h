// A catalogue in a home of its own with audio files made by FFmpeg, and readers of what a cut
// wrote (duration, codec, FLAC sample count, mode).
#pragma once

#include <sys/stat.h>

#include <fstream>

#include "support/catalogue_world.h"

namespace lumarko::testing {

// Gives tests of audio cuts a catalogue of generated songs and reads the resulting files back from
// outside the program. AudioWorld adds a music folder to CatalogueWorld: song has FFmpeg write a
// file there, catalogued sends it through the importer and returns its row id, and events picks
// named events out of the harness's output lines. The free functions look at files on disk,
// through ffprobe run by shell_output, through the FLAC header's bytes or through stat.
inline std::string shell_output(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[512];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

inline double probed_duration(const std::filesystem::path& file) {
    auto text = shell_output("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 '" + file.string() + "'");
    // Empty output means ffprobe reported no duration; std::stod would throw on it, so -1 stands
    // for that case.
    return text.empty() ? -1 : std::stod(text);
}

inline std::string probed_codec(const std::filesystem::path& file) {
    return shell_output("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of default=nw=1:nk=1 '" +
                        file.string() + "'");
}

// Total samples and sample rate from a FLAC file's STREAMINFO block.
inline double flac_streaminfo_seconds(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    unsigned char b[42] = {};
    in.read(reinterpret_cast<char*>(b), sizeof b);
    // A missing or short file leaves the rest of b zero, so an empty one fails here and gives -1.
    if (std::string(reinterpret_cast<char*>(b), 4) != "fLaC") return -1;
    const unsigned char* si = b + 8;  // after the block header
    // The rate is 20 bits across three bytes: 0A C4 and a high nibble of 4 give 40960 + 3136 + 4 =
    // 44100.
    const std::uint32_t rate = (si[10] << 12) | (si[11] << 4) | (si[12] >> 4);
    // The sample count has 36 bits. The top four are widened before the shift, because shifting a
    // 32-bit int by 32 is undefined.
    const std::uint64_t samples = (static_cast<std::uint64_t>(si[13] & 0x0F) << 32) | (std::uint64_t(si[14]) << 24) |
                                  (std::uint64_t(si[15]) << 16) | (std::uint64_t(si[16]) << 8) | si[17];
    return rate ? static_cast<double>(samples) / rate : -1;
}

inline mode_t file_mode(const std::filesystem::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    // Drops the file type and keeps the permission bits: 0100644 becomes 0644.
    return st.st_mode & 07777;
}

// Names in a folder that start with the prefix.
inline std::vector<std::string> names_starting(const std::filesystem::path& folder, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().starts_with(prefix)) names.push_back(e.path().filename().string());
    // A directory iterator promises no order, so sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
}

struct AudioWorld : CatalogueWorld {
    std::filesystem::path music = home / "music";
    AudioWorld() {
        // The umask below holds for the whole process; with 022 a file created with 0666 ends up
        // as 0644.
        std::filesystem::create_directories(music);
        ::umask(022);
    }

    // A sine of `seconds` in the file's format, catalogued by the real import.
    std::int64_t song(const std::string& name, double seconds = 10, const std::string& codec = "") {
        const auto file = music / name;
        EXPECT_TRUE(make_with_ffmpeg("-f lavfi -i sine=frequency=440:duration=" + std::to_string(seconds) + " " + codec +
                                     " '" + file.string() + "'"))
            << name;
        return catalogued(file);
    }
    std::int64_t catalogued(const std::filesystem::path& file) {
        auto c = db();
        auto root = ensure_root_for_file(c, file.string());
        EXPECT_TRUE(root) << (root ? "" : root.error());
        auto outcome = import_file(c, CatalogPaths{state().catalog_path, state().catalog_caches_dir, state().backups_dir},
                                   *root, file.string());
        EXPECT_NE(outcome.kind, ImportOutcome::Kind::failed) << outcome.error;
        return *c.query_int("SELECT id FROM assets WHERE path=?1", sql_params(file.string()));
    }
    std::vector<nlohmann::json> events(const std::string& name) {
        std::vector<nlohmann::json> found;
        for (const auto& line : h.lines()) {
            // Parsing without exceptions turns a line that isn't JSON into a discarded value,
            // which is_object then skips.
            auto v = nlohmann::json::parse(line, nullptr, false);
            if (v.is_object() && v.value("event", "") == name) found.push_back(v["payload"]);
        }
        return found;
    }
};

}  // namespace lumarko::testing
