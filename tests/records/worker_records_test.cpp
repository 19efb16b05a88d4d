// The remote-worker records: jobs, identities, packages and prepared catalogue entries.
#include "base/records/remote_worker_records.h"
#include "support/record_check.h"

namespace lumarko {
namespace {

using namespace lumarko::testing;

TEST(WorkerRecords, JobsIdentitiesAndPackagesReadTheirFixedForms) {
    const std::string identity = R"({"source":"/srv/m/a.mp4","size":10,"mtimeNs":1500000000000000000,"mtimeSec":1500000000,"sample":"ab"})";
    auto job = must_read<worker::Job>(R"({"key":"k","identity":)" + identity +
                                      R"(,"format":"lk-editor-1","state":"ready","stage":"Fertig","percent":100,"error":null,"updated":5,"ffmpeg":"/usr/bin/ffmpeg"})");
    EXPECT_EQ(job.created, 0.0);
    EXPECT_FALSE(job.error);
    EXPECT_EQ(job.identity.mtimeSec, 1500000000u);
    EXPECT_EQ(must_read<worker::Job>(R"(["k",["/s",1,2,0,"x"],"f","queued","Warten",0,1.5,"kaputt"])").error, "kaputt");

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
    EXPECT_TRUE(must_read<worker::Package>(R"({"job":)" + ready + R"(,"files":{}})").files.empty());
    EXPECT_EQ(must_read<worker::Package>(R"([)" + ready + R"(,{"waveform.bin":"AAE="}])").files.at("waveform.bin"), "AAE=");
    EXPECT_EQ(value_read<worker::Package>(R"({"job":)" + ready + R"(,"files":{"a":1}})"), "invalid type: integer `1`, expected a string");
    EXPECT_EQ(value_read<worker::Package>(R"({"job":)" + ready + R"(,"files":[]})"), "invalid type: sequence, expected a map");
}

TEST(WorkerRecords, PreparedKeepsItsProbeTreeAndOptionalPreview) {
    worker::Prepared p;
    p.key = "k";
    p.probe = nlohmann::json::parse(R"({"streams":[{"codec_type":"video","width":640}],"format":{"duration":"1.5"}})");
    p.exif = "";
    p.image = true;
    EXPECT_EQ(compact(p), R"({"key":"k","probe":{"format":{"duration":"1.5"},"streams":[{"codec_type":"video","width":640}]},)"
                          R"("exif":"","jpeg":null,"image":true,"no_cover":false})");
    auto back = must_read<worker::Prepared>(compact(p));
    EXPECT_EQ(back.probe, p.probe);
    EXPECT_FALSE(back.jpeg);
    EXPECT_EQ(value_read<worker::Prepared>(R"({"key":"k","probe":null,"image":true,"no_cover":true})"), "missing field `exif`");
    EXPECT_EQ(value_read<worker::Prepared>(R"(["k",{},"",null,true])"), "invalid length 5, expected struct Prepared with 6 elements");
}

}  // namespace
}  // namespace lumarko
