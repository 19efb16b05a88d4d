// The one place audio spans are cut: FFmpeg arguments, copy or re-encode, the output format
// from the extension, a temporary file in the temporary folder and a publish that never
// replaces an existing file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "audio_edit/audio_edit.h"
#include "base/failure_text.h"
#include "base/text.h"
#include "base/uuid.h"
#include "media_tools/media_tools.h"
#include "platform/beneath.h"
#include "platform/temp_folder.h"

namespace lumarko {

namespace {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

// Cuts one span out of an audio file and publishes it under a free name. cut_audio_span settles
// the duration, checks the span against it, lets output_format choose extension and codec, and has
// FFmpeg write into a TempCut file. It then tries names, first by an exclusive rename and, if that
// fails for a reason other than a taken name, by copy_into_new_file. The temporary file must be
// complete and dated before that loop, since a rename publishes it as it is.
constexpr std::string_view kBadSpan = "Bitte einen gültigen Bereich innerhalb der Audiodatei wählen";
constexpr std::string_view kNoSourceFolder = "Quellordner fehlt";
constexpr std::string_view kEmptyCut = "Der Audio-Zuschnitt ist leer";
constexpr std::string_view kNoFreeName = "Kein freier Dateiname für den Audio-Zuschnitt";
// Lets an end slightly past the duration through; the length is clamped later. With a duration of
// 10.0 s, an end of 10.03 passes and is cut at 10.0, while 10.06 is refused.
constexpr double kEndTolerance = 0.05;
constexpr unsigned kMaxAttempts = 10000;
constexpr int kSeekDecimals = 6;

std::uint64_t ms_since(steady::time_point from) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - from).count());
}

struct OutputFormat {
    std::string extension;
    std::vector<std::string> codec;
};

// A copy keeps the source's kind of extension. Otherwise the extension decides both members: m4b
// becomes m4a with AAC at 256k, and one not listed, such as wma, becomes 24-bit WAV.
OutputFormat output_format(const fs::path& source, bool reencode) {
    const std::string ext = lowercase_extension(source);
    // A copied FLAC span would keep the whole file's STREAMINFO sample count, so FLAC is always
    // encoded (losslessly).
    if (!reencode && ext != "flac") return {ext, {"-c:a", "copy"}};
    if (ext == "mp3") return {"mp3", {"-c:a", "libmp3lame", "-q:a", "2"}};
    if (ext == "m4a" || ext == "aac" || ext == "m4b") return {"m4a", {"-c:a", "aac", "-b:a", "256k"}};
    if (ext == "ogg") return {"ogg", {"-c:a", "libvorbis", "-q:a", "6"}};
    if (ext == "flac") return {"flac", {"-c:a", "flac"}};
    if (ext == "opus") return {"opus", {"-c:a", "libopus", "-b:a", "192k"}};
    if (ext == "aif" || ext == "aiff" || ext == "aifc") return {"aiff", {"-c:a", "pcm_s24be"}};
    return {"wav", {"-c:a", "pcm_s24le"}};
}

// The cut's own file in the temporary folder, removed unless it was put in place.
class TempCut {
public:
    // path_ stays empty when create failed, so nothing is unlinked then. After the copy fallback
    // kept_ is still false, and the leftover temporary file goes here.
    ~TempCut() {
        if (!path_.empty() && !kept_) ::unlink(path_.c_str());
    }
    // Created exclusively with the mode of an ordinary new file (0666 less the umask), which a
    // renamed result keeps.
    std::expected<void, std::string> create(const std::string& extension) {
        auto private_folder = platform::private_temp_folder();
        if (!private_folder) return std::unexpected(private_folder.error());
        const fs::path& folder = *private_folder;
        for (int attempt = 0;; ++attempt) {
            fs::path candidate = folder / (".audio-schnitt-" + random_name_chars(6) + "." + extension);
            int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                ::close(fd);
                path_ = std::move(candidate);
                return {};
            }
            if (errno != EEXIST || attempt >= 100) return std::unexpected(platform::os_error_text(errno));
        }
    }
    const fs::path& path() const { return path_; }
    void keep() { kept_ = true; }

private:
    fs::path path_;
    bool kept_ = false;
};

enum class Placed { done, taken, failed };

struct PublishStep {
    Placed placed = Placed::failed;
    std::string error;
};

