// The OpenAI model id check, model ranking, and the key test and model list against a loopback fake.
#include <gtest/gtest.h>

#include "ai/ai.h"
#include "fakes/fake_service.h"

namespace lumarko {
namespace {

using fakes::FakeReply;
using fakes::FakeService;

// The refusal body in FailuresHideTheKey is built from this same constant, so the placeholder in
// the expected messages stands where the key was sent back.
constexpr char kKey[] = "sk-0123456789abcdefg";

TEST(OpenAiModelId, AcceptsOnlyImageModelIds) {
    struct Case {
        std::string id;
        bool ok;
    };
    // White space around an id is cut off before the check, while a space inside it refuses the
    // id. The length ends at 128: the prefix "gpt-image-" has 10 characters, so 118 more still
    // pass and 119 more, 129 in all, do not. The bare prefix passes, and upper case does not
    // match.
    const Case cases[] = {
        {"gpt-image-2", true},          {"  gpt-image-1\n", true}, {"gpt-image-", true},
        {"GPT-IMAGE-2", false},         {"gpt-image_2", false},    {"gpt-image", false},
        {"dall-e-3", false},            {"gpt-image-2 x", false},  {"gpt-image-" + std::string(119, 'a'), false},
        {"gpt-image-" + std::string(118, 'a'), true},
    };
    for (const auto& c : cases) {
        auto r = validate_openai_model_id(c.id);
        EXPECT_EQ(r.has_value(), c.ok) << c.id;
        // The error may be read only when there is no value, hence the guard. Each refused case
        // gives the same text.
        if (!r) EXPECT_EQ(r.error(), "Ungültige OpenAI-Bildmodell-ID");
    }
    // The accepted id comes back trimmed, so a caller has to go on with the returned text and not
    // with its input.
    EXPECT_EQ(*validate_openai_model_id("  gpt-image-1\n"), "gpt-image-1");
}

TEST(OpenAiModelId, RankingIsStableAndExact) {
    std::vector<std::string> ids = {"gpt-image-1", "gpt-image-2-mini", "gpt-image-2", "gpt-image-0",
                                    "gpt-image-2.5-flare", "gpt-image-2.5-sunburst"};
    // Four ids have a fixed rank and the others follow in input order, which is why
    // "gpt-image-2-mini" stays ahead of "gpt-image-0". The match is on the whole id: matched by
    // prefix, the mini model would come before "gpt-image-1".
    EXPECT_EQ(rank_openai_models(ids),
              (std::vector<std::string>{"gpt-image-2.5-sunburst", "gpt-image-2.5-flare", "gpt-image-2", "gpt-image-1",
                                        "gpt-image-2-mini", "gpt-image-0"}));
}

TEST(OpenAiModelId, HidesEveryOccurrenceOfTheKey) {
    // "sksk" holds the key twice with nothing between, so two placeholders stand side by side,
    // three in total.
    EXPECT_EQ(hide_api_key("a sk b sksk", "sk"),
              "a [API-Schlüssel ausgeblendet] b [API-Schlüssel ausgeblendet][API-Schlüssel ausgeblendet]");
}

// The ids go into the JSON unescaped, so they must not contain quotes or backslashes. An empty
// list gives "data":[].
std::string models_body(std::initializer_list<const char*> ids) {
    std::string body = R"({"object":"list","data":[)";
    bool first = true;
    for (const char* id : ids) {
        body += (first ? "" : ",") + std::string(R"({"id":")") + id + R"(","object":"model"})";
        first = false;
    }
    return body + "]}";
}

TEST(OpenAiService, ListsImageModelsPreferredFirst) {
    FakeService fake;
    // Of the eight ids, "dall-e-3", "whisper-1" and the upper-case one are dropped. The two
    // "gpt-image-2" entries are apart here, but ranking brings them together and they are listed
    // once.
    fake.route("/v1/models", FakeReply{200, models_body({"dall-e-3", "gpt-image-1", "gpt-image-2", "gpt-image-2.5-flare",
                                                         "whisper-1", "gpt-image-2.5-sunburst", "GPT-IMAGE-2",
                                                         "gpt-image-2"})});
    auto list = list_openai_image_models(fake.base_url(), kKey);
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(*list, (std::vector<std::string>{"gpt-image-2.5-sunburst", "gpt-image-2.5-flare", "gpt-image-2",
                                               "gpt-image-1"}));
    auto seen = fake.requests();
    // Asserted, because the next lines index the first request.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].header("Authorization"), std::string("Bearer ") + kKey);
}

TEST(OpenAiService, ModelListRepeatsAndEmptyAnswers) {
    FakeService fake;
    // Only neighbouring repeats collapse: a, a, b, a becomes a, b, a, since unranked ids keep
    // their order and the last one is not next to the first two.
    fake.route("/v1/models", FakeReply{200, models_body({"gpt-image-a", "gpt-image-a", "gpt-image-b", "gpt-image-a"})});
    EXPECT_EQ(*list_openai_image_models(fake.base_url(), kKey),
              (std::vector<std::string>{"gpt-image-a", "gpt-image-b", "gpt-image-a"}));
    // An empty "data" array is a valid answer with no models; a missing one, as in the next reply,
    // is an error.
    fake.route("/v1/models", FakeReply{200, R"({"data":[]})"});
    EXPECT_TRUE(list_openai_image_models(fake.base_url(), kKey)->empty());
    fake.route("/v1/models", FakeReply{200, R"({"object":"list"})"});
    EXPECT_EQ(list_openai_image_models(fake.base_url(), kKey).error(), "OpenAI-Modellliste ist ungültig");
}

TEST(OpenAiService, FailuresHideTheKey) {
    FakeService fake;
    const std::string refusal =
        std::string(R"({"error":{"message":"Key )") + kKey + R"( ist falsch","code":"invalid_api_key"}})";
    // Both calls hide the key in the server's message, but only the key test appends the error
    // code.
    fake.route("/v1/models", FakeReply{401, refusal});
    EXPECT_EQ(test_openai_api_key(fake.base_url(), kKey).error(),
              "OpenAI-Prüfung fehlgeschlagen (HTTP 401): Key [API-Schlüssel ausgeblendet] ist falsch (Code: invalid_api_key)");
    EXPECT_EQ(list_openai_image_models(fake.base_url(), kKey).error(),
              "OpenAI-Modellliste fehlgeschlagen (HTTP 401): Key [API-Schlüssel ausgeblendet] ist falsch");

    // A null code leaves out the "(Code: ...)" part instead of printing an empty one.
    fake.route("/v1/models", FakeReply{401, R"({"error":{"message":"Nein","code":null}})"});
    EXPECT_EQ(test_openai_api_key(fake.base_url(), kKey).error(), "OpenAI-Prüfung fehlgeschlagen (HTTP 401): Nein");

    // With a body that is not JSON the status is still reported, and each call has its own
    // substitute for the message.
    fake.route("/v1/models", FakeReply{429, "<html>busy</html>", "text/html"});
    EXPECT_EQ(test_openai_api_key(fake.base_url(), kKey).error(),
              "OpenAI-Prüfung fehlgeschlagen (HTTP 429): OpenAI hat keine auswertbaren Fehlerdetails geliefert.");
    EXPECT_EQ(list_openai_image_models(fake.base_url(), kKey).error(),
              "OpenAI-Modellliste fehlgeschlagen (HTTP 429): Unbekannter Fehler");

    // The key test passes only on a model list the model choice can read.
    for (const char* body : {"not json at all", R"({"object":"list"})", R"({"data":[{"object":"model"}]})"}) {
        // The bodies fail at three depths: no JSON, no "data", and an entry without an "id".
        // Status 200 alone is therefore not enough.
        fake.route("/v1/models", FakeReply{200, body});
        auto tested = test_openai_api_key(fake.base_url(), kKey);
        ASSERT_FALSE(tested) << body;
        EXPECT_EQ(tested.error(), "OpenAI-Modellliste ist ungültig") << body;
    }
    // A readable list without a single image model still proves that the key works.
    fake.route("/v1/models", FakeReply{200, models_body({"dall-e-3"})});
    EXPECT_TRUE(test_openai_api_key(fake.base_url(), kKey));

    const int port = fakes::closed_port();
    const std::string missing = "http://127.0.0.1:" + std::to_string(port);
    // The key test names host and port when the connection is refused, whereas the model list
    // answers with a fixed text.
    EXPECT_EQ(test_openai_api_key(missing, kKey).error(),
              "OpenAI konnte nicht erreicht werden: Verbindung abgelehnt (127.0.0.1, Port " + std::to_string(port) + ")");
    EXPECT_EQ(list_openai_image_models(missing, kKey).error(), "OpenAI-Modellliste konnte nicht geladen werden");
}

}  // namespace
}  // namespace lumarko
