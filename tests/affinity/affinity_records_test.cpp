// Affinity job files, statuses and replies.
#include "affinity/affinity_records.h"
#include "support/record_check.h"

namespace lumarko {
namespace {

using namespace lumarko::testing;

// Fills only the seven members that a job file must have and leaves the others at their defaults,
// so comparing it with a file read from just those seven also checks the defaults.
AffinityJob sample_job() {
    AffinityJob job;
    job.id = "j1";
    job.catalog = "main";
    job.asset_id = 4;
    job.source = "/b/a.jpg";
    job.directory = "/home/a/Desktop/Lumarko Affinity/j1";
    job.input = "/home/a/Desktop/Lumarko Affinity/j1/a.jpg";
    job.work = "/home/a/Desktop/Lumarko Affinity/j1/a.af";
    return job;
}

TEST(AffinityRecords, JobFilesReadTheirDefaultsAndKeepEveryMember) {
    const std::string required = R"("id":"j1","catalog":"main","asset_id":4,"source":"/b/a.jpg","directory":"/home/a/Desktop/Lumarko Affinity/j1",)"
                                 R"("input":"/home/a/Desktop/Lumarko Affinity/j1/a.jpg","work":"/home/a/Desktop/Lumarko Affinity/j1/a.af")";
    EXPECT_EQ(must_read<AffinityJob>("{" + required + "}"), sample_job());
    // In the array form the values go by position. Eight entries are enough, the last a null for
    // the first optional member, while the same form with seven is refused below.
    EXPECT_EQ(must_read<AffinityJob>("[" + std::string(R"("j1","main",4,"/b/a.jpg","/home/a/Desktop/Lumarko Affinity/j1",)") +
                                     R"("/home/a/Desktop/Lumarko Affinity/j1/a.jpg","/home/a/Desktop/Lumarko Affinity/j1/a.af",null])"),
              sample_job());
    auto job = sample_job();
    job.output = {{"/b/a-1.af", "/b/a-1.jpg"}};
    job.next_snapshot = 2;
    job.saved_work_hash = std::string(64, 'a');
    job.retained_closed = true;
    expect_round_trip(job);
    expect_round_trip(sample_job());
    auto pretty = to_pretty_json(job).value();
    // Drops spaces and newlines outside strings so that the pretty form can be compared with the
    // compact one. The blanks inside paths such as "Lumarko Affinity" must stay. Toggling at each
    // quote works because no string of this job holds an escaped quote.
    std::string squeezed;
    bool in_string = false;
    for (char c : pretty) {
        if (c == '"') in_string = !in_string;
        if (in_string || (c != ' ' && c != '\n')) squeezed += c;
    }
    EXPECT_EQ(squeezed, compact(job));

    // 4294967296 is 2^32, one more than a u32 holds. 1e0 is a whole number but written as floating
    // point, and is refused for its type. The last case has 14 entries for 13 members.
    const std::pair<std::string, std::string> cases[] = {
        {R"(["j1","main",4,"/s","/d","/i","/w"])", "invalid length 7, expected struct AffinityJob with 13 elements"},
        {R"({"id":"j1","asset_id":4,"source":"/s","directory":"/d","input":"/i"})", "missing field `catalog`"},
        {"{" + required + R"(,"next_snapshot":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {"{" + required + R"(,"next_snapshot":-1})", "invalid value: integer `-1`, expected u32"},
        {"{" + required + R"(,"next_snapshot":1e0})", "invalid type: floating point `1.0`, expected u32"},
        {"{" + required + R"(,"output":["/a"]})", "invalid length 1, expected a tuple of size 2"},
        {R"(["j1","main",4,"/s","/d","/i","/w",null,null,null,1,null,false,1])", "invalid length 14, expected fewer elements in array"},
    };
    for (const auto& [input, result] : cases) EXPECT_EQ(value_read<AffinityJob>(input), result) << input;

    // The byte 0xFF occurs in no valid UTF-8 text, so writing the job must give an error and not a
    // changed path.
    job.source = "/b/\xff.jpg";
    auto bad = to_pretty_json(job);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "path contains invalid UTF-8 characters");
}

TEST(AffinityRecords, QualityStatusAndReplies) {
    EXPECT_EQ(must_read<AffinityQuality>(R"("high")"), AffinityQuality::high);
    EXPECT_EQ(value_read<AffinityQuality>(R"("High")"), "unknown variant `High`, expected one of `highest`, `high`, `medium`, `low`");
    EXPECT_EQ(compact(AffinityQuality::highest), R"("highest")");

    // The status line stands between other output and ends in a carriage return, and neither may
    // disturb the reading.
    auto status = parse_document_status("Affinity 2.5\nLK_DOCUMENT_STATUS:{\"paths\":[\"/d/a.af\"],\"current\":null}\r\nbye\n");
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, (DocumentStatus{{"/d/a.af"}, std::nullopt}));
    EXPECT_EQ(parse_document_status(R"(LK_DOCUMENT_STATUS:{"paths":[]})").value(), DocumentStatus{});
    // Columns count from the JSON after the marker: the closing brace of {"current":"/a"} is its
    // 16th character.
    EXPECT_EQ(parse_document_status(R"(LK_DOCUMENT_STATUS:{"current":"/a"})").error(), "missing field `paths` at line 1 column 16");
    EXPECT_EQ(parse_document_status(R"(LK_DOCUMENT_STATUS:[[]])").error(),
              "invalid length 1, expected struct DocumentStatus with 2 elements at line 1 column 4");
    EXPECT_EQ(parse_document_status("nichts").error(), "Affinity meldet keinen Dokumentstatus");

    // An unset message is written as null and empty lists as [], so the reply keeps all its
    // members.
    EXPECT_EQ(compact(AffinitySessionStatus{true, {"j1"}, "j1", std::nullopt, {}, {}}),
              R"({"available":true,"open_ids":["j1"],"current_id":"j1","message":null,"ended_ids":[],"retained_ids":[]})");
    EXPECT_EQ(compact(AffinityAssetLink{9, "/b/a-1.jpg", "/b/a-1.af", 10}),
              R"({"asset_id":9,"path":"/b/a-1.jpg","af_path":"/b/a-1.af","af_asset_id":10})");
}

}  // namespace
}  // namespace lumarko
