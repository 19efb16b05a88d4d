// The dispatcher: name lookup, kinds, argument errors and the one answer per call.
#include <atomic>
#include <map>
#include <future>
#include <set>

#include <gtest/gtest.h>

#include "app/command_table.h"
#include "support/harness.h"

namespace lumarko {
namespace {

using testing::Harness;
using nlohmann::json;

// Walks the whole table and looks each name up again, so a lookup that lands on a neighbouring
// entry fails here. The totals must agree: 123 + 79 + 10 = 212. A new command changes the name
// count and the count of its kind.
TEST(CommandTable, HoldsEveryNameOnceWithItsKind) {
    std::map<CommandKind, int> kinds;
    std::set<std::string_view> names;
    for (const auto& e : command_table()) {
        ++kinds[e.kind];
        // insert reports false for a name already in the set, which catches duplicates.
        EXPECT_TRUE(names.insert(e.name).second) << e.name;
        // The shortest and longest permitted names; the test of unlisted names uses 9 and 33
        // letters, just outside these limits.
        EXPECT_GE(e.name.size(), 10u);
        EXPECT_LE(e.name.size(), 32u);
        // The lookup answers this command's entry, not a neighbour's.
        const CommandEntry* found = find_command(e.name);
        ASSERT_NE(found, nullptr) << e.name;
        EXPECT_EQ(found->name, e.name);
        EXPECT_EQ(found->kind, e.kind) << e.name;
        EXPECT_EQ(found->fn, e.fn) << e.name;
        EXPECT_EQ(found->built, e.built) << e.name;
    }
    EXPECT_EQ(names.size(), 212u);
    EXPECT_EQ(kinds[CommandKind::sync], 123);
    EXPECT_EQ(kinds[CommandKind::async], 79);
    EXPECT_EQ(kinds[CommandKind::dispatcher], 10);
}

TEST(CommandTable, SpotChecksOfKinds) {
    const std::pair<const char*, CommandKind> cases[] = {
        {"initialize_app", CommandKind::async},     {"catalog_info", CommandKind::dispatcher},
        {"list_assets", CommandKind::sync},         {"catalog_cleanup", CommandKind::async},
        {"compare_catalog_backup", CommandKind::dispatcher}, {"uninstall_select_catalogs", CommandKind::async},
        {"validate_video_encoding_command", CommandKind::dispatcher}, {"reveal_saved_catalog_in_finder", CommandKind::sync},
    };
    for (auto [name, kind] : cases) {
        ASSERT_NE(find_command(name), nullptr) << name;
        EXPECT_EQ(find_command(name)->kind, kind) << name;
    }
}

// Near misses of a real command: one letter changed, a capital, a trailing space, the last letter
// cut off, lengths just outside the range and the empty name. The reply repeats the name
// unchanged, the trailing space included.
TEST(Dispatcher, UnlistedNamesAreAnsweredNotFoundByTheShell) {
    Harness h;
    for (std::string name : std::vector<std::string>{"list_assetz", "List_assets", "list_assets ", "open_preferences",
                             std::string(9, 'a'), std::string(33, 'a'), std::string(), "list_asset"}) {
        auto a = h.call(name);
        EXPECT_FALSE(a.ok) << name;
        EXPECT_EQ(a.reply, "Command " + name + " not found");
    }
}

// For an unknown name the dispatcher returns false and leaves the channel untouched, so the caller
// still has to give the one answer. For a known name it returns true and has taken over the
// answering, even when the command fails because nothing is initialised.
TEST(Dispatcher, UnlistedNameIsNotAnsweredByTheDispatcher) {
    Harness h;
    std::atomic<int> answers{0};
    auto reply = std::make_shared<ReplyChannel>([&](bool, std::string) { ++answers; });
    EXPECT_FALSE(dispatch_ipc_command(h.app(), CommandCall("list_assetz", json::object(), "main", reply)));
    EXPECT_EQ(answers.load(), 0);
    EXPECT_TRUE(dispatch_ipc_command(h.app(), CommandCall("list_assets", json::object(), "main", reply)));
    // The count is read right after the dispatch, which works because list_assets is a sync
    // command and has been answered by then.
    EXPECT_EQ(answers.load(), 1);
}

TEST(Dispatcher, ArgumentErrorsNameTheKeyAndCommand) {
    Harness h;
    // With exact set the whole reply must match, otherwise only its beginning, as the rest is the
    // parser's own wording.
    struct Case { json args; std::string prefix; bool exact; };
    const std::string p = "invalid args `id` for command `asset_data`: ";
    // An empty object, an array and null all count as a missing key, while a key that is present
    // with null is a type error. Numbers written as floating point are refused even when whole,
    // such as 3.0 and 1e3. 9223372036854775808 is one above the largest signed 64-bit integer and
    // is refused as a value, not as a type.
    const Case cases[] = {
        {json::object(), p + "command asset_data missing required key id", true},
        {json::array(), p + "command asset_data missing required key id", true},
        {json(nullptr), p + "command asset_data missing required key id", true},
        {{{"id", nullptr}}, p + "invalid type: null", false},
        {{{"id", 3.0}}, p + "invalid type: floating point", false},
        {json::parse(R"({"id":1e3})"), p + "invalid type: floating point", false},
        {json::parse(R"({"id":9223372036854775808})"), p + "invalid value: integer `9223372036854775808`", false},
        {{{"id", "3"}}, p + "invalid type: string \"3\"", false},
    };
    for (const auto& c : cases) {
        auto a = h.call("asset_data", c.args);
        ASSERT_FALSE(a.ok) << c.args;
        ASSERT_TRUE(a.reply.is_string());
        if (c.exact) EXPECT_EQ(a.reply.get<std::string>(), c.prefix) << c.args;
        else EXPECT_TRUE(a.reply.get<std::string>().starts_with(c.prefix)) << a.reply << " for " << c.args;
    }
}

// Arguments are checked before the state: malformed ones get their own error even without a
// catalogue, and only well-formed ones get this far. A negative id is well formed, and an unknown
// extra key is ignored.
TEST(Dispatcher, WellFormedCallBeforeAnyInitialisationSaysSoInGerman) {
    Harness h;
    for (json args : {json{{"id", 3}}, json{{"id", -3}}, json{{"id", 3}, {"extra", "x"}}}) {
        auto a = h.call("asset_data", args);
        ASSERT_FALSE(a.ok);
        EXPECT_EQ(a.reply, "Katalog ist noch nicht geöffnet: Die Anwendung wurde noch nicht initialisiert (initialize_app).");
    }
}

TEST(Dispatcher, BytesPayloadFailsEveryArgument) {
    Harness h;
    std::string text;
    auto reply = std::make_shared<ReplyChannel>([&](bool, std::string t) { text = t; });
    CommandCall call("asset_data", json::object(), "main", reply);
    // The flag takes precedence over the JSON arguments, so the error speaks of the bytes payload
    // and not of a missing key. The dispatcher still returns true, because the error is its
    // answer.
    call.bytes_payload = true;
    EXPECT_TRUE(dispatch_ipc_command(h.app(), std::move(call)));
    EXPECT_EQ(json::parse(text), "invalid args `id` for command `asset_data`: command asset_data expected a value "
                                 "for key id but the IPC call used a bytes payload");
}

TEST(Dispatcher, PendingCommandsSayTheyAreNotBuilt) {
    Harness h;
    for (const auto& e : command_table()) {
        // An entry without a function is listed but cannot run. It is found by name, so the reply
        // differs from the one for an unknown command.
        if (e.fn) continue;
        auto a = h.call(std::string(e.name));
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.reply, "Befehl noch nicht verfügbar: " + std::string(e.name));
    }
}

TEST(Dispatcher, AsyncCommandIsAnsweredFromItsTask) {
    Harness h;
    // Starts as the id of no thread. The callback stores its own id before it fulfils the promise,
    // so the id is in place once the future is ready. A second answer would make set_value throw.
    std::atomic<std::thread::id> answer_thread{};
    std::promise<std::string> done;
    auto reply = std::make_shared<ReplyChannel>([&](bool, std::string t) {
        answer_thread = std::this_thread::get_id();
        done.set_value(t);
    });
    EXPECT_TRUE(dispatch_ipc_command(h.app(), CommandCall("catalog_cleanup", json{{"kind", 5}}, "main", reply)));
    auto f = done.get_future();
    // The limit turns a missing answer into a failed test instead of an endless wait.
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The answer must come from another thread than the dispatching one. What it says is left
    // open, only that it is not empty.
    EXPECT_NE(answer_thread.load(), std::this_thread::get_id());
    EXPECT_FALSE(f.get().empty());
}

}  // namespace
}  // namespace lumarko
