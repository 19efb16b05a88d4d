// Answers of the AI image services: foreign members skipped, types checked.
#include "ai/ai_records.h"
#include "support/record_check.h"

namespace lumarko {
namespace {

using namespace lumarko::testing;

// Each answer type reads only the members it knows, so "object" and "created" pass without an
// error, while a known member must still have the right JSON type. An integer is accepted where
// progress is compared as a floating-point number.
TEST(AiRecords, AnswersSkipForeignMembersAndCheckTheirTypes) {
    auto models = must_read<OpenAiModelsResponse>(R"({"object":"list","data":[{"id":"gpt-image-1","created":1},{"id":"dall-e-2"}]})");
    ASSERT_EQ(models.data.size(), 2u);
    EXPECT_EQ(models.data[1].id, "dall-e-2");
    EXPECT_TRUE(must_read<OpenAiModelsResponse>(R"({"data":[]})").data.empty());
    EXPECT_FALSE(must_read<OpenAiImageResponse>(R"({"data":[{"url":"https://x"}]})").data.at(0).b64_json);
    EXPECT_EQ(must_read<TopazStatusResponse>(R"({"status":"Processing","progress":42})").progress, 42.0);
    EXPECT_EQ(must_read<TopazProcessResponse>(R"({"process_id":"p1","eta":12})").eta, 12);
    // The options also read from a plain array, taken by position: size first, then quality.
    EXPECT_EQ(must_read<AiOutputOptions>(R"(["1024x1024","high"])").quality, "high");

    // The column is part of the expected text. In the first case the input is 17 characters long
    // and the missing field is noticed at the closing brace, column 17. A repeated member is
    // reported at the end of its second key. White space after the value is accepted, but a second
    // value is not.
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
    // This is 2^63, one more than a signed 64-bit integer can hold, so the range is refused and
    // not the type.
    EXPECT_EQ(value_read<TopazProcessResponse>(R"({"process_id":"p","eta":9223372036854775808})"),
              "invalid value: integer `9223372036854775808`, expected i64");
    EXPECT_EQ(value_read<TopazStatusResponse>(R"({"progress":1})"), "missing field `status`");
    EXPECT_EQ(value_read<TopazDownloadResponse>(R"({"download_url":null})"), "invalid type: null, expected a string");
    EXPECT_EQ(value_read<AiOutputOptions>(R"({"size":"1024x1024"})"), "missing field `quality`");
    EXPECT_EQ(value_read<AiOutputOptions>(R"(["a","b","c"])"), "invalid length 3, expected fewer elements in array");
}

}  // namespace
}  // namespace lumarko
