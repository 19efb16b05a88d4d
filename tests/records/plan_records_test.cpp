// The relocation plan, Affinity job files and statuses, and the uninstall plan.
#include "base/records/affinity_records.h"
#include "base/records/relocation_records.h"
#include "base/records/uninstall_records.h"
#include "record_check.h"

namespace lumarko {
namespace {

using namespace lumarko::testing;

// A plan reads as an object with named members or as an array in declaration order. The nested
// matches follow the same rule, so the array form below has an array for the match as well.
TEST(RelocationRecords, PlanRoundTripsInBothForms) {
    relink::Plan plan{"/home/a/catalog.sqlite3", "main", "/media/alt", "/media/neu", 3, 1, 1, 0, 0,
                      {{4, "/media/alt/a.jpg", "/media/neu/a.jpg", 123}}};
    expect_round_trip(plan);
    // A default plan has empty strings and no matches, which must survive the round trip just like
    // filled members.
    expect_round_trip(relink::Plan{});
    EXPECT_EQ(compact(plan), R"({"database":"/home/a/catalog.sqlite3","catalog_id":"main","folder":"/media/alt",)"
                             R"("search_folder":"/media/neu","missing":3,"ambiguous":1,"not_found":1,"unavailable":0,)"
                             R"("unreadable_entries":0,"matches":[{"asset_id":4,"old_path":"/media/alt/a.jpg",)"
                             R"("new_path":"/media/neu/a.jpg","file_size":123}]})");
    EXPECT_EQ(must_read<relink::Plan>(
                  R"(["/home/a/catalog.sqlite3","main","/media/alt","/media/neu",3,1,1,0,0,[[4,"/media/alt/a.jpg","/media/neu/a.jpg",123]]])"),
              plan);
    // Wrong values are reported as soon as they are met, before missing members: {"database":1}
    // fails on the type although the other keys are absent too. Missing members are named in
    // declaration order, so folder comes before the counters. 9223372036854775808 is 2^63, one
    // more than an i64 can hold. Errors inside a match name Match, not Plan.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"database":"d","catalog_id":"c","folder":"f","search_folder":"s","missing":0,"ambiguous":0,"not_found":0,"unavailable":0,"unreadable_entries":0})",
         "missing field `matches`"},
        {R"({"database":"d","catalog_id":"c","search_folder":"s","matches":[]})", "missing field `folder`"},
        {R"({"database":"d","catalog_id":"c","folder":"f","search_folder":"s","missing":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"database":"d","catalog_id":"c","folder":"f","search_folder":"s","missing":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"(["d","c","f","s",0,0,0,0,0])", "invalid length 9, expected struct Plan with 10 elements"},
        {R"(["d","c","f","s",0,0,0,0,0,[],1])", "invalid length 11, expected fewer elements in array"},
        {R"(["d","c","f","s",0,0,0,0,0,{}])", "invalid type: map, expected a sequence"},
        {R"(["d","c","f","s",0,0,0,0,0,[[1,"a","b"]]])", "invalid length 3, expected struct Match with 4 elements"},
        {R"(["d","c","f","s",0,0,0,0,0,[[1,"a","b",9223372036854775808]]])", "invalid value: integer `9223372036854775808`, expected i64"},
        {R"(5)", "invalid type: integer `5`, expected struct Plan"},
        {R"({"database":1})", "invalid type: integer `1`, expected a string"},
    };
    for (const auto& [input, result] : cases) EXPECT_EQ(value_read<relink::Plan>(input), result) << input;
}

// Sets just the seven members a job file must contain. The others keep their C++ defaults, so
// comparing a parsed job with this one also checks the defaults the reader fills in.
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
    // Kept without the surrounding braces so that the cases below can append one more member
    // before closing the object.
    const std::string required = R"("id":"j1","catalog":"main","asset_id":4,"source":"/b/a.jpg","directory":"/home/a/Desktop/Lumarko Affinity/j1",)"
                                 R"("input":"/home/a/Desktop/Lumarko Affinity/j1/a.jpg","work":"/home/a/Desktop/Lumarko Affinity/j1/a.af")";
    EXPECT_EQ(must_read<AffinityJob>("{" + required + "}"), sample_job());
    // Eight of the thirteen positions are given, and the last five take their defaults. The eighth
    // has to be there, if only as null: the case with seven elements below is refused.
    EXPECT_EQ(must_read<AffinityJob>("[" + std::string(R"("j1","main",4,"/b/a.jpg","/home/a/Desktop/Lumarko Affinity/j1",)") +
                                     R"("/home/a/Desktop/Lumarko Affinity/j1/a.jpg","/home/a/Desktop/Lumarko Affinity/j1/a.af",null])"),
              sample_job());
    // Filling optional members shows that they survive writing and reading, which a job with
    // defaults alone could not.
    auto job = sample_job();
    job.output = {{"/b/a-1.af", "/b/a-1.jpg"}};
    job.next_snapshot = 2;
    job.saved_work_hash = std::string(64, 'a');
    job.retained_closed = true;
    expect_round_trip(job);
    expect_round_trip(sample_job());
    auto pretty = to_pretty_json(job).value();
    // Removes the layout of the pretty text so that it can be compared with the compact text.
    // Spaces inside strings must stay, because the directory contains "Lumarko Affinity".
    std::string squeezed;
    bool in_string = false;
    for (char c : pretty) {
        // Switching at each quote works because no string in this job contains an escaped quote; a
        // path with one would throw the state out of step.
        if (c == '"') in_string = !in_string;
        if (in_string || (c != ' ' && c != '\n')) squeezed += c;
    }
    // Equality here means that both writers emit the same members in the same order and differ in
    // whitespace alone.
    EXPECT_EQ(squeezed, compact(job));

