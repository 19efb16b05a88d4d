// Command functions of the AI image services: API keys, the OpenAI key test, model list,
// billing page and retouch, and the Topaz upscale.
#include "ai/ai.h"
#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "app/jobs.h"
#include "catalogue/asset_records.h"
#include "catalogue/catalogue.h"
#include "platform/open.h"
#include "platform/service_settings.h"

namespace lumarko {

namespace {

// key() has three outcomes: an error, no key, or a key. An error is passed on instead of being
// reported as "false", and the reply holds just the yes or no, never the key itself.
CommandOutcome reply_configured(ApiKeyCache& cache) {
    auto key = cache.key();
    if (!key) return std::unexpected(key.error());
    return JsonText{key->has_value() ? "true" : "false"};
}

}  // namespace

CommandOutcome cmd_openai_api_key_configured(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    return reply_configured(st->openai_key);
}

CommandOutcome cmd_topaz_api_key_configured(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    return reply_configured(st->topaz_key);
}

// The argument is read before the state, so a missing apiKey leaves the stored key untouched. A
// failed save is returned as the error of the command.
CommandOutcome cmd_save_openai_api_key(Invocation& inv) {
    auto key = LK_TRY(arg<std::string>(inv, "apiKey"));
    AppState* st = LK_TRY(inv.state());
    return reply_null_or_error(st->openai_key.save(key));
}

CommandOutcome cmd_save_topaz_api_key(Invocation& inv) {
    auto key = LK_TRY(arg<std::string>(inv, "apiKey"));
    AppState* st = LK_TRY(inv.state());
    return reply_null_or_error(st->topaz_key.save(key));
}

// Goes through the same cache object that the other OpenAI commands read their key from, so
// removal and later reads meet in one place.
CommandOutcome cmd_remove_openai_api_key(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    return reply_null_or_error(st->openai_key.remove());
}

CommandOutcome cmd_remove_topaz_api_key(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    return reply_null_or_error(st->topaz_key.remove());
}

// The key is fetched before the address, so without a usable key the command ends before the
// service settings are read and before the test is called.
CommandOutcome cmd_test_openai_api_key(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    auto key = LK_TRY(required_openai_key(st->openai_key));
    auto base = LK_TRY(platform::openai_base_url(st->data_dir));
    return reply_null_or_error(test_openai_api_key(base, key));
}

// Needs the same two values as the key test, in the same order, but replies with the list instead
// of null.
CommandOutcome cmd_list_openai_image_models(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    auto key = LK_TRY(required_openai_key(st->openai_key));
    auto base = LK_TRY(platform::openai_base_url(st->data_dir));
    return reply_record(LK_TRY(list_openai_image_models(base, key)));
}

// Needs no API key: the page address comes from the service settings in the data directory and is
// handed to the shell to open.
CommandOutcome cmd_open_openai_credit_grants(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    auto url = LK_TRY(platform::openai_billing_url(st->data_dir));
    return reply_null_or_error(platform::open_with_shell_start(inv.app().shell(), url));
}

// Runs in two stages: run_openai_retouch produces the result, then save_retouch_output stores it.
// If the first stage fails, LK_TRY returns its error and nothing is saved.
CommandOutcome cmd_retouch_images_with_openai(Invocation& inv) {
    RetouchRequest request;
    request.asset_ids = LK_TRY(arg<std::vector<std::int64_t>>(inv, "assetIds"));
    request.instruction = LK_TRY(arg<std::string>(inv, "instruction"));
    request.model = LK_TRY(opt_arg<std::string>(inv, "model"));
    request.output = LK_TRY(opt_arg<AiOutputOptions>(inv, "output"));
    AppState* st = LK_TRY(inv.state());
    const CatalogPaths paths = catalog_paths_of(*st);
    auto base = LK_TRY(platform::openai_base_url(st->data_dir));
    // Passed as a function instead of a value, so the key is looked up when run_openai_retouch
    // calls it, and a lookup error can surface there.
    auto key = [st] { return required_openai_key(st->openai_key); };
    auto result = LK_TRY(run_openai_retouch(paths.catalog_file, key, base, request));
    // The saving alone is sent through run_blocking; the retouch above it has already finished in
    // the calling thread.
    App& app = inv.app();
    return reply_record(LK_TRY(app.runtime().run_blocking([&] { return save_retouch_output(app, paths, result); })));
}

// Unlike the retouch command, this one makes a single call that covers both the upscale and the
// saved asset. It therefore receives the app, the catalogue paths, the key lookup and a way to run
// blocking work.
CommandOutcome cmd_upscale_image_with_topaz(Invocation& inv) {
    TopazJob job;
    job.asset_id = LK_TRY(arg<std::int64_t>(inv, "assetId"));
    job.model = LK_TRY(opt_arg<std::string>(inv, "model"));
    AppState* st = LK_TRY(inv.state());
    const CatalogPaths paths = catalog_paths_of(*st);
    job.base_url = LK_TRY(platform::topaz_base_url(st->data_dir));
    App& app = inv.app();
    auto key = [st] { return required_topaz_key(st->topaz_key); };
    // Lets run_topaz_upscale choose which part of its work goes to the runtime. The work must
    // return a DerivedAsset or an error text, and the wrapper passes that result back unchanged.
    auto blocking = [&app](const std::function<std::expected<DerivedAsset, std::string>()>& work) {
        return app.runtime().run_blocking(work);
    };
    return reply_record(LK_TRY(run_topaz_upscale(app, paths, key, job, blocking)));
}

}  // namespace lumarko
