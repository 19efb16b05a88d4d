// Cache entries: the root, the key of a source identity, capped reads, the writer of entry
// files with their "source.json", and reading entries back.
#include "editor_data/editor_data.h"
#include "base/failure_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/json/json.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/uuid.h"
#include "editor_data/internal.h"
#include "platform/process.h"

namespace lumarko {

namespace fs = std::filesystem;

namespace {

// Ties each cache folder to one state of a source file. editor_data_key builds a fingerprint from
// path, size and modification time and names the folder after its SHA-256, so a changed size or
// time leads to another folder. write_editor_data_file compares the fingerprint again, then stores
// the data and after it "source.json", both through store_file. read_source_json and
// collect_editor_data_sources go the other way, from folder to entry, without looking at the
// source file itself.
constexpr std::string_view kSourceFileName = "source.json";
constexpr std::string_view kBefore1970Text = "Änderungszeit der Datei liegt vor dem 1. Januar 1970";

// "source.json" as written: members sorted by name.
struct EditorSourceFile {
    std::string fingerprint;
    std::uint32_t format = 1;
    std::string source;
};
LK_RECORD(EditorSourceFile, LK_M(fingerprint), LK_M(format), LK_M(source))

// What is read back of it; "format" and anything else are not examined.
struct EditorSourceIdentity {
    std::string fingerprint;
    std::string source;
};
LK_RECORD(EditorSourceIdentity, LK_M(fingerprint), LK_M(source))

std::string u128_text(unsigned __int128 v) {
    // The largest 128-bit value has 39 digits, so 40 characters are enough; they are filled from
    // the end. The do-while writes a digit for 0 as well.
    char buf[40];
    char* p = buf + sizeof buf;
    do {
        *--p = static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    } while (v != 0);
    return std::string(p, buf + sizeof buf);
}

// An optional "+" and one or more ASCII digits that fit `T`.
template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    T v = 0;
    constexpr T max = static_cast<T>(~T{0});
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const T digit = static_cast<T>(c - '0');
        // Tested before multiplying, so v cannot wrap. With 64 bits, after 1844674407370955161 a
        // digit 5 is accepted and a 6 is refused.
        if (v > (max - digit) / 10) return std::nullopt;
        v = v * 10 + digit;
    }
    return v;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        // A signal before any byte was written is no failure; a short write goes on with the rest.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

// Readers see the old file or the complete new one, since the bytes go to a temporary file in the
// same folder and rename replaces the name in one step. With flush, the content is synced before
// it gets its final name.
std::expected<void, std::string> editor_data_detail::store_file(const fs::path& folder, std::string_view name, std::string_view bytes,
                                            bool flush) {
    fs::path tmp;
    platform::Fd fd;
    // O_EXCL refuses an existing name; that case draws a new random name, while other errors end
    // the call.
    while (!fd) {
        tmp = folder / (".tmp" + random_name_chars(6));
        fd = platform::Fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!fd && errno != EEXIST) return std::unexpected(platform::system_error_text(errno));
    }
    auto fail = [&](int err) {
        fd.reset();
        ::unlink(tmp.c_str());
        return std::unexpected(fmt::format("„{}“ konnte nicht geschrieben werden: {}", name, platform::system_error_text(err)));
    };
    if (!write_all(fd.get(), bytes)) return fail(errno);
    if (flush && ::fsync(fd.get()) != 0) return fail(errno);
    // close can report a late write error, so it is checked before the rename. release gives up
    // ownership first, so the descriptor is not closed twice.
    if (::close(fd.release()) != 0) return fail(errno);
    if (::rename(tmp.c_str(), (folder / name).c_str()) != 0) {
        // Saved first because unlink may overwrite errno.
        const int err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(std::string(kPersistFailedPrefix) + platform::system_error_text(err));
    }
    return {};
}

fs::path editor_data_dir(const fs::path& catalog_caches_dir) {
    fs::path caches = catalog_caches_dir;
    // With a trailing slash, parent_path would return the folder itself: "/data/caches/" is first
    // cut to "/data/caches" and then gives "/data/editor-data". For "/" or a bare "caches" the
    // result lies inside the given folder.
    if (!caches.has_filename() && caches.has_relative_path()) caches = caches.parent_path();
    const fs::path parent = caches.parent_path();
    return (parent.empty() || parent == caches ? caches : parent) / "editor-data";
}

