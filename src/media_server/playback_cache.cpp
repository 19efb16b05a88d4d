// Playable copies of videos the web view cannot play: an MP4 per file version, for QuickTime
// MP4, transport streams and every kind of file the web view was seen to fail on.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json/nesting.h"
#include "base/failure_text.h"
#include "catalogue/catalogue.h"
#include "media_server/catalogue_reads.h"
#include "media_server/media_server.h"
#include "media_tools/media_tools.h"
#include "platform/http.h"

namespace fs = std::filesystem;

namespace lumarko {

namespace {

constexpr std::string_view prepare_failed = "Video konnte nicht für die Wiedergabe vorbereitet werden";

// Expects the extension in lower case and without its dot, as the caller's lowercase_extension
// result is compared here: "mkv" matches, ".mkv" would not.
bool is_video_extension(std::string_view ext) {
    for (std::string_view v : {"mp4", "m4v", "mov", "avi", "mkv", "mpg", "mts", "webm", "mpeg", "m2ts"})
        if (ext == v) return true;
    return false;
}

// The final test of ec matters: file_size answers the largest possible number when it fails, which
// would pass as "greater than zero". An empty file does not count as a copy, so it is made again.
bool copy_present(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && fs::file_size(p, ec) > 0 && !ec;
}

// One FFmpeg run under the runner's budget; the exit code and standard error for the caller.
std::expected<RunExit, std::string> run_ffmpeg(std::vector<std::string> args, double duration) {
    // A nonzero exit code comes back as a value and not as an error, so callers must test both: an
    // error means that the run did not come to a normal end, a code other than 0 that FFmpeg gave
    // up on this input and that other arguments may still work.
    auto cmd = ffmpeg_tool_command("ffmpeg");
    if (!cmd) return std::unexpected(cmd.error());
    cmd->args = std::move(args);
    RunExit exit;
    platform::RunEnd end = platform::RunEnd::exited;
    WatchdogSettings settings;
    // The runner writes through these two pointers into locals of this function; both are read
    // only after the run has returned.
    settings.exit_report = &exit;
    settings.end_report = &end;
    auto r = run_with_watchdog<std::size_t>(std::move(*cmd), media_run_time_budget(duration), nullptr, nullptr,
                                            drain_consumer(), settings);
    if (!r) {
        // The runner's time-limit text stands on its own; other failures name the copy.
        if (end == platform::RunEnd::timed_out) return std::unexpected(std::move(r).error());
        return std::unexpected(fmt::format("{}: {}", prepare_failed, r.error()));
    }
    return exit;
}

// Codecs an MP4 carries for the web view as they are; the others are encoded anew.
bool mp4_picture(std::string_view codec) {
    for (std::string_view c : {"h264", "hevc", "av1", "vp9", "mpeg4"})
        if (codec == c) return true;
    return false;
}
bool mp4_sound(std::string_view codec) {
    for (std::string_view c : {"aac", "mp3", "opus", "flac", "alac", "ac3", "eac3"})
        if (codec == c) return true;
    return false;
}

// An MP4 the web view plays, by the least work that makes one: what MP4 carries copied, the rest
// made H.264 and AAC; should the copy still fail, everything encoded anew.
std::expected<std::optional<std::string>, std::string> playable_copy(const fs::path& source, const fs::path& folder,
                                                                     const std::string& name, const nlohmann::json& probe,
                                                                     double duration) {
    // The name carries the asset's id, the file's time and its size, so a changed source leads to
    // a new name and a copy found here belongs to the present version.
    const fs::path copy = folder / (name + ".mp4");
    if (copy_present(copy)) return std::optional<std::string>(copy.string());
    // Each run writes to a name of its own in the folder of the copy: two requests for one video
    // do not write into each other's file, and the rename stays within one file system. The form
    // of the name must keep matching is_copy_temp_name, which start-up cleaning relies on.
    const fs::path tmp = folder / fmt::format(".{}-{}.mp4", name, new_uuid_v4());
    // The two flags start from opposite ends. One video stream with a carried codec is enough to
    // copy the picture, while a single sound stream with another codec has all sound encoded,
    // since "-c:a" applies to every mapped sound stream. A file without sound keeps "copy", which
    // then has nothing to act on.
    bool copy_picture = false, copy_sound = true;
    if (probe.contains("streams") && probe["streams"].is_array())
        for (const auto& st : probe["streams"]) {
            if (!st.is_object() || !st.contains("codec_type")) continue;
            // A missing codec name becomes an empty string, which neither codec list holds, so
            // such a stream counts as one to encode.
            const std::string codec = st.contains("codec_name") && st["codec_name"].is_string() ? st["codec_name"].get<std::string>() : "";
            if (st["codec_type"] == "video" && !copy_picture) copy_picture = mp4_picture(codec);
            if (st["codec_type"] == "audio" && !mp4_sound(codec)) copy_sound = false;
        }
    const std::vector<std::string> picture_new = {"-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p"};
    const std::vector<std::string> sound_new = {"-c:a", "aac", "-b:a", "192k"};
    std::vector<std::string> chosen = copy_picture ? std::vector<std::string>{"-c:v", "copy"} : picture_new;
    if (copy_sound) chosen.insert(chosen.end(), {"-c:a", "copy"});
    else chosen.insert(chosen.end(), sound_new.begin(), sound_new.end());
    std::vector<std::string> anew = picture_new;
    anew.insert(anew.end(), sound_new.begin(), sound_new.end());
    // The attempts in order, cheapest first. H.264 with Vorbis gives "-c:v copy -c:a aac" and then
    // the full encoding; VP8 with Vorbis already needs both encoders, so the first choice equals
    // the second and is run only once.
    std::vector<std::vector<std::string>> codecs = {chosen};
    if (chosen != anew) codecs.push_back(anew);
    std::string last_error;
    for (const auto& c : codecs) {
        // "0:V:0" with a capital V takes the first video stream that is not a cover image or
        // thumbnail, and the "?" in "0:a?" lets a file without sound pass. "+faststart" puts the
        // index at the front of the MP4, so that playing can begin before the whole file is read.
        std::vector<std::string> args = {"-nostdin", "-y", "-v", "error", "-i", tool_path_argument(source),
                                         "-map", "0:V:0", "-map", "0:a?", "-map_metadata", "-1"};
        args.insert(args.end(), c.begin(), c.end());
        args.insert(args.end(), {"-movflags", "+faststart", tmp.string()});
        auto run = run_ffmpeg(std::move(args), duration);
        std::error_code ec;
        if (run && run->code == 0) {
            // The copy gets its final name only after FFmpeg has finished, so copy_present cannot
            // meet a half-written file under that name.
            fs::rename(tmp, copy, ec);
            if (!ec) return std::optional<std::string>(copy.string());
            fs::remove(tmp, ec);
            if (copy_present(copy)) return std::optional<std::string>(copy.string());
            return std::unexpected(io_error_text_media(ec));
        }
        fs::remove(tmp, ec);
        // Only a run that ended with a nonzero code moves on to the next codecs. A time limit or a
        // tool that could not be started ends the attempts here.
        if (!run) return std::unexpected(run.error());
        last_error = ffmpeg_error_text(run->err);
    }
    return std::unexpected(last_error.empty() ? std::string(prepare_failed) : fmt::format("{}: {}", prepare_failed, last_error));
}

// The kinds of file the web view could not play, in "video-playback/unplayable-kinds.json";
// one lock for all requests of the process, so that no report is lost to another.
constexpr std::string_view kKindsFile = "unplayable-kinds.json";
// read_kinds and write_kinds do not lock; their callers hold this mutex over the whole read,
// change and write. It is not recursive, so a function holding it must not call another one that
// locks it. It also guards kinds_tried.
std::mutex kinds_mutex;

// A missing, unreadable, too deeply nested or malformed list counts as empty, so damage to it
// costs no playback: the next remember_kind writes a fresh list. Entries that are not strings are
// skipped.
std::vector<std::string> read_kinds(const fs::path& folder) {
    std::ifstream in(folder / kKindsFile, std::ios::binary);
    if (!in) return {};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (jsonio::json_nesting_too_deep(text)) return {};
    // With false as the last argument a syntax error gives a discarded value instead of an
    // exception, and is_object is false for that value.
    auto doc = nlohmann::json::parse(text, nullptr, false);
    std::vector<std::string> kinds;
    if (doc.is_object() && doc.contains("kinds") && doc["kinds"].is_array())
        for (const auto& k : doc["kinds"])
            if (k.is_string()) kinds.push_back(k.get<std::string>());
    return kinds;
}

// Listed kinds that had their one direct try in this process: a listing may have come from a
// passing fault, so the first file of a listed kind after a start plays from its own path, and
// only when that fails too do its files go to copies.
std::set<std::string> kinds_tried;
// The folder is part of the key because each cache root has its own list; a try used up under one
// does not count for another.
std::string tried_key(const fs::path& folder, const std::string& kind) { return folder.string() + '\n' + kind; }

// Asking changes the state: for a listed kind the first call records the try and answers false,
// the next call answers true. With "matroska,webm|h264|vorbis" listed, the first such file after a
// start plays directly and the second gets a copy. Call it once per request, and only when its
// answer decides the outcome.
bool kind_needs_copy(const fs::path& folder, const std::string& kind) {
    std::lock_guard lock(kinds_mutex);
    auto kinds = read_kinds(folder);
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) return false;
    return !kinds_tried.insert(tried_key(folder, kind)).second;
}

// Writes the whole list to a temporary file and renames it over the old one, so a reader finds
// either the old list or the new one. The folder must already exist.
std::expected<void, std::string> write_kinds(const fs::path& folder, const std::vector<std::string>& kinds) {
    const fs::path tmp = folder / fmt::format(".{}-{}", kKindsFile, new_uuid_v4());
    std::error_code ec;
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        // The replace handler turns invalid UTF-8 in a codec or format name into a replacement
        // character; by default dump would throw.
        out << nlohmann::json{{"kinds", kinds}}.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        if (!out.flush()) {
            fs::remove(tmp, ec);
            return std::unexpected(io_error_text_media(std::make_error_code(std::errc::io_error)));
        }
    }
    fs::rename(tmp, folder / kKindsFile, ec);
    if (ec) {
        // The text is taken first because the removal below stores its own result in ec.
        const std::string text = io_error_text_media(ec);
        fs::remove(tmp, ec);
        return std::unexpected(text);
    }
    return {};
}

