// The file-server passes against the loopback sshd of the tests:
//  1. `remote_editor_jobs`' pass over a store of 150 ready jobs whose local packages are complete,
//     against one plain "list" request over ssh, in alternating rounds;
//  2. the server step of importing 64 new files, against the worker's busy time for their jobs
//     (first job's creation to the last job's end, as the job records give them).
// Arguments "jobs" or "import" run only that part.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "analysis_cleanup/analysis_cleanup.h"
#include "base/progress.h"
#include "bench_tools.h"
#include "editor_data/editor_data.h"
#include "support/remote_fixtures.h"
#include "remote_catalogue/remote_catalogue.h"
#include "remote_editor/remote_editor.h"
#include "remote_video_export/remote_video_export.h"
#include "support/sshd_fixture.h"

namespace {

using namespace lumarko;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// The message is built before the call even when the check holds. Callers therefore choose between
// "" and error(), which may be asked only of a failed result.
void check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "bench setup failed: %s\n", what.c_str());
        std::exit(1);
    }
}

// Maps the folder to itself, since the server is this machine and sees the same paths. The two
// flags decide whether the store serves analyses or the catalogue.
remote::Server nas_entry(const testing::SshdFixture& sshd, const fs::path& folder, const fs::path& store,
                         bool analyses, bool catalogue) {
    remote::Server s;
    s.id = "nas";
    s.name = "NAS";
    s.enabled = true;
    s.host = testing::SshdFixture::host();
    s.port = sshd.port();
    s.user = testing::SshdFixture::user();
    s.mappings = {{folder, folder}};
    s.analysisEnabled = analyses;
    s.catalogueEnabled = catalogue;
    s.analysisRoot = store.string();
    return s;
}

// Sets up a state in which nothing is left to fetch, then times the whole pass and a bare "list"
// request in turn. What the pass takes beyond the request is the cost of matching the listed jobs
// with the local packages.
void job_list_bench(const testing::SshdFixture& sshd, const fs::path& tmp) {
    const fs::path media = tmp / "Medien", root = tmp / "editor-data", settings = tmp / "settings.json";
    fs::create_directories(media);
    const remote::Server nas = nas_entry(sshd, media, tmp / "analysen", true, false);
    remote::Settings doc;
    doc.servers = {nas};
    // sync_server_analyses is given the path of this file, not the settings themselves, so they
    // have to be stored first.
    check(store_server_settings(doc, settings).has_value(), "settings");

    // 150 videos with complete packages here and published on the server (through the worker run
    // on this machine, which is the same store), each with the server-sync file a hand-over leaves.
    const fs::path scratch = tmp / "package";
    testing::write_ten_second_package(scratch);
    // Encoded once and used for all 150 videos: the publish request takes the files as Base64, and
    // the local copy is decoded from the same object.
    nlohmann::json files = nlohmann::json::object();
    for (const auto& f : fs::directory_iterator(scratch))
        files[f.path().filename().string()] = encode_base64(testing::read_file(f.path()));
    for (int i = 0; i < 150; ++i) {
        const fs::path file = media / ("v" + std::to_string(i) + ".mp4");
        // Plain text, not a playable video: the package comes ready from the scratch folder, so
        // nothing here has to decode the file. The number makes the contents differ from file to
        // file.
        testing::write_file(file, "video " + std::to_string(i) + std::string(4096, 'x'));
        auto entry = editor_data_key(root, file);
        check(entry.has_value(), "entry");
        for (const auto& [name, base64] : files.items())
            check(write_editor_data_file(*entry, name, *decode_base64(base64.get<std::string>())).has_value(), "package");
        // Publishing without ssh spares the setup 150 connections.
        auto published = testing::local_worker(
            nas, {{"action", "publish"}, {"source", file.string()}, {"expected", *local_file_identity(file)}, {"files", files}},
            tmp);
        check(published.has_value(), published ? "" : published.error());
        // Holds the key that the worker gave the published job, under a name made from the server
        // and the video's path. It needs the reply, so it can only be written after the publish.
        check(write_editor_data_file(*entry, server_sync_file_name(nas, file.string()), (*published)["key"].get<std::string>())
                  .has_value(),
              "server-sync file");
    }

    std::vector<double> ours, peer, requests;
    double in_requests = 0;
    // Handed to the pass in place of file_server_request: it forwards each request unchanged and
    // adds the time to in_requests, which shows how much of a round was spent waiting for the
    // server.
    const FileServerRequest timed = [&](const remote::Server& s, const nlohmann::json& r) {
        const auto t = Clock::now();
        auto answer = file_server_request(s, r);
        in_requests += ms_since(t);
        return answer;
    };
    testing::RecordingContext context;
    for (int round = 0; round < 7; ++round) {
        // The sum belongs to one round and has to start again from 0.
        in_requests = 0;
        auto t0 = Clock::now();
        auto jobs = sync_server_analyses(context, settings, root, timed);
        ours.push_back(ms_since(t0));
        requests.push_back(in_requests);
        check(jobs.has_value(), jobs ? "" : jobs.error());
        // A job not marked as imported would mean that the pass met a package it didn't take as
        // present, and the figure would no longer stand for a pass with nothing to fetch.
        for (const auto& job : *jobs) check(job.imported, "every listed job is here already");
        t0 = Clock::now();
        auto listed = file_server_request(nas, {{"action", "list"}});
        peer.push_back(ms_since(t0));
        // The worker lists its newest 100 ready jobs.
        check(listed && listed->size() == jobs->size() && jobs->size() == 100, "plain list");
    }
    const double a = bench::median(ours), b = bench::median(peer);
    std::printf("remote_editor_jobs, 150 ready jobs with complete local packages: %.0f ms (median of 7)\n", a);
    std::printf("peer: one plain \"list\" request over ssh:                      %.0f ms (median of 7)\n", b);
    // A median of its own, so it need not come from the same round as the total above.
    std::printf("  of ours, waiting for the server:                             %.0f ms (median of 7)\n",
                bench::median(requests));
    std::printf("ratio: %.2f (target <= 1.3)\n\n", a / b);
}