std::expected<EditorDataEntry, std::string> editor_data_key(const fs::path& root, const fs::path& source) {
    const std::string& text = source.native();
    if (!check_utf8(text).valid) return std::unexpected(std::string(kPathNotUtf8Text));
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return std::unexpected(platform::system_error_text(errno));
    // The seconds become unsigned below, where a negative value would turn into a huge one.
    if (st.st_mtim.tv_sec < 0) return std::unexpected(std::string(kBefore1970Text));
    const unsigned __int128 ns = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1000000000u +
                                 static_cast<unsigned __int128>(st.st_mtim.tv_nsec);
    std::string fingerprint = "editor-v1\n";
    fingerprint += text;
    fingerprint += '\n';
    fingerprint += std::to_string(static_cast<std::uint64_t>(st.st_size));
    fingerprint += '\n';
    fingerprint += u128_text(ns);
    // Braced members are initialised from left to right, so the hash is taken before the text is
    // moved away.
    return EditorDataEntry{root / sha256_hex(fingerprint), source, std::move(fingerprint)};
}

std::optional<std::string> read_capped_file(const fs::path& folder, std::string_view name, std::size_t cap) {
    // O_NONBLOCK: a FIFO under a cache name must not hang the reader (it is refused below).
    platform::Fd fd(::open((folder / name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return std::nullopt;
    struct stat st {};
    // Checked on the open descriptor, so the test and the reads concern the same file.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto length = static_cast<std::uint64_t>(st.st_size);
    if (length > cap) return std::nullopt;
    // Holding `limit` bytes means the file is longer than the cap.
    const std::size_t limit = cap == kNoReadCap ? cap : cap + 1;
    std::string out;
    std::size_t done = 0;
    for (;;) {
        // One byte of spare room lets the end show without growing the buffer: for 100 bytes it
        // holds 101, and once 100 are read the next read returns 0. A file that has grown is read
        // on in steps of 64 KiB up to the limit.
        std::size_t target = done < length + 1 ? static_cast<std::size_t>(length) + 1 : done + 65536;
        target = std::min(target, limit);
        out.resize(target);
        auto n = platform::read_some(fd.get(), out.data() + done, target - done);
        if (!n) return std::nullopt;
        if (*n == 0) break;
        done += *n;
        if (done >= limit) return std::nullopt;
    }
    out.resize(done);
    return out;
}

bool is_source_unchanged(const EditorDataEntry& entry) {
    // The root affects just the folder, which is not compared. A source that is gone or unreadable
    // counts as changed.
    auto now = editor_data_key(entry.folder.parent_path(), entry.source);
    return now && now->fingerprint == entry.fingerprint;
}

std::expected<void, std::string> write_editor_data_file(const EditorDataEntry& entry, std::string_view name,
                                                        std::string_view bytes) {
    if (!is_source_unchanged(entry)) return std::unexpected(std::string(kSourceChangedText));
    std::error_code ec;
    fs::create_directories(entry.folder, ec);
    if (ec) return std::unexpected(error_code_cause_text(ec));
    // The data comes before "source.json": if it cannot be stored, a new folder stays without that
    // file and collect_editor_data_sources passes over it.
    if (auto r = editor_data_detail::store_file(entry.folder, name, bytes, true); !r) return r;
    auto text = to_compact_json(EditorSourceFile{entry.fingerprint, 1, entry.source.native()});
    if (!text) return std::unexpected(text.error());
    return editor_data_detail::store_file(entry.folder, kSourceFileName, *text, false);
}

std::optional<EditorDataEntry> read_source_json(const fs::path& folder) {
    auto bytes = read_capped_file(folder, kSourceFileName, kNoReadCap);
    // Only the object form: the record reader would also take an array.
    if (!bytes || !trim_ascii(*bytes).starts_with('{')) return std::nullopt;
    auto identity = from_json_text<EditorSourceIdentity>(*bytes);
    if (!identity) return std::nullopt;
    return EditorDataEntry{folder, std::move(identity->source), std::move(identity->fingerprint)};
}

std::optional<EditorFingerprint> parse_editor_fingerprint(std::string_view fingerprint) {
    // Split from the end, because a path may itself contain line breaks; the last two lines are
    // still size and time. The lines before them are not examined.
    const auto last = fingerprint.rfind('\n');
    if (last == std::string_view::npos) return std::nullopt;
    const std::string_view head = fingerprint.substr(0, last);
    const auto previous = head.rfind('\n');
    const std::string_view size_text = previous == std::string_view::npos ? head : head.substr(previous + 1);
    auto size = parse_unsigned<std::uint64_t>(size_text);
    auto time = parse_unsigned<unsigned __int128>(fingerprint.substr(last + 1));
    if (!size || !time) return std::nullopt;
    return EditorFingerprint{*size, *time};
}

std::vector<EditorDataSource> collect_editor_data_sources(const fs::path& root) {
    std::vector<EditorDataSource> out;
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    // An error ends the listing and keeps what was found so far; folders without a readable
    // "source.json" are skipped.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
        if (auto entry = read_source_json(it->path())) out.push_back(std::move(*entry));
    return out;
}

}  // namespace lumarko
