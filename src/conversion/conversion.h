// The conversion runner of the MP4 and M4A conversions: one child with both output pipes drained
// by reader threads, stopped through the conversion's cancel flag and reaped in the background.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/process.h"
#include "video_edit/video_edit.h"

namespace lumarko {

struct ConversionOutput {
    int exit_code = 0;
    std::string out;  // the first 65,536 bytes of standard output
    std::string err;  // the first 65,536 bytes of standard error
};

inline constexpr std::size_t conversion_capture_limit = 65536;

// Runs one FFmpeg/FFprobe child to its end; "Konvertierung abgebrochen" when the flag is set
// before the start or while it runs (the child is then reaped by a background thread).
std::expected<ConversionOutput, std::string> run_conversion_process(platform::ProcessCommand command,
                                                                    const CancelFlag& cancel);

// Deletes a stopped or failed conversion's output in the background, retrying while it fails.
void remove_file_in_background(std::filesystem::path path);

// Thread bodies, exposed for their tests.
std::string read_conversion_pipe(platform::Fd pipe);
void remove_file_with_retries(const std::filesystem::path& path);

}  // namespace lumarko