// Prepares 64 new files a round through the real server step, then reads from the job records how
// long the worker was at it. The ratio shows what sending, waiting and fetching add to the
// worker's own time.
void catalogue_bench(const testing::SshdFixture& sshd, const fs::path& tmp) {
    const fs::path data = tmp / "data";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    const fs::path folder = tmp / "Fotos", store = tmp / "katalog";
    fs::create_directories(data / "de.tovi.lumarko");
    remote::Settings doc;
    doc.servers = {nas_entry(sshd, folder, store, false, true)};
    // The path is asked for after XDG_DATA_HOME has been set to the temporary folder, so the order
    // of these steps matters.
    check(store_server_settings(doc, *get_server_settings_path()).has_value(), "settings");
    fs::create_directories(folder);
    const fs::path photo = tmp / "p.jpg", clip = tmp / "c.mp4";
    // One picture and one clip of 2 s serve as templates for the files of all rounds. The &&
    // carries a failure of the first ffmpeg through to the check.
    check(std::system(("ffmpeg -v error -f lavfi -i testsrc=s=1280x720 -frames:v 1 -y '" + photo.string() +
                       "' && ffmpeg -v error -f lavfi -i testsrc=s=640x360:d=2 -c:v mpeg4 -y '" + clip.string() + "'")
                          .c_str()) == 0,
          "media");

    std::vector<double> ours, busy;
    for (int round = 0; round < 3; ++round) {
        // New files every round: a prepared file is never sent again.
        std::vector<std::string> files;
        for (int i = 0; i < 64; ++i) {
            // Even numbers become photos and odd ones clips, 32 of each: round 0 starts with
            // r0-0.jpg and r0-1.mp4. The round in the name also picks out the job records below.
            const fs::path to = folder / ("r" + std::to_string(round) + "-" + std::to_string(i) + (i % 2 ? ".mp4" : ".jpg"));
            fs::copy_file(i % 2 ? clip : photo, to);
            files.push_back(to.string());
        }
        testing::RecordingContext context;
        ProgressSlot progress(JobKind::import);
        // Stays false throughout; the call needs a flag to watch.
        std::atomic<bool> cancel{false};
        auto t0 = Clock::now();
        auto failures = prepare_remote_catalogue_data(context, data / "de.tovi.lumarko/catalog-caches", files, progress,
                                                      cancel, file_server_request);
        ours.push_back(ms_since(t0));
        // Three outcomes: an empty map is success, a filled one gives the message of its first
        // file, and a failed call gives its own error.
        check(failures && failures->empty(), failures ? (failures->empty() ? "" : failures->begin()->second) : failures.error());
        // The records of this round's jobs: the first creation to the last change.
        double first = 1e300, last = 0;
        // The store still holds the jobs of earlier rounds, so the folder is read in full and
        // filtered by file name.
        for (const auto& job : fs::directory_iterator(store / "catalogue-v1")) {
            std::ifstream in(job.path() / "job.json");
            // With exceptions switched off, a missing or broken record parses to a discarded
            // value, which is_object() then turns away.
            auto record = nlohmann::json::parse(in, nullptr, false);
            // The slash and the hyphen tie the match to the start of a file name: "/r1-" fits
            // r1-5.mp4 but not r2-1.mp4.
            if (!record.is_object() || !record["identity"]["source"].get<std::string>().contains("/r" + std::to_string(round) + "-"))
                continue;
            first = std::min(first, record["created"].get<double>());
            last = std::max(last, record["updated"].get<double>());
        }
        // The records count in seconds, the other figures in milliseconds. Jobs that overlap are
        // counted once, and gaps between jobs are counted too.
        busy.push_back((last - first) * 1000);
    }
    const double a = bench::median(ours), b = bench::median(busy);
    std::printf("server step of importing 64 new files: %.0f ms (median of 3)\n", a);
    std::printf("peer: the worker's busy time for their jobs: %.0f ms (median of 3)\n", b);
    std::printf("ratio: %.2f (target <= 1.25)\n", a / b);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    // An unknown word ends the program before the sshd is started.
    if (!only.empty() && only != "jobs" && only != "import") {
        std::fprintf(stderr, "usage: %s [jobs|import]\n", argv[0]);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is known
    ::setenv("LUMARKO_TEST_SUPPORT", LUMARKO_SUPPORT_DIR, 0);
    testing::SshdFixture sshd;
    testing::TempDir tmp;
    // Each test names the other part, so that without an argument both run. The two parts share
    // the temporary folder but use different subfolders of it.
    if (only != "import") job_list_bench(sshd, tmp.path());
    if (only != "jobs") catalogue_bench(sshd, tmp.path());
    return 0;
}
