// Pieces of the editor-data and file-server tests: a temporary folder, files written in code, digests
// computed apart from the program, and complete packages written by hand.
#pragma once

#include <bit>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <sys/stat.h>
#include <vips/vips8>

#include "support/temp_dir.h"

namespace lumarko::testing {

// Builds editor-data packages by hand, so tests have files and digests that owe nothing to the
// program's own writers. The binary builders append raw native values after an eight-character
// tag, which is why a little-endian machine is required. write_ten_second_package gathers the
// JSON, cut-point, waveform and JPEG builders into one folder, while entry_name_of and
// write_source_json are separate steps left to the caller.
static_assert(std::endian::native == std::endian::little, "the byte layouts below are written natively");

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
    // An output stream creates no folders, so the parents come first. The temporary stream closes
    // at the end of its statement, so the file can be read on return.
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string sha256_of(const std::string& bytes) {
    unsigned char d[32];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < n; ++i) {
        static const char* digits = "0123456789abcdef";
        hex += digits[d[i] >> 4];
        hex += digits[d[i] & 15];
    }
    return hex;
}

// The entry folder name of a file, built from its metadata as the cache defines it.
inline std::string entry_name_of(const std::filesystem::path& file) {
    struct stat st {};
    ::stat(file.c_str(), &st);
    // The cast comes before the multiplication so that the whole sum is done in 128 bits.
    unsigned __int128 ns = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1000000000u + st.st_mtim.tv_nsec;
    std::string digits;
    // std::to_string takes no 128-bit integer, so digits are peeled off the low end: 120 grows as
    // "0", "20", "120". Testing at the end makes zero give "0".
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(ns % 10)));
        ns /= 10;
    } while (ns);
    // The path is hashed as spelled, so a relative and an absolute path to one file give different
    // names.
    return sha256_of("editor-v1\n" + file.string() + "\n" + std::to_string(st.st_size) + "\n" + digits);
}

template <class T>
void append_le(std::string& out, T v) {
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    out.append(b, sizeof(T));
}

// The size is fixed whatever the duration: 8 + 8 + 51200 × 4 = 204816 bytes.
inline std::string waveform_bytes(double duration, float peak = 0.5f) {
    std::string out = "LKWAVE01";
    append_le(out, duration);
    for (int i = 0; i < 51200; ++i) append_le(out, peak);
    return out;
}

inline std::string cutpoint_bytes(const std::vector<double>& values) {
    std::string out = "LKCUTS01";
    for (double v : values) append_le(out, v);
    return out;
}

inline std::string jpeg_bytes(int width, int height) {
    static bool started = [] { return VIPS_INIT("lumarko-test") == 0; }();
    (void)started;
    auto image = vips::VImage::black(width, height, vips::VImage::option()->set("bands", 3));
    void* buf = nullptr;
    std::size_t len = 0;
    image.write_to_buffer(".jpg", &buf, &len);
    std::string out(static_cast<const char*>(buf), len);
    // libvips allocated the buffer through GLib; `out` already holds its own copy.
    g_free(buf);
    return out;
}

inline const std::vector<int>& ten_second_frame_ms() {
    // Middles of fifteen equal parts of 10 s, rounded to milliseconds: 0.5 × 10000 / 15 gives 333,
    // 2.5 × 10000 / 15 gives 1667.
    static const std::vector<int> ms = {333, 1000, 1667, 2333, 3000, 3667, 4333, 5000,
                                        5667, 6333, 7000, 7667, 8333, 9000, 9667};
    return ms;
}

inline std::string video_info_json(double duration, bool has_audio) {
    return "{\"duration\":" + std::to_string(duration) + ",\"fps\":25,\"width\":320,\"height\":180,\"has_audio\":" +
           (has_audio ? "true" : "false") + ",\"hdr\":false,\"start_time\":0,\"timecode\":null}";
}

// A complete package of a 10 s video with frames of 160 × 90 and cut points 0/5/10.
inline void write_ten_second_package(const std::filesystem::path& folder, bool has_audio = true) {
    write_file(folder / "video-info.json", video_info_json(10, has_audio));
    write_file(folder / "cutpoints.bin", cutpoint_bytes({0, 5, 10}));
    // Without audio no waveform is written, but one already in the folder stays.
    if (has_audio) write_file(folder / "waveform.bin", waveform_bytes(10));
    const std::string frame = jpeg_bytes(160, 90);
    for (int ms : ten_second_frame_ms()) write_file(folder / ("frame-" + std::to_string(ms) + ".jpg"), frame);
}

// "source.json" as the cache writes it.
inline void write_source_json(const std::filesystem::path& folder, const std::string& source, const std::string& fingerprint) {
    std::string escaped;
    // Only newlines are escaped, so neither string may hold quotes or backslashes.
    for (char c : fingerprint) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    write_file(folder / "source.json",
               "{\"fingerprint\":\"" + escaped + "\",\"format\":1,\"source\":\"" + source + "\"}");
}

}  // namespace lumarko::testing
