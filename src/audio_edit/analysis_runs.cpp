// What the loudness and silence analyses share: the FFmpeg child whose error output is read
// while it runs, the keepers of that output, and the asset an analysis works on.
#include <system_error>
#include <thread>

#include "audio_edit/internal.h"
#include "base/failure_text.h"
#include "catalogue/asset_records.h"
#include "catalogue/catalogue.h"
#include "base/text.h"

namespace lumarko::audio_detail {

namespace {

constexpr std::string_view kNotInCatalogue = "Die Audiodatei ist nicht mehr im Katalog";
constexpr std::string_view kUnreachable = "Die Audiodatei ist nicht erreichbar";
constexpr std::size_t kLongestSilenceLine = 4096;

}  // namespace

platform::RunResult run_analysis_child(platform::ProcessCommand command, const platform::RunControl& control,
                                       const std::function<void(std::string_view)>& sink) {
    command.stdout_mode = platform::Stdio::null;
    command.stderr_mode = platform::Stdio::pipe;
    platform::RunResult failed;
    auto spawned = platform::Child::spawn(command);
    if (!spawned) {
        failed.started = false;
        failed.error = spawned.error();
        return failed;
    }
    auto child = std::make_shared<platform::Child>(std::move(*spawned));
    // Taken here, so the runner leaves it alone and this reader sees every byte.
    platform::Fd err = child->take_stderr();
    std::thread reader;
    try {
        reader = std::thread([&sink, fd = std::move(err)] {
            char buf[16384];
            try {
                for (;;) {
                    auto got = platform::read_some(fd.get(), buf, sizeof buf);
                    if (!got || *got == 0) break;
                    sink(std::string_view(buf, *got));
                }
            } catch (...) {
                // Out of memory while keeping: the rest is still read, so the child never stalls.
                while (auto got = platform::read_some(fd.get(), buf, sizeof buf))
                    if (*got == 0) break;
            }
        });
    } catch (const std::system_error& e) {
        failed.error = error_code_cause_text(e.code());
        return failed;  // dropping the child stops it
    }
    platform::RunResult result;
    try {
        result = platform::run_child(child, control);
    } catch (...) {
        child->kill();
        reader.join();
        throw;
    }
    // The child's whole group is gone once the runner returns, so the pipe has reached its end.
    reader.join();
    return result;
}

void TailKeeper::add(std::string_view piece) {
    kept_.append(piece);
    if (kept_.size() > 2 * limit_) kept_.erase(0, kept_.size() - limit_);
}

void SilenceLineKeeper::add(std::string_view piece) {
    while (!piece.empty()) {
        // Progress lines end in a carriage return only, so it ends a piece of line too.
        const std::size_t nl = piece.find_first_of("\n\r");
        const std::string_view part = piece.substr(0, nl);
        if (!overlong_) {
            partial_.append(part);
            if (partial_.size() > kLongestSilenceLine) {
                overlong_ = true;
                partial_.clear();
            }
        }
        if (nl == std::string_view::npos) return;
        if (!overlong_ && partial_.find("silence_") != std::string::npos) lines_.append(partial_).push_back('\n');
        partial_.clear();
        overlong_ = false;
        piece.remove_prefix(nl + 1);
    }
}

std::string SilenceLineKeeper::finish() {
    if (!overlong_ && partial_.find("silence_") != std::string::npos) lines_.append(partial_).push_back('\n');
    partial_.clear();
    overlong_ = false;
    return std::move(lines_);
}

std::optional<double> catalogued_duration(SqlConnection& db, std::int64_t asset_id) {
    auto seconds = db.query_row(
        "SELECT CAST(SUBSTR(duration, 1, INSTR(duration, ':') - 1) AS INTEGER) * 60 + "
        "CAST(SUBSTR(duration, INSTR(duration, ':') + 1) AS INTEGER) FROM audio_metadata WHERE asset_id=?1 AND "
        "duration LIKE '%:%'",
        sql_params(asset_id), [](const Row& r) { return r.integer(0); });
    if (!seconds || *seconds <= 0) return std::nullopt;
    return static_cast<double>(*seconds);
}

std::expected<AnalysisTarget, std::string> load_analysis_target(SqlConnection& db, std::int64_t asset_id) {
    auto item = load_asset_item(db, asset_id);
    if (!item) return std::unexpected(sql_error_text(item.error()));
    if (!*item) return std::unexpected(std::string(kNotInCatalogue));
    const AssetListItem& a = **item;
    auto ext = path_extension(a.path);
    std::error_code ec;
    if (!ext || ext->empty() || !check_utf8(*ext).valid || !is_audio_extension(*ext) ||
        !std::filesystem::is_regular_file(a.path, ec))
        return std::unexpected(std::string(kUnreachable));
    return AnalysisTarget{a.path, std::string(*ext), {a.id, a.file_size, a.modified_at}};
}

}  // namespace lumarko::audio_detail
