// Command arguments read through the record reader, and replies written by the record writer.
#include <gtest/gtest.h>

#include "app/command_args.h"
#include "base/records/file_move_records.h"
#include "support/harness.h"

namespace lumarko {
namespace {

// Holds a path because a path, unlike the other replies used here, can make the writer fail.
struct PathReply {
    std::filesystem::path path;
};
LK_RECORD(PathReply, LK_M(path))

class CommandArgs : public ::testing::Test {
protected:
    // The command name is passed in because it becomes part of the error text that the tests
    // compare.
    template <class T>
    std::expected<T, std::string> read(std::string_view command, const std::string& args, std::string_view key) {
        CommandCall call(std::string(command), nlohmann::json::parse(args), "main", nullptr);
        Invocation inv(h_.app(), call);
        return arg<T>(inv, key);
    }
    // The command is fixed to "list_assets", the name the expected error of the optional read
    // quotes.
    template <class T>
    std::expected<std::optional<T>, std::string> read_opt(const std::string& args, std::string_view key) {
        CommandCall call("list_assets", nlohmann::json::parse(args), "main", nullptr);
        Invocation inv(h_.app(), call);
        return opt_arg<T>(inv, key);
    }
    testing::Harness h_;
};

TEST_F(CommandArgs, RecordListArgumentsFailAtTheirFirstBadElement) {
    // One list mixes the array form and the object form of the record. The unknown key "x" is
    // skipped.
    auto moves = read<std::vector<AssetFileMove>>("move_asset_files", R"({"moves":[[4,"/a","/b"],{"asset_id":5,"old_path":"/c","new_path":"/d","x":1}]})", "moves");
    ASSERT_TRUE(moves) << moves.error();
    EXPECT_EQ(moves->at(1), (AssetFileMove{5, "/c", "/d"}));
    // The last two cases differ: a null value reaches the list reader and fails on its type, while
    // a missing key is reported before any value is read. The number 4.0 is refused although it is
    // whole.
    const std::pair<const char*, const char*> bad[] = {
        {R"({"moves":[[4,"/a"]]})", "invalid length 2, expected struct AssetFileMove with 3 elements"},
        {R"({"moves":[{"asset_id":4.0,"old_path":"/a","new_path":"/b"}]})", "invalid type: floating point `4.0`, expected i64"},
        {R"({"moves":{}})", "invalid type: map, expected a sequence"},
        {R"({"moves":null})", "invalid type: null, expected a sequence"},
        {R"({})", "command move_asset_files missing required key moves"},
    };
    for (auto [args, reason] : bad) {
        auto r = read<std::vector<AssetFileMove>>("move_asset_files", args, "moves");
        ASSERT_FALSE(r) << args;
        EXPECT_EQ(r.error(), std::string("invalid args `moves` for command `move_asset_files`: ") + reason);
    }
    // Optional covers only an absent or null list. Once a list is given, each record in it must be
    // complete.
    auto files = read<std::optional<std::vector<IPhoneFile>>>("iphone_download_files", R"({"files":[{"id":"a","filename":"b"}]})", "files");
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error(), "invalid args `files` for command `iphone_download_files`: missing field `createdAt`");
}

TEST_F(CommandArgs, OptionalArgumentsTreatNullAsAbsent) {
    // Arguments given as an array have no keys, so "[1,2]" counts as absent as well.
    for (const char* args : {R"({})", R"({"assetIds":null})", R"([1,2])"}) {
        auto r = read_opt<std::vector<std::int64_t>>(args, "assetIds");
        ASSERT_TRUE(r) << args;
        EXPECT_FALSE(r->has_value()) << args;
    }
    auto ids = read_opt<std::vector<std::int64_t>>(R"({"assetIds":[3,-1]})", "assetIds");
    // The outer test is for a failed read, the inner one for an absent argument. Both must hold
    // before the double dereference below.
    ASSERT_TRUE(ids && *ids);
    EXPECT_EQ(**ids, (std::vector<std::int64_t>{3, -1}));
    // A bad element makes the read fail; it is not turned into an absent argument, which would
    // hide the caller's mistake.
    auto bad = read_opt<std::vector<std::int64_t>>(R"({"assetIds":[1,"2"]})", "assetIds");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "invalid args `assetIds` for command `list_assets`: invalid type: string \"2\", expected i64");
}

TEST_F(CommandArgs, RepliesAreCompactAndAPathThatIsNotUtf8IsAJsonError) {
    EXPECT_EQ(reply_record(std::vector<AssetFileMove>{{1, "/a", "/b"}})->text, R"([{"asset_id":1,"old_path":"/a","new_path":"/b"}])");
    EXPECT_EQ(reply_record(std::optional<AssetFileMove>{})->text, "null");
    // The fraction is kept so that the number still reads as floating point.
    EXPECT_EQ(reply_record(2.0)->text, "2.0");
    EXPECT_EQ(reply_null().text, "null");
    // The byte 0xFE cannot occur in UTF-8. The reply fails as a whole, and the writer's own text
    // is passed on behind "JSON error: ".
    auto bad = reply_record(PathReply{std::filesystem::path("/x/\xfe")});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "JSON error: path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace lumarko