// The kind is marked as tried even when it is already listed: the failure just reported was its
// direct try, so the next file of the kind goes straight to a copy. An already listed kind causes
// no write.
std::expected<void, std::string> remember_kind(const fs::path& folder, const std::string& kind) {
    std::lock_guard lock(kinds_mutex);
    kinds_tried.insert(tried_key(folder, kind));
    std::vector<std::string> kinds = read_kinds(folder);
    if (std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) return {};
    kinds.push_back(kind);
    return write_kinds(folder, kinds);
}

// Clears both traces of the kind, the listing and the used-up try, and takes out duplicates as
// well. When the kind was not listed the file stays untouched.
std::expected<void, std::string> forget_kind(const fs::path& folder, const std::string& kind) {
    std::lock_guard lock(kinds_mutex);
    kinds_tried.erase(tried_key(folder, kind));
    std::vector<std::string> kinds = read_kinds(folder);
    auto gone = std::remove(kinds.begin(), kinds.end(), kind);
    if (gone == kinds.end()) return {};
    kinds.erase(gone, kinds.end());
    return write_kinds(folder, kinds);
}

bool any_kind_listed(const fs::path& folder) {
    std::lock_guard lock(kinds_mutex);
    return !read_kinds(folder).empty();
}

// The probe that decides a file's kind; the duration is asked for too, to give a copy run its
// time budget.
std::expected<nlohmann::json, std::string> probe_for_playback(const fs::path& source) {
    // One probe result serves the QuickTime check, the kind, the choice of codecs and the
    // duration, so an entry taken out of this list can be missed in several places.
    auto probe = run_ffprobe_limited({"-v", "error", "-show_entries",
                                      "format=format_name,duration:format_tags=major_brand:stream=codec_name,codec_type",
                                      "-of", "json"},
                                     source, std::chrono::seconds(8), nullptr);
    if (!probe) return std::unexpected(probe.error());
    if (probe->exit_code != 0) return std::unexpected(ffmpeg_error_text(probe->err));
    if (jsonio::json_nesting_too_deep(probe->out)) return std::unexpected(std::string(jsonio::kJsonTooDeep));
    try {
        return nlohmann::json::parse(probe->out);
    } catch (const nlohmann::json::exception& e) {
        // The parser's own wording goes to the log; the caller gets a fixed German sentence.
        log_raw_failure("FFprobe", e.what());
        return std::unexpected(std::string("Die Ausgabe von FFprobe ist kein gültiges JSON"));
    }
}