// Every byte of the opened source into the opened destination; the source is closed after.
std::expected<void, int> copy_temp_into_output(int destination, platform::Fd source) {
    char buf[1 << 16];
    for (;;) {
        ssize_t got = ::read(source.get(), buf, sizeof buf);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (got == 0) return {};
        // write may accept fewer bytes than offered, so off advances by what went out until the
        // whole block is through.
        for (ssize_t off = 0; off < got;) {
            ssize_t put = ::write(destination, buf + off, static_cast<std::size_t>(got - off));
            if (put < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(errno);
            }
            off += put;
        }
    }
}

// The copy fallback: an exclusively created candidate gets every byte and is synced; a
// failed copy leaves no candidate behind.
PublishStep copy_into_new_file(const fs::path& temp, const fs::path& candidate, const std::optional<timespec>& file_time) {
    int out = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) {
        if (errno == EEXIST) return {Placed::taken, {}};
        return {Placed::failed,
                fmt::format("Audio-Zuschnitt konnte nicht gespeichert werden: {}", platform::os_error_text(errno))};
    }
    // Takes the error as an argument because close and unlink may overwrite errno before the text
    // is made.
    auto fail = [&](int err) {
        ::close(out);
        ::unlink(candidate.c_str());
        return PublishStep{Placed::failed, platform::os_error_text(err)};
    };
    int in = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail(errno);
    if (auto copied = copy_temp_into_output(out, platform::Fd(in)); !copied) return fail(copied.error());
    // Set after the last write, which would move the modification time again; UTIME_OMIT leaves
    // the access time alone.
    if (file_time) {
        const timespec times[2] = {{0, UTIME_OMIT}, *file_time};
        (void)::futimens(out, times);
    }
    // The temporary file is deleted after a successful copy, so the bytes are forced to disk
    // before done is reported.
    if (::fsync(out) != 0) return fail(errno);
    // Handled apart from fail, which would close the same descriptor a second time.
    if (::close(out) != 0) {
        int err = errno;
        ::unlink(candidate.c_str());
        return {Placed::failed, platform::os_error_text(err)};
    }
    return {Placed::done, {}};
}

}  // namespace

fs::path cut_candidate_path(const fs::path& folder, std::string_view stem, unsigned n, std::string_view extension) {
    return folder / fmt::format("{}_Schnitt_{}.{}", stem, n, extension);
}

std::string cut_output_extension(const fs::path& source, bool reencode) {
    return output_format(source, reencode).extension;
}

