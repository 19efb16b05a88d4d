// Source folders and import: path keys, media kinds, image metadata, source roots and the
// import of folders and single files. Other areas include only this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace lumarko {

// ---- Text and path helpers -------------------------------------------------------------------

bool is_valid_utf8(std::string_view text);
// Invalid sequences become U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The path key: backslashes become "/", trailing "/" removed unless the text is one character.
std::string normalize_path_slashes(std::string_view path);
// Byte-exact containment on keys (".." resolved first): equal, or the folder key followed by
// "/" begins the path key.
bool path_is_within(std::string_view path, std::string_view folder);
// Lexically resolves "." and ".." components, so that "F/../x" never passes as lying in F;
// texts without ".." are returned unchanged.
std::string resolve_dot_dot(std::string_view key);
// Containment of two keys as they are (the root "/" holds every absolute key).
bool key_is_within(std::string_view key, std::string_view folder_key);
// "\" "%" "_" each preceded by a backslash, for LIKE patterns written with ESCAPE '\'.
std::string escape_like_chars(std::string_view text);

// The final component of a path (after the last "/"); none for "", "/", "..".
std::optional<std::string_view> path_final_name(std::string_view path);
// The text after the last "." of the final name; none when there is no "." or the only one
// leads the name (".mp3"); empty for a name ending in ".".
std::optional<std::string_view> path_extension(std::string_view path);

// ---- Media kinds ------------------------------------------------------------------------------

// One of the 37 extensions (given without the dot, leading dots not removed).
bool is_supported_media_extension(std::string_view extension);
// One of the 12 audio extensions, after leading dots are removed.
bool is_audio_extension(std::string_view extension);
bool is_audio_path(std::string_view path);
bool is_video_path(std::string_view path);
bool is_heic_path(std::string_view path);
bool is_psd_path(std::string_view path);
// Hidden final names, and "._*" or platform metadata components below the root.
bool is_ignored_import_path(std::string_view path, std::string_view root);
bool is_missing_cover_error(std::string_view path, std::string_view thumbnail_error);
// True when the stream object's "codec_name" is exactly the string "h264".
bool is_h264_stream(const nlohmann::json& stream);

// ---- Shared small helpers ---------------------------------------------------------------------

// Bits (each 0 or 1), four per lower-case hex digit, the last group padded with zero bits.
std::string bits_to_hex(std::span<const std::uint8_t> bits);
// True when some path, with its first `prefix_len` bytes replaced by `new_prefix`, is a file.
bool any_rebased_file_exists(const std::vector<std::string>& paths, std::size_t prefix_len,
                             std::string_view new_prefix);

std::string preview_unreadable_error(std::string_view kind_label, std::string_view decoder_error);
std::string file_name_error();
std::string folder_assignment_save_error(std::string_view database_error);
std::string ffmpeg_start_error(std::string_view start_error);
// A text only for a failed conversion; the error output is decoded lossily and trimmed.
std::optional<std::string> mp4_conversion_error(bool succeeded, std::string_view error_output);

// ---- Image metadata ---------------------------------------------------------------------------

struct ImageMetadata {
    std::optional<std::int64_t> captured_at;
    std::optional<double> gps_latitude;
    std::optional<double> gps_longitude;
    std::optional<std::string> camera_make;
    std::optional<std::string> camera_model;
    std::optional<std::string> lens;
    std::optional<std::string> iso;
    std::optional<std::string> aperture;
    std::optional<std::string> shutter;
    std::optional<std::string> focal_length;
    std::optional<std::string> gps_area;

    bool operator==(const ImageMetadata&) const = default;
};

// Never fails: an unreadable file or one without EXIF gives the empty record.
ImageMetadata read_file_image_metadata(const std::string& path);
// The same field rules over a raw EXIF block (TIFF header first; a leading "Exif\0\0" is
// skipped), as libvips and the file server hand it over.
ImageMetadata read_exif_block_metadata(std::span<const std::uint8_t> block);
// Width and height from the image header, without decoding pixels; or the decoder's text.
std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> read_image_dimensions(
    const std::string& path);
// Only macOS has sips; here it never gives a size.
std::optional<std::pair<std::uint32_t, std::uint32_t>> image_size_via_sips(const std::string& path);

}  // namespace lumarko
