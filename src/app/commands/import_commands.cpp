// Command functions of the source folders and the import.
#include "import/import.h"
#include "app/jobs.h"
#include "app/app.h"
#include "app/command_args.h"
#include "base/records/file_move_records.h"

namespace lumarko {

CommandOutcome cmd_start_import(Invocation& inv) {
    auto path = LK_TRY(arg<std::string>(inv, "path"));
    // Optional, and a request without it is treated as false, so a refresh has to be asked for
    // explicitly.
    auto refresh = LK_TRY(opt_arg<bool>(inv, "refresh"));
    AppState* state = LK_TRY(inv.state());
    // The null reply says only that the start was accepted. Results of the import are not part of
    // it.
    if (auto started = start_import(inv.app(), *state, path, refresh.value_or(false)); !started)
        return std::unexpected(started.error());
    return reply_null();
}

// Works without arguments: what has to be filled in is found from the state alone.
CommandOutcome cmd_start_metadata_backfill(Invocation& inv) {
    AppState* state = LK_TRY(inv.state());
    if (auto started = start_metadata_backfill(inv.app(), *state); !started) return std::unexpected(started.error());
    return reply_null();
}

// There is no iPhone access on this platform; only a request for no files needs no phone.
namespace {
// Shared by the three commands below, each of which copies it into a std::string because the error
// type owns its text.
constexpr std::string_view kIPhoneUnavailable = "Die iPhone-Ansicht ist nur unter macOS verfügbar.";
}

CommandOutcome cmd_iphone_list_files(Invocation& inv) {
    (void)LK_TRY(inv.state());
    return std::unexpected(std::string(kIPhoneUnavailable));
}

// The arguments are read and dropped on purpose: a malformed request gets its argument error
// first, and only a well-formed one gets the platform message.
CommandOutcome cmd_iphone_thumbnail(Invocation& inv) {
    (void)LK_TRY(arg<std::string>(inv, "itemId"));
    (void)LK_TRY(arg<std::int32_t>(inv, "width"));
    (void)LK_TRY(arg<std::int32_t>(inv, "height"));
    return std::unexpected(std::string(kIPhoneUnavailable));
}

CommandOutcome cmd_iphone_download_files(Invocation& inv) {
    auto item_ids = LK_TRY(arg<std::vector<std::string>>(inv, "itemIds"));
    (void)LK_TRY(arg<std::string>(inv, "destination"));
    (void)LK_TRY(opt_arg<std::vector<IPhoneFile>>(inv, "files"));
    (void)LK_TRY(inv.state());
    // Tested after all arguments and the state have been read, so even an empty request must be
    // complete. For itemIds [] the reply is the JSON number 0; one id or more gives the error.
    if (item_ids.empty()) return JsonText{"0"};
    return std::unexpected(std::string(kIPhoneUnavailable));
}

}  // namespace lumarko
