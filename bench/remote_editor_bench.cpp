// Worker requests against the loopback sshd of the tests, in alternating rounds with their
// peers: a "check" request against `ssh … /usr/bin/python3 -c pass`, and the publish of a 15 MB
// editor package against piping the same Base64 bytes into `ssh … cat >/dev/null`.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <vips/vips8>

#include "bench_tools.h"
#include "base/json/json.h"
#include "base/text.h"
#include "editor_data/editor_data.h"
#include "remote_editor/remote_editor.h"
#include "remote_video_export/remote_video_export.h"
#include "support/sshd_fixture.h"
#include "video_edit/video_edit.h"

namespace {

using namespace lumarko;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double since_ms(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// ssh with the same options as ours, running `remote` instead of "/bin/sh -s".
platform::ProcessCommand peer_command(const remote::Server& server, const std::string& remote) {
    // Relies on ssh_command putting the remote command last in its arguments.
    platform::ProcessCommand cmd = ssh_command(server.host, server.user, server.port);
    cmd.args.back() = remote;
    return cmd;
}

// Aborts when the command fails, so that a refused login can't pass for a fast sample.
double peer_pass_ms(const remote::Server& server) {
    platform::ProcessCommand cmd = peer_command(server, "/usr/bin/python3 -c pass");
    auto t0 = Clock::now();
    if (!bench::run(cmd.program, cmd.args)) std::abort();
    return since_ms(t0);
}

// The bytes travel as the standard input of the remote cat, through the same run_ssh_script that
// carries the here-document below.
double peer_cat_ms(const remote::Server& server, const std::string& bytes) {
    platform::ProcessCommand cmd = peer_command(server, "cat >/dev/null");
    auto t0 = Clock::now();
    if (!run_ssh_script(cmd, bytes, std::chrono::seconds(120), 1000)) std::abort();
    return since_ms(t0);
}

// A complete local package of `video` of about 15 MB: real facts, noisy 192×108 frames, a
// waveform and 1.9 million cut points.
void write_package(const fs::path& root, const fs::path& video) {
    // The entry ties the package folder to this root and video; main asks for the same key later
    // to find the folder again.
    auto entry = editor_data_key(root, video).value();
    auto info = probe_video_edit_info(video, nullptr).value();
    (void)write_editor_data_file(entry, "video-info.json", to_compact_json(info).value());
    // The duration decides how many frames there are and what they are called. Noise compresses
    // badly as JPEG, which gives the frames their weight; flat pictures would shrink to almost
    // nothing.
    for (const std::string& name : editor_frame_names(info.duration)) {
        vips::VImage noise = vips::VImage::gaussnoise(192, 108, vips::VImage::option()->set("sigma", 80.0))
                                 .cast(VIPS_FORMAT_UCHAR)
                                 .bandjoin({vips::VImage::gaussnoise(192, 108).cast(VIPS_FORMAT_UCHAR),
                                            vips::VImage::gaussnoise(192, 108).cast(VIPS_FORMAT_UCHAR)});
        // The caller owns the returned blob and has to release it.
        VipsBlob* blob = noise.jpegsave_buffer(vips::VImage::option()->set("Q", 95));
        std::size_t len = 0;
        const void* data = vips_blob_get(blob, &len);
        (void)write_editor_data_file(entry, name, std::string(static_cast<const char*>(data), len));
        // A VipsBlob is a VipsArea underneath, and releasing it frees the JPEG bytes. They have
        // been copied into a std::string by now, so this must stay after the write.
        vips_area_unref(reinterpret_cast<VipsArea*>(blob));
    }
    WaveformResult waveform{info.duration, std::vector<float>(kWaveformPeakCount, 0.5f)};
    (void)write_waveform(entry, waveform);
    std::vector<double> cuts(1'900'000);
    // Dividing by size - 1 puts the first point at 0 and the last at the full duration. For a clip
    // of 4 s the points lie about 2.1 µs apart.
    for (std::size_t i = 0; i < cuts.size(); ++i) cuts[i] = info.duration * double(i) / double(cuts.size() - 1);
    (void)write_cutpoints(entry, cuts);
    // The results of the writes above are dropped; this load is what shows whether they gave a
    // complete package. If not, the files with their sizes and the validator's message are printed
    // before the abort.
    if (!load_prepared_package(entry.folder, true)) {
        std::fprintf(stderr, "package incomplete:");
        for (const auto& e : fs::directory_iterator(entry.folder))
            std::fprintf(stderr, " %s:%zu", e.path().filename().c_str(), std::size_t(e.file_size()));
        std::fprintf(stderr, "\n");
        EditorPackageFiles all;
        // Gathers the folder's files by name for the validator, leaving out source.json.
        for (const auto& e : fs::directory_iterator(entry.folder))
            if (e.path().filename() != "source.json")
                all[e.path().filename().string()] = read_capped_file(entry.folder, e.path().filename().string(), 20000000).value();
        auto v = validate_editor_package(true, all);
        std::fprintf(stderr, "%s\n", v ? "valid" : v.error().c_str());
        std::abort();
    }
}

}  // namespace

int main() {
    // libvips has to be started before write_package makes its first image; a non-zero result
    // means that it failed.
    if (VIPS_INIT("remote_editor_bench")) return 1;
    ::setenv("LUMARKO_TEST_SUPPORT", LUMARKO_SUPPORT_DIR, 0);
    auto* sshd = new testing::SshdFixture();
    const fs::path dir = sshd->dir();
    fs::create_directories(dir / "Medien");
    remote::Server server;
    server.id = "nas";
    server.name = "NAS";
    server.enabled = true;
    server.host = testing::SshdFixture::host();
    server.port = sshd->port();
    server.user = testing::SshdFixture::user();
    server.analysisEnabled = true;
    server.analysisRoot = (dir / "analysen").string();
    // The server is this machine, so the folder has the same path on both sides and the video's
    // local path can go into a request unchanged.
    server.mappings = {{dir / "Medien", dir / "Medien"}};
    const int rounds = std::getenv("LUMARKO_BENCH_ROUNDS") ? std::atoi(std::getenv("LUMARKO_BENCH_ROUNDS")) : 9;

    std::vector<double> ours, peer;
    (void)file_server_request(server, nlohmann::json{{"action", "check"}});
    // The request just above is not counted, which keeps the cost of a first contact out of the
    // samples. Alternating the two sides lets a change in the machine's load touch both.
    for (int i = 0; i < rounds; ++i) {
        peer.push_back(peer_pass_ms(server));
        auto t0 = Clock::now();
        if (!file_server_request(server, nlohmann::json{{"action", "check"}})) std::abort();
        ours.push_back(since_ms(t0));
    }
    double o = bench::median(ours), p = bench::median(peer);
    std::printf("check request: ours %.1f ms, peer ssh … /usr/bin/python3 -c pass %.1f ms, ratio %.2f "
                "(target ≤ 1.5), medians of %d alternating rounds\n", o, p, o / p, rounds);

    const fs::path video = dir / "Medien" / "v.mp4";
    // A small clip will do: the publish request carries its path, its identity and the package
    // files, but not the video itself.
    const std::string make = "/usr/bin/ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25:duration=4 "
                             "-c:v libx264 -pix_fmt yuv420p '" + video.string() + "'";
    if (std::system(make.c_str()) != 0) return 1;
    const fs::path root = dir / "editor-data";
    write_package(root, video);
    auto entry = editor_data_key(root, video).value();
    auto files = load_prepared_package(entry.folder, true).value();
    // Counts the raw bytes, before Base64 makes them a third larger.
    std::size_t package_bytes = 0;
    nlohmann::json encoded = nlohmann::json::object();
    for (const auto& [name, bytes] : files) {
        package_bytes += bytes.size();
        encoded[name] = encode_base64(bytes);
    }
    // Taken once the clip is fully written, since the request states it as the identity to expect.
    auto identity = local_file_identity(video).value();
    nlohmann::json publish{{"action", "publish"}, {"source", video.string()}, {"expected", identity},
                           {"files", encoded}, {"root", server.analysisRoot}};
    // The three steps of building a request are timed one by one, a single run each, and are not
    // part of the medians.
    auto t_build = Clock::now();
    const std::string compact = publish.dump();
    const double dump_ms = since_ms(t_build);
    t_build = Clock::now();
    // The package files are already Base64 inside the JSON, and here the whole JSON is encoded
    // again: 15 MB become 20 MB, then nearly 27 MB. The peer sends these same bytes, so both sides
    // carry a load of like size.
    const std::string peer_bytes = encode_base64(compact);
    const double base64_ms = since_ms(t_build);
    t_build = Clock::now();
    const std::string bootstrap = worker_request_bootstrap(peer_bytes);
    const double bootstrap_ms = since_ms(t_build);
    // Where the time goes on the server: the same here-document read by the shell into cat.
    const std::string heredoc_only = "cat >/dev/null" + bootstrap.substr(bootstrap.find(" <<'LK_ANALYSIS_REQUEST'\n"));
    std::vector<double> shell;
    // The medians of the check request are already in o and p, so the vectors can be used again.
    ours.clear();
    peer.clear();
    for (int i = 0; i < rounds; ++i) {
        // Empties the store, so that no round finds the package that the round before published.
        fs::remove_all(server.analysisRoot);
        peer.push_back(peer_cat_ms(server, peer_bytes));
        {
            const auto t = Clock::now();
            // Here the remote command of ssh_command stays as it is, and the here-document reaches
            // that shell as its input.
            if (!run_ssh_script(ssh_command(server.host, server.user, server.port), heredoc_only, std::chrono::seconds(120), 1000))
                std::abort();
            shell.push_back(since_ms(t));
        }
        auto t0 = Clock::now();
        auto r = file_server_request(server, publish);
        // Taken before the answer is looked at, so that checking it costs nothing in the sample.
        ours.push_back(since_ms(t0));
        // A request that went through isn't enough: the worker must also report the state "ready",
        // or the time would stand for an unfinished publish.
        if (!r || (*r)["state"] != "ready") {
            std::fprintf(stderr, "publish: %s\n", r ? r->dump().c_str() : r.error().c_str());
            return 1;
        }
    }
    // Where the time goes: the same request given to the worker here, without ssh.
    {
        const fs::path request = dir / "publish.json", script = dir / "worker.py";
        // Both streams are temporaries that close at the end of their statements, so the files are
        // complete before Python opens them.
        std::ofstream(request, std::ios::binary) << publish.dump();
        std::ofstream(script, std::ios::binary) << remote_worker_script();
        // The last round left its package in the store; without this the worker would not start
        // from the same state as in the rounds.
        fs::remove_all(server.analysisRoot);
        // The time includes starting Python but not writing the two files.
        auto t0 = Clock::now();
        const std::string line = "/usr/bin/python3 '" + script.string() + "' <'" + request.string() + "' >/dev/null";
        if (std::system(line.c_str()) != 0) std::abort();
        std::printf("the worker alone on the same publish request: %.1f ms\n", since_ms(t0));
    }
    std::printf("building the request here: JSON %.1f ms, Base64 %.1f ms, bootstrap %.1f ms\n", dump_ms, base64_ms,
                bootstrap_ms);
    std::printf("the same here-document read by /bin/sh -s into cat over ssh: %.1f ms (median)\n", bench::median(shell));
    o = bench::median(ours), p = bench::median(peer);
    // Sizes are in units of 1,000,000 bytes; the second one is the doubly encoded request.
    std::printf("publish of a %.1f MB package: ours %.1f ms, peer %.1f MB of Base64 into ssh … cat >/dev/null "
                "%.1f ms, ratio %.2f (target ≤ 1.3), medians of %d alternating rounds\n",
                package_bytes / 1e6, o, peer_bytes.size() / 1e6, p, o / p, rounds);
    delete sshd;
    return 0;
}