// Once temp exists, its destructor cleans up on an early return. The result is the plain path,
// even when the file was placed through source_folder.
std::expected<fs::path, std::string> cut_audio_span(const fs::path& source, double start, double end, bool reencode,
                                                    const std::optional<fs::path>& target,
                                                    std::optional<double> known_duration, ExportTiming& timing,
                                                    CutFileTime file_time, const platform::Fd* source_folder) {
    const auto began = steady::now();
    double duration = 0;
    // NaN, infinity, zero and negative values count as unknown and cost an FFprobe run.
    if (known_duration && std::isfinite(*known_duration) && *known_duration > 0) {
        duration = *known_duration;
    } else {
        auto probed = probe_audio_duration(source.string());
        if (!probed) return std::unexpected(probed.error());
        duration = *probed;
    }
    timing.probe_ms = ms_since(began);

    if (!std::isfinite(start) || !std::isfinite(end) || start < 0 || !(start < end) ||
        end > duration + kEndTolerance)
        return std::unexpected(std::string(kBadSpan));

    const OutputFormat format = output_format(source, reencode);
    const fs::path folder = source.parent_path();
    // A bare file name such as a.mp3 has no parent path and is refused here, before a temporary
    // file is made.
    if (folder.empty()) return std::unexpected(std::string(kNoSourceFolder));

    TempCut temp;
    if (auto made = temp.create(format.extension); !made) return std::unexpected(made.error());

    auto command = ffmpeg_tool_command("ffmpeg");
    if (!command) return std::unexpected(command.error());
    const std::string from = seconds_argument(start, kSeekDecimals);
    // FFmpeg gets a length, not an end: 12.5 to 20 in a 30 s file gives 7.5.
    const std::string length = seconds_argument(std::min(end, duration) - start, kSeekDecimals);
    auto& a = command->args;
    // The temporary file already exists, so without -y FFmpeg would refuse to write to it;
    // -nostdin keeps it from reading the program's input.
    a = {"-v", "error", "-nostdin", "-y"};
    // Copying seeks in the input; re-encoding decodes from the start so the cut is exact.
    using Args = std::initializer_list<std::string>;
    // The flag decides here, not the codec: a FLAC with reencode off is encoded but still seeks in
    // the input.
    if (!reencode) a.insert(a.end(), Args{"-ss", from, "-i", tool_path_argument(source)});
    else a.insert(a.end(), Args{"-i", tool_path_argument(source), "-ss", from});
    a.insert(a.end(), Args{"-t", length, "-map", "0:a:0", "-vn", "-map_metadata", "0"});
    a.insert(a.end(), format.codec.begin(), format.codec.end());
    a.push_back(temp.path().string());

    const auto processing = steady::now();
    // The command is moved away here, so a, which refers to its args, must not be used below this
    // call.
    auto ran = run_with_watchdog<std::size_t>(std::move(*command), std::chrono::seconds(180), nullptr, nullptr,
                                              drain_consumer());
    if (!ran) return std::unexpected(ran.error());
    timing.process_ms = ms_since(processing);

    const auto publishing = steady::now();
    std::error_code ec;
    const auto size = fs::file_size(temp.path(), ec);
    if (ec) return std::unexpected(io_error_text_media(ec));
    if (size == 0) return std::unexpected(std::string(kEmptyCut));

    // A region keeps its source's time before it gets its name; a failure here costs the cut nothing.
    std::optional<timespec> source_time;
    if (struct stat st {}; file_time == CutFileTime::source && ::stat(source.c_str(), &st) == 0) {
        // Remembered for the copy fallback, whose new file does not inherit the time set here; a
        // rename does keep it.
        source_time = st.st_mtim;
        const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
        (void)::utimensat(AT_FDCWD, temp.path().c_str(), times, 0);
    }

    const std::string stem = utf8_lossy(source.stem().string());
    // A target in another folder is used as it stands. Paths are compared as written, so a
    // different spelling of the source's folder counts as another one.
    auto placed_at = [&](const fs::path& candidate) {
        if (!source_folder || !*source_folder || candidate.parent_path() != folder) return candidate;
        return fs::path(platform::folder_through(*source_folder)) / candidate.filename();
    };
    // With target the path is the same in each round, yet each outcome returns in the first one;
    // only numbered names go round again.
    for (unsigned n = 1; n < kMaxAttempts; ++n) {
        const fs::path candidate = target ? *target : cut_candidate_path(folder, stem, n, format.extension);
        // RENAME_NOREPLACE checks and renames in one step, so a file that appears meanwhile is not
        // overwritten.
        if (::renameat2(AT_FDCWD, temp.path().c_str(), AT_FDCWD, placed_at(candidate).c_str(), RENAME_NOREPLACE) == 0) {
            temp.keep();
            timing.publish_method = "exclusive_rename";
            timing.publish_ms = ms_since(publishing);
            return candidate;
        }
        const int err = errno;
        // Provisional on a taken name: a later number whose rename succeeds overwrites it.
        timing.publish_method = "copy_fallback: " + platform::os_error_text(err);
        auto taken = [&]() -> std::optional<std::string> {
            if (target) return fmt::format("Ausgabedatei existiert bereits: {}", utf8_lossy(candidate.string()));
            return std::nullopt;
        };
        if (err == EEXIST) {
            if (auto stop = taken()) return std::unexpected(*stop);
            continue;
        }
        // Reached for errors other than a taken name, such as EXDEV when the temporary folder lies
        // on another file system.
        PublishStep copied = copy_into_new_file(temp.path(), placed_at(candidate), source_time);
        if (copied.placed == Placed::taken) {
            if (auto stop = taken()) return std::unexpected(*stop);
            continue;
        }
        if (copied.placed == Placed::failed) return std::unexpected(copied.error);
        timing.publish_ms = ms_since(publishing);
        return candidate;
    }
    // Reached only without target, when all numbers from 1 to 9999 were taken.
    return std::unexpected(std::string(kNoFreeName));
}

}  // namespace lumarko
