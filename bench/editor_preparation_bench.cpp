// Preparing one 60 s 1080p H.264/AAC video (facts, waveform, fifteen frames, cut points) beside
// a shell script that runs the same tool work one step after another, with the ratio. Both run
// their children at idle priority, as the preparation always does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/job_context.h"
#include "catalogue/catalogue.h"
#include "sql/sqlite.h"
#include "editor_prep/editor_prep.h"
#include "media_tools/media_tools.h"
#include "platform/process.h"
#include "summary_reporter.h"

namespace {

namespace fs = std::filesystem;
using namespace lumarko;

// Drops the events of the preparation; the benchmark learns the outcome from the status call
// instead.
class QuietContext : public JobContext {
public:
    void emit(std::string_view, std::string_view) override {}
    void emit_to(std::string_view, std::string_view, std::string_view) override {}
};

// asset stays 0 when the catalogue or its row could not be made, and the benchmark takes that as
// its sign to skip.
struct Fixture {
    fs::path dir, video, catalog, ffmpeg, ffprobe;
    std::int64_t asset = 0;
    std::string script;
};

// Starts a program directly, without a shell, so the arguments need no quoting. Output is thrown
// away, and both a failed start and an exit code other than 0 come back as false.
bool run(const fs::path& program, std::vector<std::string> args, bool idle = false) {
    platform::ProcessCommand command;
    command.program = program;
    command.args = std::move(args);
    command.stdout_mode = platform::Stdio::null;
    command.stderr_mode = platform::Stdio::null;
    command.idle_priority = idle;
    auto child = platform::Child::spawn(command);
    if (!child) return false;
    auto code = child->wait();
    return code && *code == 0;
}

// For the paths in the shell script; works for paths that hold no single quote themselves.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

const Fixture& fixture() {
    static Fixture f = [] {
        Fixture x;
        x.dir = fs::temp_directory_path() / "lumarko-preparation-bench";
        fs::create_directories(x.dir);
        x.video = x.dir / "minute-1080p.mp4";
        x.catalog = x.dir / "catalog.sqlite3";
        // A tool that is not found leaves an empty path here instead of stopping the set-up.
        x.ffmpeg = ffmpeg_tool_command("ffmpeg").value_or(platform::ProcessCommand{}).program;
        x.ffprobe = ffmpeg_tool_command("ffprobe").value_or(platform::ProcessCommand{}).program;
        // The folder is kept between runs of the program, so the video is encoded once and used
        // again. With -g 50 at 25 frames a second a key frame comes at least each two seconds.
        if (!fs::exists(x.video))
            run(x.ffmpeg, {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                           "testsrc2=size=1920x1080:rate=25:duration=60", "-f", "lavfi", "-i", "sine=d=60", "-c:v",
                           "libx264", "-preset", "ultrafast", "-g", "50", "-pix_fmt", "yuv420p", "-c:a", "aac",
                           "-shortest", x.video.string()});
        std::error_code ec;
        // Unlike the video, the catalogue is made anew, so it holds exactly one asset and no state
        // from an earlier run.
        fs::remove(x.catalog, ec);
        if (open_and_migrate_catalog(x.catalog)) {
            auto db = open_catalog_connection(x.catalog);
            if (db && db->execute("INSERT INTO assets (path, filename, extension, file_size, modified_at, imported_at) "
                                  "VALUES (?1, 'minute-1080p.mp4', 'mp4', 1, 0, 0)",
                                  sql_params(x.video.string())))
                x.asset = db->last_insert_rowid();
        }
        std::string s = fmt::format(
            "{} -v error -show_entries 'stream=codec_type,width,height,avg_frame_rate,start_time,duration,"
            "color_transfer,codec_tag_string:stream_disposition=attached_pic:stream_tags=timecode:format=duration:"
            "format_tags=timecode' -of json {} >/dev/null\n",
            quoted(x.ffprobe), quoted(x.video));
        // Decodes the whole sound track to 16-bit mono at 8000 Hz: 60 s * 8000 * 2 bytes = 960,000
        // bytes go through the pipe.
        s += fmt::format("{} -v error -nostdin -threads 1 -filter_threads 1 -i {} -map 0:a:0 -vn -ac 1 -ar 8000 "
                         "-f s16le pipe:1 >/dev/null\n",
                         quoted(x.ffmpeg), quoted(x.video));
        // One FFmpeg process per frame, each at the middle of its fifteenth of the minute: i = 0
        // gives 2 s, i = 1 gives 6 s and i = 14 gives 58 s. With -ss before -i FFmpeg seeks in the
        // input instead of decoding everything up to that time.
        for (int i = 0; i < 15; ++i)
            s += fmt::format("{} -v error -nostdin -threads 1 -ss {} -i {} -map 0:V:0 -an -frames:v 1 -vf "
                             "scale=192:108:force_original_aspect_ratio=decrease -fps_mode passthrough -threads 1 "
                             "-f image2pipe -c:v mjpeg -pix_fmt yuvj420p pipe:1 >/dev/null\n",
                             quoted(x.ffmpeg), seconds_argument((i + 0.5) * 60 / 15, 6), quoted(x.video));
        // Lists the time and flags of each video packet; key frames are told apart by their flag,
        // so no picture has to be decoded.
        s += fmt::format("{} -v error -select_streams V:0 -show_packets -show_entries packet=pts_time,flags "
                         "-of csv=p=0 {} >/dev/null\n",
                         quoted(x.ffprobe), quoted(x.video));
        x.script = s;
        return x;
    }();
    return f;
}

void BM_lumarko_prepare_video(benchmark::State& state) {
    const auto& f = fixture();
    if (!f.asset) return state.SkipWithError("no catalogue");
    QuietContext context;
    int round = 0;
    for (auto _ : state) {
        // Each round writes into its own folder, so no round finds the packages of the one before.
        // Since the parent folder outlives the program, a folder of the same number may be left
        // from an earlier start and is removed first.
        const fs::path root = f.dir / fmt::format("editor-data-{}", ++round);
        std::error_code ec;
        fs::remove_all(root, ec);
        // A new modification time keeps the process-wide caches from answering.
        fs::last_write_time(f.video, fs::file_time_type::clock::now() - std::chrono::hours(1) + std::chrono::seconds(round),
                            ec);
        std::vector<std::int64_t> ids{f.asset};
        // Queueing does not wait for the work, so the measured time is complete only after
        // wait_for_preparation_end. Ten minutes is the limit for a run that hangs.
        auto queued = queue_editor_preparation(context, f.catalog, root, ids, f.dir / "server-settings.json");
        if (!queued) return state.SkipWithError(queued.error().c_str());
        if (!wait_for_preparation_end(context, std::chrono::minutes(10))) return state.SkipWithError("run did not end");
        // A run can come to its end and still have failed, and its short time must not count as a
        // result.
        auto status = editor_preparation_status(context);
        if (status.failed) return state.SkipWithError(status.error.value_or("failed").c_str());
    }
}

// With -e the shell stops at the first failing command, so a broken step shows as an error and not
// as a shorter time. The children inherit the idle priority given to the shell.
void BM_shell_script_same_tools(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state)
        if (!run("/bin/sh", {"-e", "-c", f.script}, true)) return state.SkipWithError("script failed");
}

// The iteration count and UseRealTime become part of the benchmark's name. main looks the times up
// as "/iterations:3/real_time", so a change here has to be made there too.
BENCHMARK(BM_lumarko_prepare_video)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_shell_script_same_tools)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    return bench::run_benchmarks(argc, argv, [](const bench::Times& t) {
        // The ratio is printed only if ratio_of gives one, so a run without both results ends
        // without this line.
        if (auto q = bench::ratio_of(t, "BM_lumarko_prepare_video/iterations:3/real_time",
                                     "BM_shell_script_same_tools/iterations:3/real_time"))
            std::printf("\nPeer: /bin/sh running the same FFprobe and FFmpeg steps one after another.\n"
                        "Ratio lumarko / shell for preparing 60 s 1080p H.264/AAC: %.2f  (target <= 1.20) %s\n", *q,
                        bench::verdict(*q, 1.2));
    });
}