    // 4294967296 is 2^32, one above the largest u32. The value 1e0 equals 1 but counts as floating
    // point because of how it is written, so it is refused as well. The output pair needs exactly
    // two entries, and a fourteenth element exceeds the thirteen members.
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

    // The byte 0xff cannot occur in UTF-8. Writing fails as a whole instead of replacing the byte,
    // since an altered path would name a different file.
    job.source = "/b/\xff.jpg";
    auto bad = to_pretty_json(job);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "path contains invalid UTF-8 characters");
}

TEST(AffinityRecords, QualityStatusAndReplies) {
    EXPECT_EQ(must_read<AffinityQuality>(R"("high")"), AffinityQuality::high);
    // Names are matched exactly, so the capital H makes this an unknown variant.
    EXPECT_EQ(value_read<AffinityQuality>(R"("High")"), "unknown variant `High`, expected one of `highest`, `high`, `medium`, `low`");
    EXPECT_EQ(compact(AffinityQuality::highest), R"("highest")");

    // The status is the JSON after the marker on its own line; program output before and after it
    // is ignored. The line ends in \r\n, and the \r must not be taken for trailing text.
    auto status = parse_document_status("Affinity 2.5\nLK_DOCUMENT_STATUS:{\"paths\":[\"/d/a.af\"],\"current\":null}\r\nbye\n");
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, (DocumentStatus{{"/d/a.af"}, std::nullopt}));
    // In an object, current may be absent and reads as empty, whereas paths is required. An array
    // needs both positions, as the [[]] case shows.
    EXPECT_EQ(parse_document_status(R"(LK_DOCUMENT_STATUS:{"paths":[]})").value(), DocumentStatus{});
    // Columns count from the start of the JSON, not of the line: {"current":"/a"} has 16
    // characters and the error is noted at its closing brace.
    EXPECT_EQ(parse_document_status(R"(LK_DOCUMENT_STATUS:{"current":"/a"})").error(), "missing field `paths` at line 1 column 16");
    EXPECT_EQ(parse_document_status(R"(LK_DOCUMENT_STATUS:[[]])").error(),
              "invalid length 1, expected struct DocumentStatus with 2 elements at line 1 column 4");
    EXPECT_EQ(parse_document_status("nichts").error(), "Affinity meldet keinen Dokumentstatus");

    // An absent message is written as null and empty lists as [], so the reply has the same keys
    // in each state.
    EXPECT_EQ(compact(AffinitySessionStatus{true, {"j1"}, "j1", std::nullopt, {}, {}}),
              R"({"available":true,"open_ids":["j1"],"current_id":"j1","message":null,"ended_ids":[],"retained_ids":[]})");
    EXPECT_EQ(compact(AffinityAssetLink{9, "/b/a-1.jpg", "/b/a-1.af", 10}),
              R"({"asset_id":9,"path":"/b/a-1.jpg","af_path":"/b/a-1.af","af_asset_id":10})");
}

TEST(UninstallRecords, PlanIsCompactWithEveryMemberAndReadsBothForms) {
    uninstall::Plan empty;
    // Empty members are written too, so a default plan still shows its seven keys.
    EXPECT_EQ(compact(empty), R"({"token":"","targets":[],"retained":[],"notes":[],"registry_keys":[],"empty_directories":[],"executable":""})");
    // The note comes from the shared constant, so the test does not depend on its wording. It is
    // converted to std::string because the plan stores its own strings.
    uninstall::Plan plan{"0b8f6f1e-7c3a-4b7e-9f51-2d7c1c0b5a11", {"/home/a/.local/share/de.tovi.lumarko"}, {},
                         {std::string(uninstall::kFixedNotes[0])}, {}, {"/opt/lumarko"}, "/opt/lumarko/lumarko"};
    expect_round_trip(plan);
    EXPECT_EQ(must_read<uninstall::Plan>(R"(["0b8f6f1e-7c3a-4b7e-9f51-2d7c1c0b5a11",["/home/a/.local/share/de.tovi.lumarko"],[],)"
                                         R"([")" + std::string(uninstall::kFixedNotes[0]) +
                                         R"("],[],["/opt/lumarko"],"/opt/lumarko/lumarko"])"),
              plan);
    // An absent list is an error and is not read as an empty one.
    EXPECT_EQ(value_read<uninstall::Plan>(R"({"token":"t","targets":[],"retained":[],"registry_keys":[],"empty_directories":[],"executable":"/x"})"),
              "missing field `notes`");
    // The space follows the plan at column size + 1, so the stray x stands at size + 2.
    EXPECT_EQ(text_read<uninstall::Plan>(compact(plan) + " x"), "trailing characters at line 1 column " + std::to_string(compact(plan).size() + 2));
    // Added last because the checks above still need a plan that can be written. One unreadable
    // path in a list is enough to make the whole record fail.
    plan.targets.push_back("/home/a/\xfe");
    EXPECT_EQ(to_compact_json(plan).error(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace lumarko
