// The end of a Topaz job: the result beside its source with the source's metadata and file
// times, catalogued right after the source.
#include <unistd.h>

#include <fmt/format.h>

#include "ai/ai.h"
#include "ai/internal.h"
#include "base/job_context.h"
#include "catalogue/catalogue.h"
#include "sql/sqlite.h"
#include "image_edit/image_edit.h"
#include "import/import.h"
#include "platform/process.h"

namespace lumarko {

namespace fs = std::filesystem;

namespace {

// A hung tool must not hold the job for ever.
constexpr std::chrono::minutes kToolBudget{5};

// Runs a tool to its end; its output is drained, not shown (standard output may be a protocol).
std::expected<void, std::string> run_tool_step(const fs::path& program, std::vector<std::string> args,
                                               std::string_view start_failed, std::string_view exit_failed) {
    platform::ProcessCommand command;
    command.program = program;
    command.args = std::move(args);
    command.stdin_mode = platform::Stdio::null;
    platform::RunControl control;
    control.budget = kToolBudget;
    auto run = platform::run_command(command, control);
    if (!run.started) return std::unexpected(fmt::format("{}{}", start_failed, run.error));
    if (run.end != platform::RunEnd::exited || run.exit_code != 0) return std::unexpected(std::string(exit_failed));
    return {};
}

}  // namespace

std::expected<void, std::string> copy_metadata_with_exiftool(const fs::path& source, const fs::path& output,
                                                             const TopazTools& tools) {
    const fs::path* exiftool = nullptr;
    for (const fs::path& candidate : tools.exiftool) {
        std::error_code ec;
        if (fs::exists(candidate, ec)) {
            exiftool = &candidate;
            break;
        }
    }
    if (!exiftool)
        return std::unexpected(
            std::string("ExifTool fehlt; Topaz-Ausgabe kann nicht mit den Metadaten des Originals versehen werden"));
    auto copied = run_tool_step(*exiftool,
                                {"-TagsFromFile", source.string(), "-all:all", "-unsafe", "-overwrite_original",
                                 output.string()},
                                "EXIF-Metadaten konnten nicht übernommen werden: ",
                                "EXIF-Metadaten konnten nicht in die Topaz-Ausgabe geschrieben werden");
    if (!copied) return copied;
    // The creation date cannot be set on Linux, so the access and modification times are all.
    return run_tool_step(tools.touch, {"-r", source.string(), output.string()},
                         "Dateidatum konnte nicht übernommen werden: ",
                         "Dateidatum konnte nicht in die Topaz-Ausgabe übernommen werden");
}

std::expected<DerivedAsset, std::string> finish_topaz_job(JobContext& context, const CatalogPaths& paths,
                                                          const fs::path& output, const fs::path& source,
                                                          std::int64_t source_id, const std::string& process_id,
                                                          const TopazTools& tools) {
    auto db = open_catalog_connection(paths.catalog_file);
    if (!db) {
        // Nothing of the job is kept before the catalogue can be reached.
        ::unlink(output.c_str());
        return std::unexpected(db.error());
    }
    // From here on the written file stays, whatever fails.
    if (auto copied = copy_metadata_with_exiftool(source, output, tools); !copied) return std::unexpected(copied.error());
    auto id = register_generated_file(context, *db, paths, output);
    if (!id) return std::unexpected(id.error());
    if (auto meta = copy_source_metadata(*db, source_id, *id); !meta) return std::unexpected(meta.error());
    if (auto linked = link_derived_to_source(*db, source_id, *id); !linked) return std::unexpected(linked.error());
    auto size = asset_dimensions(*db, *id, output);
    if (!size) return std::unexpected(size.error());
    if (auto kept = update_topaz_job(*db, process_id, "Completed", "Topaz-Ausgabe gespeichert und katalogisiert",
                                     std::nullopt, output.string());
        !kept)
        return std::unexpected(kept.error());
    emit_topaz_job_status(context, process_id, "Completed", fmt::format("Topaz-Auftrag {}: Ausgabe gespeichert", process_id));
    return DerivedAsset{output.string(), *id, 1, size->first, size->second};
}

}  // namespace lumarko
