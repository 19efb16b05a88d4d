// The user's effect presets: a JSON list kept in "effect-presets.json" of the data folder. The
// interface owns the content; only the outer shape is checked here.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json/json.h"
#include "base/failure_text.h"
#include "base/uuid.h"
#include "image_edit/internal.h"
#include "platform/process.h"
#include "platform/user_document.h"

namespace lumarko {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kFileName = "effect-presets.json";

std::string errno_error(int err) { return io_error_text(std::error_code(err, std::generic_category())); }

// The new content under a fresh exclusive temporary name beside the target, flushed, then
// renamed over it; the temporary file goes on every failure and the old file stays as it was.
std::expected<void, std::string> replace_file(const fs::path& target, std::string_view bytes) {
    const fs::path folder = target.parent_path();
    fs::path tmp;
    platform::Fd fd;
    while (!fd) {
        tmp = folder / (".tmp" + random_name_chars(6));
        fd = platform::Fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!fd && errno != EEXIST) return std::unexpected(errno_error(errno));
    }
    auto fail = [&](int err) {
        fd.reset();
        ::unlink(tmp.c_str());
        return std::unexpected(errno_error(err));
    };
    if (auto written = image_edit_detail::write_all(fd.get(), bytes); !written) {
        fd.reset();
        ::unlink(tmp.c_str());
        return std::unexpected(written.error());
    }
    if (::fsync(fd.get()) != 0) return fail(errno);
    if (::close(fd.release()) != 0) return fail(errno);
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(std::string(kPersistFailedPrefix) + errno_error(err));
    }
    return {};
}

}  // namespace

std::expected<void, std::string> validate_effect_presets(const json& presets) {
    if (!presets.is_array()) return std::unexpected(std::string("Effekt-Einstellungen sind keine Liste"));
    for (const json& preset : presets) {
        const bool ok = preset.is_object() && preset.contains("id") && preset.at("id").is_string() &&
                        preset.contains("name") && preset.at("name").is_string();
        if (!ok) return std::unexpected(std::string("Effekt-Einstellung ohne Name oder Kennung"));
    }
    return {};
}

std::expected<json, std::string> load_effect_presets_file(const fs::path& data_dir) {
    const fs::path file = data_dir / kFileName;
    std::error_code ec;
    if (!fs::exists(file, ec) && !ec) return json(nullptr);
    std::string text = LK_TRY(platform::read_user_document(file, platform::kSettingsDocumentLimit));
    // A file edited by hand is named as damaged, with where the reader stopped.
    if (!is_valid_utf8(text)) return std::unexpected(damaged_file_text(kFileName, "stream did not contain valid UTF-8"));
    auto value = jsonio::parse_json_text(text);
    if (!value) return std::unexpected(damaged_file_text(kFileName, value.error()));
    if (auto valid = validate_effect_presets(*value); !valid) return std::unexpected(valid.error());
    return std::move(*value);
}

std::expected<void, std::string> save_effect_presets_file(const fs::path& data_dir, const json& presets) {
    const fs::path file = data_dir / kFileName;
    if (auto valid = validate_effect_presets(presets); !valid) return valid;
    if (data_dir.empty()) return std::unexpected(std::string("Benutzerordner fehlt"));
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (ec) return std::unexpected(io_error_text(ec));
    auto text = jsonio::to_pretty_json(presets);
    if (!text) return std::unexpected(text.error());
    return replace_file(file, *text);
}

}  // namespace lumarko
