// Answers of the AI services, remote-worker records and the panorama source list.
#include "base/records/ai_records.h"
#include "base/records/panorama_records.h"
#include "base/records/remote_worker_records.h"
#include "record_check.h"

namespace lumarko {
namespace {

using namespace lumarko::testing;

// Members the records do not know, such as object and created, are skipped, while known ones are
// still checked for their type.
TEST(AiRecords, AnswersSkipForeignMembersAndCheckTheirTypes) {
    auto models = must_read<OpenAiModelsResponse>(R"({"object":"list","data":[{"id":"gpt-image-1","created":1},{"id":"dall-e-2"}]})");
    ASSERT_EQ(models.data.size(), 2u);
    EXPECT_EQ(models.data[1].id, "dall-e-2");
    EXPECT_TRUE(must_read<OpenAiModelsResponse>(R"({"data":[]})").data.empty());
    // An entry that carries just a url is valid and leaves b64_json empty, so a caller has to test
    // for it before use.
    EXPECT_FALSE(must_read<OpenAiImageResponse>(R"({"data":[{"url":"https://x"}]})").data.at(0).b64_json);
    EXPECT_EQ(must_read<TopazStatusResponse>(R"({"status":"Processing","progress":42})").progress, 42.0);
    EXPECT_EQ(must_read<TopazProcessResponse>(R"({"process_id":"p1","eta":12})").eta, 12);
    EXPECT_EQ(must_read<AiOutputOptions>(R"(["1024x1024","high"])").quality, "high");

    // The text reader adds a position to its errors. In {"object":"list"} the missing member shows
    // at the closing brace, column 17. The second data key is refused at column 17 as well, where
    // its name ends and before its value is read. A map in place of the list is reported at column
    // 8, the colon before it. Whitespace after the document is allowed, a second document is not;
    // "read" marks accepted input.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"object":"list"})", "missing field `data` at line 1 column 17"},
        {R"({"data":[{"id":1}]})", "invalid type: integer `1`, expected a string at line 1 column 16"},
        {R"({"data":{}})", "invalid type: map, expected a sequence at line 1 column 8"},
        {R"({"data":[]} {"data":[]})", "trailing characters at line 1 column 13"},
        {"{\"data\":[]}\n\n  ", "read"},
        {R"({"data":[],"data":[]})", "duplicate field `data` at line 1 column 17"},
    };
    for (const auto& [input, result] : cases) EXPECT_EQ(text_read<OpenAiModelsResponse>(input), result) << input;
    EXPECT_EQ(value_read<TopazProcessResponse>(R"({"process_id":"p","eta":12.5})"), "invalid type: floating point `12.5`, expected i64");
    // The number is 2^63, just beyond i64. It counts as an integer out of range, unlike 12.5
    // above, which has the wrong type.
    EXPECT_EQ(value_read<TopazProcessResponse>(R"({"process_id":"p","eta":9223372036854775808})"),
              "invalid value: integer `9223372036854775808`, expected i64");
    EXPECT_EQ(value_read<TopazStatusResponse>(R"({"progress":1})"), "missing field `status`");
    // A null does not stand for an absent or empty address here; the member must be a string.
    EXPECT_EQ(value_read<TopazDownloadResponse>(R"({"download_url":null})"), "invalid type: null, expected a string");
    EXPECT_EQ(value_read<AiOutputOptions>(R"({"size":"1024x1024"})"), "missing field `quality`");
    EXPECT_EQ(value_read<AiOutputOptions>(R"(["a","b","c"])"), "invalid length 3, expected fewer elements in array");
}

TEST(WorkerRecords, JobsIdentitiesAndPackagesReadTheirFixedForms) {
    // One complete identity, reused by the object cases so that each of them differs in the member
    // it is about.
    const std::string identity = R"({"source":"/srv/m/a.mp4","size":10,"mtimeNs":1500000000000000000,"mtimeSec":1500000000,"sample":"ab"})";
    // created is absent and reads as 0.0, and a null error reads as none. updated and ffmpeg do
    // not belong to the eight members and are skipped.
    auto job = must_read<worker::Job>(R"({"key":"k","identity":)" + identity +
                                      R"(,"format":"lk-editor-1","state":"ready","stage":"Fertig","percent":100,"error":null,"updated":5,"ffmpeg":"/usr/bin/ffmpeg"})");
    EXPECT_EQ(job.created, 0.0);
    EXPECT_FALSE(job.error);
    EXPECT_EQ(job.identity.mtimeSec, 1500000000u);
    // The eight positions are key, identity, format, state, stage, percent, created and error. The
    // identity inside may be an array too, here with its five values.
    EXPECT_EQ(must_read<worker::Job>(R"(["k",["/s",1,2,0,"x"],"f","queued","Warten",0,1.5,"kaputt"])").error, "kaputt");

    // percent must be an integer from 0 to 255 for the reader: 300 does not fit a u8, and 100.0 is
    // refused for its decimal point. 1.5e18 is a whole number but written as floating point, so it
    // is no u64. An array of six is too short although an object may leave created out.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"key":"k","identity":)" + identity + R"(,"format":"f","state":"s","stage":"t","percent":100.0})",
         "invalid type: floating point `100.0`, expected u8"},
        {R"({"key":"k","identity":)" + identity + R"(,"format":"f","state":"s","stage":"t","percent":300})",
         "invalid value: integer `300`, expected u8"},
        {R"({"identity":)" + identity + R"(,"state":"s","stage":"t","percent":1})", "missing field `key`"},
        {R"({"key":"k","identity":{"source":"/a","size":-1,"mtimeNs":0,"mtimeSec":0,"sample":""},"format":"f","state":"s","stage":"t","percent":1})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"key":"k","identity":{"source":"/a","size":1,"mtimeNs":1.5e18,"mtimeSec":0,"sample":""},"format":"f","state":"s","stage":"t","percent":1})",
         "invalid type: floating point `1.5e18`, expected u64"},
        {R"(["k",["/s",1,2,0],"f","queued","Warten",0,1.5,null])", "invalid length 4, expected struct Identity with 5 elements"},
        {R"(["k",["/s",1,2,0,"x"],"f","queued","Warten",0])", "invalid length 6, expected struct Job with 8 elements"},
    };
    for (const auto& [input, result] : cases) EXPECT_EQ(value_read<worker::Job>(input), result) << input;

