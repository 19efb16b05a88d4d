// Pieces of the file-server tests (catalogue steps, analyses): fetched packages built in code and a job context
// that keeps the events it is sent.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/job_context.h"
#include "base/records/server_settings_records.h"
#include "base/text.h"
#include "support/editor_data_fixtures.h"

namespace lumarko::testing {

// Lets tests play the file server without a network. The context turns emitted events into owned
// pairs under one mutex, so a job thread can write while the test thread takes a copy. The package
// builder combines a file's stat data, a fixed probe result, an optional EXIF block and a preview
// into the JSON of a ready job, with file contents in base64. The worker runner instead sends a
// request through the real Python script and hands back its answer or its error as std::expected.
class RecordingContext : public JobContext {
public:
    void emit(std::string_view event, std::string_view payload) override {
        std::lock_guard g(m_);
        events_.emplace_back(std::string(event), std::string(payload));
    }
    void emit_to(std::string_view, std::string_view event, std::string_view payload) override { emit(event, payload); }
    std::vector<std::pair<std::string, std::string>> events() {
        std::lock_guard g(m_);
        return events_;
    }

private:
    std::mutex m_;
    std::vector<std::pair<std::string, std::string>> events_;
};

// A little-endian TIFF block with one IFD0 entry: Orientation (SHORT) = `orientation`.
inline std::string exif_block(int orientation) {
    // The explicit length keeps the zero bytes; a string built from the bare literal would end at
    // the first one.
    std::string b("II*\0\x08\0\0\0", 8);
    b += std::string("\x01\0", 2);
    b += std::string("\x12\x01\x03\0\x01\0\0\0", 8);
    b += static_cast<char>(orientation);
    // Three zeros complete the four-byte value field after the orientation byte, and four more say
    // that no further IFD follows.
    b += std::string("\0\0\0\0\0\0\0", 7);
    return b;
}

inline nlohmann::json identity_of(const std::filesystem::path& file) {
    struct stat st {};
    ::stat(file.c_str(), &st);
    // The nanosecond time is whole seconds times 1,000,000,000, so fractions of a second are
    // dropped, and the sample is the same for any file.
    return {{"source", "/srv" + file.string()},
            {"size", static_cast<std::uint64_t>(st.st_size)},
            {"mtimeNs", static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000u},
            {"mtimeSec", static_cast<std::uint64_t>(st.st_mtim.tv_sec)},
            {"sample", std::string(64, 'a')}};
}

inline const std::string kJobKey = std::string(64, 'k');

// The fetch answer of a finished catalogue job for the file.
inline nlohmann::json catalogue_package(const std::filesystem::path& file, bool image, bool no_cover,
                                        int preview_w = 320, int preview_h = 180) {
    nlohmann::json probe = {{"streams", {{{"codec_type", "video"}, {"width", 640}, {"height", 360}}}},
                            {"format", {{"duration", "2.0"}}}};
    nlohmann::json files = {{"probe.json", encode_base64(probe.dump())},
                            {"catalogue.json", encode_base64(nlohmann::json({{"image", image}, {"noCover", no_cover}}).dump())},
                            {"exif.bin", encode_base64(image ? exif_block(6) : std::string())}};
    // Without a cover the key is absent, not empty, in step with the noCover flag above.
    if (!no_cover) files["preview.jpg"] = encode_base64(jpeg_bytes(preview_w, preview_h));
    return {{"job",
             {{"key", kJobKey},
              {"identity", identity_of(file)},
              {"format", "lk-catalogue-1"},
              {"state", "ready"},
              {"stage", "Für Katalogisierung vorbereitet"},
              {"percent", 100},
              {"created", 1.5},
              {"error", nullptr}}},
            {"files", files}};
}

namespace fs = std::filesystem;

// The worker script of the source tree.
inline fs::path worker_script_path() {
    const char* support = std::getenv("LUMARKO_TEST_SUPPORT");
    // canonical() follows the "support" link first; only then do the two parent steps climb from
    // tests/support to the source root instead of out of the build folder.
    return fs::canonical(support ? fs::path(support) : fs::read_symlink("/proc/self/exe").parent_path() / "support")
               .parent_path()
               .parent_path() /
           "worker/remote_worker.py";
}

// The real worker script on this machine in place of an ssh connection.
inline std::expected<nlohmann::json, std::string> local_worker(const remote::Server& s, const nlohmann::json& req,
                                                        const fs::path& scratch) {
    nlohmann::json full = req;
    full["root"] = s.analysisRoot;
    const fs::path input = scratch / "request.json";
    // popen opens one direction only, here the script's output, so the request reaches its input
    // through a file.
    write_file(input, full.dump());
    const fs::path script = worker_script_path();
    FILE* pipe = ::popen(("/usr/bin/python3 '" + script.string() + "' < '" + input.string() + "'").c_str(), "r");
    if (!pipe) return std::unexpected("popen");
    std::string out;
    char buf[65536];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    ::pclose(pipe);
    auto answer = nlohmann::json::parse(out, nullptr, false);
    // dump() keeps the JSON quotes: an error "full" becomes Dateiserver: "full".
    if (answer.contains("error")) return std::unexpected("Dateiserver: " + answer["error"].dump());
    return answer["ok"];
}

}  // namespace lumarko::testing