// Empty text is refused, so two dashes in a row in a file name do not pass as an empty number.
bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "8-4-4-4-12" lower-case hex digits, as new_uuid_v4 writes them.
bool is_uuid_text(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// The temporary name of a copy being made: ".", the copy's name ("<id>-<ns>-<size>-play-v1",
// "<id>-<ns>-<size>-qt-v1" or "<id>-<seconds>"), "-", a UUID and ".mp4".
bool is_copy_temp_name(std::string_view name) {
    // The least length is the dot, the dash with its 36-character UUID and ".mp4", 42 in all. It
    // must be tested before the substrings below, which count back 36 and 37 characters from the
    // end.
    if (!name.starts_with('.') || !name.ends_with(".mp4") || name.size() < 1 + 37 + 4) return false;
    const std::string_view inner = name.substr(1, name.size() - 1 - 4);
    if (!is_uuid_text(inner.substr(inner.size() - 36)) || inner[inner.size() - 37] != '-') return false;
    std::vector<std::string_view> parts;
    // Splits what stands before the UUID at its dashes: "7-1700000000" gives two parts,
    // "7-1700000000000000005-5000-play-v1" five. Any other number of parts is refused, so a new
    // form of copy name has to be added here too, or its leftovers stay.
    for (std::string_view rest = inner.substr(0, inner.size() - 37);;) {
        const auto dash = rest.find('-');
        parts.push_back(rest.substr(0, dash));
        if (dash == std::string_view::npos) break;
        rest = rest.substr(dash + 1);
    }
    if (parts.size() == 2) return all_digits(parts[0]) && all_digits(parts[1]);
    return parts.size() == 5 && all_digits(parts[0]) && all_digits(parts[1]) && all_digits(parts[2]) &&
           (parts[3] == "play" || parts[3] == "qt") && parts[4] == "v1";
}

// The file itself gives at least one byte.
bool file_gives_bytes(const fs::path& source) {
    // O_NONBLOCK keeps the open from waiting on a pipe without a writer, O_NOCTTY keeps a terminal
    // from becoming the controlling one, and O_CLOEXEC keeps the descriptor out of started tools.
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    char byte = 0;
    // An empty file reads 0 bytes and a directory fails with an error; both count as giving
    // nothing.
    const bool read_one = ::read(fd, &byte, 1) == 1;
    ::close(fd);
    return read_one;
}

// Whether the address the web view failed on is this server's address of `source` and answers
// with the file's first bytes now; only then can the failure have come from the file's content.
bool own_address_gives_bytes(const std::string& address, const fs::path& source) {
    const auto base = media_server_base();
    if (!base || !address.starts_with(*base)) return false;
    const std::string_view rest = std::string_view(address).substr(base->size());
    // The query is cut off before decoding. After the base address, "%2Fvideos%2Fa%20b.mkv?t=3"
    // leaves "%2Fvideos%2Fa%20b.mkv", which decodes to "/videos/a b.mkv" and must equal the
    // catalogued path exactly.
    const std::string_view encoded = rest.substr(0, rest.find('?'));
    if (form_decode(encoded) != source.string()) return false;
    platform::HttpRequest request;
    request.url = *base + std::string(encoded);
    // A small range is enough to see that the file is served. 206 is the answer to a range and 200
    // the one for a whole file; an empty body proves nothing and counts as a failure.
    request.headers = {{"Range", "bytes=0-1023"}};
    request.timeout = std::chrono::seconds(5);
    request.connect_timeout = std::chrono::seconds(2);
    request.max_body = 64 * 1024;
    request.no_proxy = true;
    auto answer = platform::http_send(request);
    return answer && (answer->status == 200 || answer->status == 206) && !answer->body.empty();
}

// An address that starts with "http" must pass the server check, with no fallback to the file.
// Without an address, or with one of another scheme, reading one byte of the file decides.
bool failure_speaks_of_kind(const std::optional<std::string>& address, const fs::path& source) {
    if (address && address->starts_with("http")) return own_address_gives_bytes(*address, source);
    return file_gives_bytes(source);
}

}  // namespace