    const std::string ready = R"({"key":"k","identity":)" + identity + R"(,"format":"f","state":"ready","stage":"t","percent":100})";
    // A package without files is valid, but files has to be a map: {} reads and [] is refused,
    // even though both are empty.
    EXPECT_TRUE(must_read<worker::Package>(R"({"job":)" + ready + R"(,"files":{}})").files.empty());
    EXPECT_EQ(must_read<worker::Package>(R"([)" + ready + R"(,{"waveform.bin":"AAE="}])").files.at("waveform.bin"), "AAE=");
    EXPECT_EQ(value_read<worker::Package>(R"({"job":)" + ready + R"(,"files":{"a":1}})"), "invalid type: integer `1`, expected a string");
    EXPECT_EQ(value_read<worker::Package>(R"({"job":)" + ready + R"(,"files":[]})"), "invalid type: sequence, expected a map");
}

TEST(WorkerRecords, PreparedKeepsItsProbeTreeAndOptionalPreview) {
    worker::Prepared p;
    p.key = "k";
    // The probe is kept as a JSON tree and not mapped to members. Its objects sort their keys, so
    // format is written before streams although the input has them the other way round; the
    // comparison of the trees below is not affected.
    p.probe = nlohmann::json::parse(R"({"streams":[{"codec_type":"video","width":640}],"format":{"duration":"1.5"}})");
    p.exif = "";
    p.image = true;
    EXPECT_EQ(compact(p), R"({"key":"k","probe":{"format":{"duration":"1.5"},"streams":[{"codec_type":"video","width":640}]},)"
                          R"("exif":"","jpeg":null,"image":true,"no_cover":false})");
    auto back = must_read<worker::Prepared>(compact(p));
    EXPECT_EQ(back.probe, p.probe);
    EXPECT_FALSE(back.jpeg);
    // The null probe passes, since the tree may hold any JSON value, and the error names exif
    // instead. An empty string would be enough for exif, as above, but the key must be there.
    EXPECT_EQ(value_read<worker::Prepared>(R"({"key":"k","probe":null,"image":true,"no_cover":true})"), "missing field `exif`");
    EXPECT_EQ(value_read<worker::Prepared>(R"(["k",{},"",null,true])"), "invalid length 5, expected struct Prepared with 6 elements");
}

// The second source has no uuid: it is written as null, and an object without the key reads back
// to the same value. path and the fourth array position, where it belongs, cannot be left out.
TEST(PanoramaRecords, SourceListsRoundTripAndNeedTheirPath) {
    const std::vector<panorama::Source> list = {{4, "u-4", "a.jpg", "/b/a.jpg"}, {5, std::nullopt, "b.jpg", "/b/b.jpg"}};
    EXPECT_EQ(compact(list), R"([{"asset_id":4,"asset_uuid":"u-4","filename":"a.jpg","path":"/b/a.jpg"},)"
                             R"({"asset_id":5,"asset_uuid":null,"filename":"b.jpg","path":"/b/b.jpg"}])");
    expect_round_trip(list);
    EXPECT_EQ(must_read<panorama::Source>(R"({"asset_id":5,"filename":"b.jpg","path":"/b/b.jpg"})"), list[1]);
    EXPECT_EQ(value_read<panorama::Source>(R"({"asset_id":5,"filename":"b.jpg"})"), "missing field `path`");
    EXPECT_EQ(value_read<panorama::Source>(R"([5,null,"b.jpg"])"), "invalid length 3, expected struct Source with 4 elements");
    EXPECT_EQ(value_read<std::vector<panorama::Source>>(R"({})"), "invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace lumarko
