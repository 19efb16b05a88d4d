// A catalogue in a home of its own with a music folder, FFmpeg and FFprobe behind wrappers that
// log every call, and readers of what a conversion wrote.
#pragma once

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "media_tools/media_tools.h"
#include "support/catalogue_world.h"

namespace lumarko::testing {

struct ConversionWorld : CatalogueWorld {
    std::filesystem::path music = home / "music";
    std::filesystem::path tools = home / "tools";
    std::filesystem::path log = home / "tools.log";

    ConversionWorld() {
        std::filesystem::create_directories(music);
        std::filesystem::create_directories(tools);
        for (const char* tool : {"ffmpeg", "ffprobe"}) {
            const auto script = tools / tool;
            std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"" << tool << " $*\" >> '" << log.string()
                                  << "'\nexec /usr/bin/" << tool << " \"$@\"\n";
            std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        }
        const auto settings = home / "media-tools.json";
        std::ofstream(settings) << nlohmann::json{{"directory", tools.string()}}.dump();
        load_media_tools_config(settings);
    }
    ~ConversionWorld() { load_media_tools_config("/nonexistent"); }

    // FFmpeg behind a wrapper that also leaves `mark` when a run whose arguments hold `needle`
    // ends on its own: a cancel must end that run first.
    void mark_finished_runs(const std::filesystem::path& mark, const std::string& needle) {
        std::ofstream(tools / "ffmpeg") << "#!/bin/sh\nprintf '%s\\n' \"ffmpeg $*\" >> '" << log.string()
                                        << "'\n/usr/bin/ffmpeg \"$@\" || exit\ncase \"$*\" in *" << needle
                                        << "*) touch '" << mark.string() << "';; esac\n";
    }

    // The logged calls of one tool, one line each with its arguments.
    std::vector<std::string> calls(const std::string& tool) {
        std::vector<std::string> out;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            if (line.starts_with(tool + " ")) out.push_back(line);
        return out;
    }

    // The last logged call of the tool that contains `needle`.
    std::string call_with(const std::string& tool, const std::string& needle) {
        std::string found;
        for (const auto& line : calls(tool))
            if (line.find(needle) != std::string::npos) found = line;
        return found;
    }

    std::int64_t catalogued(const std::filesystem::path& file) {
        static int n = 0;
        return add(file, "00000000-0000-4000-8000-" + std::to_string(200000000000 + ++n));
    }

    std::vector<std::string> names_in(const std::filesystem::path& folder) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// FFprobe's streams of a file: codec name, type and whether it is an attached picture.
inline nlohmann::json probe_streams(const std::filesystem::path& file) {
    std::string cmd = "/usr/bin/ffprobe -v error -show_entries "
                      "stream=codec_name,codec_type,sample_rate,channels:stream_disposition=attached_pic -of json '" +
                      file.string() + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
    auto doc = nlohmann::json::parse(out, nullptr, false);
    return doc.is_object() && doc.contains("streams") ? doc["streams"] : nlohmann::json::array();
}

inline struct stat stat_of(const std::filesystem::path& file) {
    struct stat st {};
    ::stat(file.c_str(), &st);
    return st;
}

// What a shell command printed on its standard output.
inline std::string output_of(const std::string& cmd) {
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[256];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
    return out;
}

// The decoded picture's checksum: of the file's first frame, or of frame `n` of the file.
inline std::string frame_md5(const std::filesystem::path& file, std::optional<int> n = std::nullopt) {
    const std::string select = n ? " -vf 'select=eq(n\\," + std::to_string(*n) + ")'" : "";
    return output_of("/usr/bin/ffmpeg -v error -i '" + file.string() + "' -map 0:V:0" + select + " -frames:v 1 -f md5 - 2>&1");
}

// The number of pictures in the file's first video stream.
inline int video_frames(const std::filesystem::path& file) {
    return std::atoi(output_of("/usr/bin/ffprobe -v error -select_streams V:0 -count_packets -show_entries "
                               "stream=nb_read_packets -of csv=p=0 '" + file.string() + "'").c_str());
}

}  // namespace lumarko::testing