// The result is compared as text with the stored list, so a change to its form leaves old entries
// without a match. A stream without a codec name counts as "?", which keeps it apart from "-" for
// no stream at all.
std::string video_file_kind(const nlohmann::json& probe) {
    std::string format, video = "-";
    std::vector<std::string> audio;
    // The contains checks must come first: on a const JSON value, operator[] with a missing key is
    // undefined behaviour.
    if (probe.contains("format") && probe["format"].is_object() && probe["format"].contains("format_name") &&
        probe["format"]["format_name"].is_string())
        format = probe["format"]["format_name"].get<std::string>();
    if (probe.contains("streams") && probe["streams"].is_array())
        for (const auto& st : probe["streams"]) {
            if (!st.is_object() || !st.contains("codec_type") || !st["codec_type"].is_string()) continue;
            const std::string codec =
                st.contains("codec_name") && st["codec_name"].is_string() ? st["codec_name"].get<std::string>() : "?";
            if (st["codec_type"] == "video" && video == "-") video = codec;
            else if (st["codec_type"] == "audio" && std::find(audio.begin(), audio.end(), codec) == audio.end())
                audio.push_back(codec);
        }
    // Sorted and without duplicates, so the order and number of sound tracks make no new kind:
    // H.264 with Vorbis, AAC and Vorbis tracks gives "matroska,webm|h264|aac+vorbis".
    std::sort(audio.begin(), audio.end());
    std::string sound;
    for (const std::string& a : audio) sound += (sound.empty() ? "" : "+") + a;
    return fmt::format("{}|{}|{}", format, video, sound.empty() ? "-" : sound);
}

