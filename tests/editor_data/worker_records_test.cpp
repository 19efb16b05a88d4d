// Reading the worker's job, identity and package records: object and array forms, defaults,
// dropped members and the refusals of numbers and shapes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "editor_data/editor_data.h"

namespace lumarko {
namespace {

using nlohmann::json;

json identity() {
    return {{"source", "/srv/v.mp4"}, {"size", 10}, {"mtimeNs", 1700000000123456789ULL}, {"mtimeSec", 1700000000},
            {"sample", std::string(64, 'a')}};
}

// A job with all eight members that reads without error. Tests change one thing at a time, so a
// refusal comes from that change.
json job() {
    return {{"key", std::string(64, 'b')}, {"identity", identity()}, {"format", "lk-editor-1"}, {"state", "ready"},
            {"stage", "Fertig"}, {"percent", 100}, {"created", 1.5}, {"error", nullptr}};
}

TEST(WorkerRecords, AJobReadsWithDefaultsAndDropsTheWorkersExtras) {
    json j = job();
    j.erase("created");
    j["updated"] = 2.5;
    j["ffmpeg"] = "/usr/bin/ffmpeg";
    j["ffprobe"] = "/usr/bin/ffprobe";
    j["repair"] = {{"x", 1}};
    auto r = read_job_from_value(j);
    ASSERT_TRUE(r) << r.error();
    // The erased member falls back to 0, and the null error reads as no error at all.
    EXPECT_EQ(r->created, 0);
    EXPECT_FALSE(r->error);
    // This value is above 2^53, so a detour through a double would alter its last digits.
    EXPECT_EQ(r->identity.mtimeNs, 1700000000123456789ULL);
    EXPECT_EQ(r->percent, 100);
    j["error"] = "Abgebrochen";
    EXPECT_EQ(read_job_from_value(j)->error, "Abgebrochen");
}

TEST(WorkerRecords, RefusedShapesAndNumbers) {
    struct Case {
        const char* what;
        json value;
        bool reads;
    };
    // Starts from a fresh job on each call, so the cases do not affect each other.
    auto with = [](const char* key, json v) {
        json j = job();
        j[key] = std::move(v);
        return j;
    };
    json as_array = json::array();
    // The names are listed in member order because a json object iterates by sorted key, which
    // would put the values in the wrong places.
    for (const char* k : {"key", "identity", "format", "state", "stage", "percent", "created", "error"}) as_array.push_back(job()[k]);
    json seven = as_array, nine = as_array;
    // Drops only the last value, a null error; the array form still needs all eight.
    seven.erase(seven.end() - 1);
    nine.push_back(1);
    json no_stage = job();
    no_stage.erase("stage");
    json bad_size = job();
    bad_size["identity"]["size"] = -1;
    // Percent takes whole numbers up to 255, so 256 is refused and 100.0 is too, although its
    // value would fit. The other way round is allowed: created is fractional and accepts the
    // integer 7.
    const Case cases[] = {
        {"eight elements in member order", as_array, true},
        {"seven elements", seven, false},
        {"nine elements", nine, false},
        {"percent 255", with("percent", 255), true},
        {"percent 256", with("percent", 256), false},
        {"percent 100.0", with("percent", 100.0), false},
        {"created as an integer", with("created", 7), true},
        {"error as a number", with("error", 3), false},
        {"missing stage", no_stage, false},
        {"identity size -1", bad_size, false},
        {"a string", json("job"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(read_job_from_value(c.value).has_value(), c.reads) << c.what;
    // The message has to say which struct and how many elements were expected; for an object it
    // has to name the missing member.
    EXPECT_NE(read_job_from_value(seven).error().find("struct Job with 8 elements"), std::string::npos)
        << read_job_from_value(seven).error();
    EXPECT_NE(read_job_from_value(no_stage).error().find("stage"), std::string::npos);
}

TEST(WorkerRecords, APackageMapsNamesToTexts) {
    json p = {{"job", job()}, {"files", {{"waveform.bin", "AAAA"}, {"video-info.json", "e30="}}}};
    auto r = read_package_from_value(p);
    ASSERT_TRUE(r) << r.error();
    // The text is handed on as it came, not decoded.
    EXPECT_EQ(r->files.at("video-info.json"), "e30=");
    // One value that is no text refuses the whole package, not just that file.
    p["files"]["cutpoints.bin"] = 5;
    EXPECT_FALSE(read_package_from_value(p));
    EXPECT_FALSE(read_package_from_value(json{{"job", job()}, {"files", json::array({"a"})}}));
}

}  // namespace
}  // namespace lumarko