std::expected<std::optional<std::string>, std::string> prepare_playable_video(const fs::path& source,
                                                                              std::int64_t asset_id,
                                                                              const fs::path& cache_root,
                                                                              bool not_playable) {
    std::string ext = lowercase_extension(source);
    std::error_code ec;
    // A missing file or another extension is no error here; the answer is "no copy".
    if (!is_video_extension(ext) || !fs::exists(source, ec)) return std::optional<std::string>{};
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return std::unexpected(platform::system_error_text(errno));
    // A time before 1970 becomes 0, because a minus sign would add a dash to the name and
    // is_copy_temp_name would no longer recognise it. 1700000000 s and 5 ns give
    // 1700000000000000005.
    long long mtime_ns = 0, mtime_s = 0;
    if (st.st_mtim.tv_sec >= 0) {
        mtime_s = st.st_mtim.tv_sec;
        mtime_ns = mtime_s * 1'000'000'000LL + st.st_mtim.tv_nsec;
    }
    const fs::path folder = cache_root / "video-playback";
    const std::string qt_name = fmt::format("{}-{}-{}-qt-v1", asset_id, mtime_ns, static_cast<long long>(st.st_size));
    // Spares the probe when this version already has its QuickTime copy. Only "mp4" is looked up,
    // since quicktime below can be true for no other extension.
    if (ext == "mp4" && copy_present(folder / (qt_name + ".mp4"))) return std::optional<std::string>((folder / (qt_name + ".mp4")).string());

    auto probed = probe_for_playback(source);
    if (!probed) return std::unexpected(probed.error());
    const nlohmann::json& doc = *probed;
    std::string format_name;
    if (doc.contains("format") && doc["format"].is_object() && doc["format"].contains("format_name") &&
        doc["format"]["format_name"].is_string())
        format_name = doc["format"]["format_name"].get<std::string>();
    bool quicktime = ext == "mp4" && is_qt_h264_aac(doc);
    const bool transport = !quicktime && format_name_has_mpegts(format_name);
    // Any other kind gets a copy once the web view failed on a file of it, which the page tells.
    const std::string kind = video_file_kind(doc);
    // kind_needs_copy stands last on purpose: it uses up the kind's direct try, which must not
    // happen for a file that gets a copy anyway.
    if (!quicktime && !transport && !not_playable && !kind_needs_copy(folder, kind))
        return std::optional<std::string>{};
    // An unknown duration goes to the time budget as 0.
    double duration = probe_json_duration(doc).value_or(0.0);

    // Must come before remember_kind, which writes its list into this folder. An existing folder
    // is no error.
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(io_error_text_media(ec));
    // QuickTime files and transport streams are not listed, as they get copies without it. If the
    // list cannot be written, the request fails before any copy is made.
    if (not_playable && !quicktime && !transport)
        if (auto kept = remember_kind(folder, kind); !kept) return std::unexpected(kept.error());
    if (!quicktime && !transport)
        return playable_copy(source, folder, fmt::format("{}-{}-{}-play-v1", asset_id, mtime_ns, static_cast<long long>(st.st_size)),
                             doc, duration);
    const std::string name = quicktime ? qt_name : fmt::format("{}-{}", asset_id, mtime_s);
    const fs::path copy = folder / (name + ".mp4");
    if (copy_present(copy)) return std::optional<std::string>(copy.string());
    const fs::path tmp = folder / fmt::format(".{}-{}.mp4", name, new_uuid_v4());
    const std::string src = tool_path_argument(source);
    // Uses an error code of its own, so the rename's error in ec is still there for the message at
    // the end.
    auto remove_tmp = [&] {
        std::error_code ignored;
        fs::remove(tmp, ignored);
    };

    // The QuickTime copy keeps its streams and changes the container's brand to "mp42". The
    // transport stream is first taken whole: "-map 0" includes subtitles and data, and one stream
    // that MP4 cannot hold fails the run. The second run below therefore maps only the first
    // picture and the sounds.
    std::vector<std::string> args =
        quicktime ? std::vector<std::string>{"-nostdin", "-y", "-v", "error", "-i", src, "-map", "0:v:0", "-map", "0:a?",
                                             "-c", "copy", "-map_metadata", "-1", "-brand", "mp42", "-movflags",
                                             "+faststart", tmp.string()}
                  : std::vector<std::string>{"-nostdin", "-y", "-v", "error", "-i", src, "-map", "0", "-c", "copy",
                                             "-movflags", "+faststart", tmp.string()};
    auto run = run_ffmpeg(std::move(args), duration);
    if (!run) {
        remove_tmp();
        return std::unexpected(run.error());
    }
    if (run->code != 0) {
        remove_tmp();
        if (quicktime)
            return std::unexpected(fmt::format("QuickTime-MP4 konnte nicht für die Wiedergabe vorbereitet werden: {}",
                                               ffmpeg_error_text(run->err)));
        // The sound of a transport stream may not fit MP4 as it is: copy the picture, re-encode the sound.
        run = run_ffmpeg({"-nostdin", "-y", "-v", "error", "-i", src, "-map", "0:v:0", "-map", "0:a?", "-c:v", "copy",
                          "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", tmp.string()},
                         duration);
        if (!run) {
            remove_tmp();
            return std::unexpected(run.error());
        }
        if (run->code != 0) {
            remove_tmp();
            return std::unexpected(fmt::format("{}: {}", prepare_failed, ffmpeg_error_text(run->err)));
        }
    }
    fs::rename(tmp, copy, ec);
    if (ec) {
        remove_tmp();
        // Another request may have finished the same copy meanwhile; then its file is the answer.
        if (copy_present(copy)) return std::optional<std::string>(copy.string());
        return std::unexpected(io_error_text_media(ec));
    }
    return std::optional<std::string>(copy.string());
}

void remove_playback_leftovers(const fs::path& cache_root) {
    std::error_code ec;
    // A missing folder sets ec and the loop does not start; an error while stepping on ends it
    // quietly.
    for (fs::directory_iterator it(cache_root / "video-playback", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        if (is_copy_temp_name(it->path().filename().native()) && it->is_regular_file(ignored)) fs::remove(it->path(), ignored);
    }
}

std::expected<void, std::string> forget_played_kind(const fs::path& source, const fs::path& cache_root) {
    const fs::path folder = cache_root / "video-playback";
    std::error_code ec;
    // Most files meet an empty list: no probe then.
    if (!is_video_extension(lowercase_extension(source)) || !fs::exists(source, ec) || !any_kind_listed(folder)) return {};
    // The lock is free during the probe, which may take seconds, so forget_kind reads the list
    // again under the lock and does not rely on the check above.
    auto probed = probe_for_playback(source);
    if (!probed) return std::unexpected(probed.error());
    return forget_kind(folder, video_file_kind(*probed));
}

std::expected<std::optional<std::string>, std::string> find_playable_video(const fs::path& catalog_path,
                                                                           const fs::path& cache_root,
                                                                           std::int64_t asset_id, PlaybackReport report,
                                                                           const std::optional<std::string>& address) {
    std::string path;
    {
        // The block closes the catalogue connection before the probing and copying, which can take
        // long.
        auto db = open_catalog_connection(catalog_path);
        if (!db) return std::unexpected(db.error());
        auto found = query_asset_path_for_video(*db, asset_id);
        if (!found) return std::unexpected(found.error());
        path = std::move(*found);
    }
    if (report == PlaybackReport::played_directly) {
        if (auto forgot = forget_played_kind(path, cache_root); !forgot) return std::unexpected(forgot.error());
        return std::optional<std::string>{};
    }
    // A failure that did not come from the file's bytes says nothing of its kind: then the file is
    // answered as if nothing had been told.
    const bool not_playable = report == PlaybackReport::not_playable && failure_speaks_of_kind(address, path);
    return prepare_playable_video(path, asset_id, cache_root, not_playable);
}

}  // namespace lumarko
