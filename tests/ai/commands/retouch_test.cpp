// The OpenAI retouch: output sizes, the checks before anything is sent, the form the service
// sees, the answers it may give and the catalogued result beside its source.
#include <gtest/gtest.h>

#include "ai/ai.h"
#include "base/text.h"
#include "fakes/fake_service.h"
#include "support/edit_fixtures.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using fakes::FakeReply;
using fakes::FakeService;

// The value matters beyond the Authorization header: one refused answer repeats it, and the error
// text must then show a placeholder in its place.
constexpr char kRetouchKey[] = "sk-0123456789abcdefg";

TEST(RetouchSize, ResolvesFixedSizesFromTheFirstSource) {
    struct Case {
        std::int64_t w, h;
        const char* key;
        const char* size;
    };
    // A numeric key sets the longer side and the other follows the source ratio: 4032x3024 at 1536
    // gives 1536 * 3024 / 4032 = 1152. With "original", large sources shrink and small ones grow.
    // The expected sides are multiples of 16, so the ratio may shift a little, as when 500x400
    // becomes 912x736. No expected size has more pixels than 3840x2160.
    const Case cases[] = {
        {6000, 4000, "original", "3520x2336"}, {4032, 3024, "1536", "1536x1152"}, {1000, 1000, "2048", "2048x2048"},
        {1920, 1080, "3840", "3840x2160"},     {3000, 1000, "3840", "3840x1280"}, {500, 400, "original", "912x736"},
        {400, 500, "original", "736x912"},     {100, 100, "original", "816x816"},  {800, 600, "1536", "1536x1152"},
    };
    for (const auto& c : cases) {
        auto size = resolve_ai_output_size(c.w, c.h, c.key);
        ASSERT_TRUE(size) << c.w << "x" << c.h << " " << size.error();
        EXPECT_EQ(*size, c.size) << c.w << "x" << c.h << " " << c.key;
    }
    const std::string ratio =
        "OpenAI unterstützt höchstens ein Seitenverhältnis von 3:1. Bitte vorher zuschneiden oder Automatisch wählen.";
    // 3001x1000 is one pixel past 3:1, while 3000x1000 passes above. The next two calls use an
    // unknown key on purpose: the ratio and the missing dimensions are reported before the key is
    // looked at.
    EXPECT_EQ(resolve_ai_output_size(3001, 1000, "1536").error(), ratio);
    EXPECT_EQ(resolve_ai_output_size(1000, 3001, "nope").error(), ratio);
    EXPECT_EQ(resolve_ai_output_size(0, 600, "nope").error(), "Bildabmessungen sind noch nicht bekannt.");
    EXPECT_EQ(resolve_ai_output_size(800, 600, "4096").error(), "Unbekannte KI-Ausgabegröße");
}

// Without options the quality falls back to "medium". The levels "max" and "xhigh" are known but
// tied to the 2.5 models, so an older model gets the hint about the model, while a level such as
// "ultra" is unknown even there.
TEST(RetouchSize, QualityDependsOnTheModel) {
    const std::string needs_25 =
        "Diese Qualitätsstufe benötigt GPT Image 2.5 Sunburst oder Flare. Bitte die Qualität im KI-Schritt ändern.";
    EXPECT_EQ(*resolve_ai_quality("gpt-image-2", std::nullopt), "medium");
    EXPECT_EQ(*resolve_ai_quality("gpt-image-1", AiOutputOptions{"auto", "low"}), "low");
    EXPECT_EQ(*resolve_ai_quality("gpt-image-2.5-flare", AiOutputOptions{"auto", "max"}), "max");
    EXPECT_EQ(resolve_ai_quality("gpt-image-2", AiOutputOptions{"auto", "max"}).error(), needs_25);
    EXPECT_EQ(resolve_ai_quality("gpt-image-2", AiOutputOptions{"auto", "xhigh"}).error(), needs_25);
    EXPECT_EQ(resolve_ai_quality("gpt-image-2.5-flare", AiOutputOptions{"auto", "ultra"}).error(),
              "Unbekannte KI-Ausgabequalität");
}

// Encodes a noise image in memory. The library allocates the buffer and the caller owns it, so the
// bytes are copied into the string before g_free releases it.
std::string jpeg_bytes(int w, int h) {
    void* data = nullptr;
    std::size_t size = 0;
    testing::noise(w, h).write_to_buffer(".jpg", &data, &size);
    std::string bytes(static_cast<const char*>(data), size);
    g_free(data);
    return bytes;
}

// Builds a successful answer with two images. The second entry is not valid Base64, so a test with
// this answer succeeds only if the first entry is the one used.
std::string image_answer(const std::string& bytes) {
    return R"({"created":1,"data":[{"b64_json":")" + encode_base64(bytes) + R"("},{"b64_json":"!!"}]})";
}

// A catalogue with a photo folder plus a fake image service that answers with a 64x48 JPEG by
// default. A test replaces the route when it needs another answer. The bytes are kept in a field
// so that tests can compare them with the file written.
struct RetouchWorld : testing::EditWorld {
    FakeService fake;
    std::string answer_jpeg = jpeg_bytes(64, 48);

    RetouchWorld() { fake.route("/v1/images/edits", FakeReply{200, image_answer(answer_jpeg)}); }

    std::int64_t photo(const std::string& name, int w = 800, int h = 600) {
        testing::write_jpeg(testing::noise(w, h), photos / name);
        auto id = catalogued(name);
        // The width and height go straight into the asset row, because fixed output sizes and the
        // 3:1 check depend on known dimensions. A test can set them back to 0 to act as if they
        // were not known.
        EXPECT_TRUE(db().execute("UPDATE assets SET width=?1, height=?2 WHERE id=?3", sql_params(w, h, id)));
        return id;
    }

    // Performs the request only and leaves the result in memory, so nothing is catalogued. The key
    // is handed over as a callback, which lets other tests return an error from the same place.
    std::expected<RetouchResult, std::string> run(RetouchRequest request, std::string key = kRetouchKey) {
        return run_openai_retouch(state().catalog_path, [key] { return std::expected<std::string, std::string>(key); },
                                  fake.base_url(), request);
    }

    // Runs the whole path: the request first, then saving and cataloguing. A failed request
    // returns its own error and never reaches the save step.
    std::expected<DerivedAsset, std::string> retouch(RetouchRequest request) {
        auto result = run(std::move(request));
        if (!result) return std::unexpected(result.error());
        return save_retouch_output(h.app(), catalog_paths(), *result);
    }

    CatalogPaths catalog_paths() { return catalog_paths_of(state()); }

    std::vector<std::string> files() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(photos)) names.push_back(e.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted before tests compare
        // them with a list.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST(Retouch, SendsTheFormInOrderAndCataloguesTheResultAfterItsSource) {
    RetouchWorld w;
    const auto before = w.photo("vorher.jpg");
    const auto foto = w.photo("foto.jpg");
    const auto after = w.photo("nachher.jpg");
    auto db = w.db();
    // The three photos sit in one node at positions 0, 1 and 2, with the source in the middle.
    // Only then can the test tell an insertion right after the source from one at the end.
    ASSERT_TRUE(db.execute("INSERT INTO nodes(id, name, created_at) VALUES(5, 'Urlaub', 0)"));
    for (auto [id, pos] : {std::pair{before, 0}, {foto, 1}, {after, 2}})
        ASSERT_TRUE(db.execute("INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES(5, ?1, 0, ?2)",
                               sql_params(id, pos)));
    // The source carries a rating and older AI details. The result must take over the rating of 4
    // but replace the model and prompt with those of this request.
    ASSERT_TRUE(db.execute("UPDATE assets SET rating=4, ai_model='alt', ai_prompt='alt' WHERE id=?1", sql_params(foto)));

    // The prompt is padded with blanks, which must be gone in both the form and the catalogue. No
    // model is named, so the default is used.
    auto made = w.retouch({{foto}, "  Himmel blauer  ", std::nullopt, AiOutputOptions{"1536", "high"}});
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->path, (w.photos / "foto.ki.jpg").string());
    EXPECT_EQ(made->source_assets, 1u);
    // The recorded size is that of the image received, 64x48, and not the 1536x1152 that was asked
    // for.
    EXPECT_EQ(made->width, 64);
    EXPECT_EQ(made->height, 48);
    // The file holds the decoded answer byte for byte, so the image is neither encoded again nor
    // given extra metadata.
    EXPECT_EQ(testing::read_bytes(w.photos / "foto.ki.jpg"), w.answer_jpeg);

    auto seen = w.fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].header("Authorization"), std::string("Bearer ") + kRetouchKey);
    EXPECT_TRUE(seen[0].header("Content-Type").starts_with("multipart/form-data")) << seen[0].header("Content-Type");
    std::vector<std::pair<std::string, std::string>> fields;
    // Text fields are compared by content and files by name and type, which keeps image bytes out
    // of failure messages. The vector also fixes the order of the parts. The uploaded bytes are
    // checked separately below.
    for (const auto& p : seen[0].parts)
        fields.emplace_back(p.name, p.filename.empty() ? p.content : p.filename + "|" + p.content_type);
    EXPECT_EQ(fields, (std::vector<std::pair<std::string, std::string>>{{"model", "gpt-image-2"},
                                                                         {"prompt", "Himmel blauer"},
                                                                         {"quality", "high"},
                                                                         {"output_format", "jpeg"},
                                                                         {"size", "1536x1152"},
                                                                         {"image[]", "foto.jpg|image/jpeg"}}));
    ASSERT_EQ(seen[0].parts.size(), 6u);
    EXPECT_EQ(seen[0].parts[5].content, testing::read_bytes(w.photos / "foto.jpg"));

    auto row = db.query_row("SELECT rating, ai_model, ai_prompt FROM assets WHERE id=?1", sql_params(made->asset_id),
                            [](const Row& r) -> SqlResult<std::tuple<std::int64_t, std::string, std::string>> {
                                return std::tuple(*r.integer(0), *r.text(1), *r.text(2));
                            });
    ASSERT_TRUE(row);
    EXPECT_EQ(*row, std::tuple(std::int64_t{4}, std::string("gpt-image-2"), std::string("Himmel blauer")));
    auto order = db.query_rows("SELECT asset_id FROM node_assets WHERE node_id=5 ORDER BY position", {},
                               [](const Row& r) { return r.integer(0); });
    ASSERT_TRUE(order);
    // The result takes the place directly behind its source, and the photo that followed moves
    // back by one.
    EXPECT_EQ(*order, (std::vector<std::int64_t>{before, foto, made->asset_id, after}));

    // Defaults: the model, medium quality and "auto" size; a second result takes the next name.
    ASSERT_TRUE(db.execute("UPDATE assets SET width=0, height=0 WHERE id=?1", sql_params(foto)));
    // The dimensions were just set to 0, which a fixed size would refuse, so this also shows that
    // "auto" works without them. The blanks around the model name are accepted.
    auto again = w.retouch({{foto}, "x", " gpt-image-2 ", std::nullopt});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->path, (w.photos / "foto.ki-1.jpg").string());
    seen = w.fake.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].parts[2].content, "medium");
    EXPECT_EQ(seen[1].parts[4].content, "auto");
}

TEST(Retouch, SeveralSourcesMakeOnePanoramaRequest) {
    RetouchWorld w;
    const auto a = w.photo("b_links.jpg");
    const auto b = w.photo("a_rechts.jpg");
    // The first photo is named twice but must be sent once, giving five text fields and two
    // images, seven parts in all. The file names run against alphabetical order, so the checks
    // below prove that the order of the request is kept.
    auto made = w.retouch({{a, b, a}, "Übergang weich", std::nullopt, std::nullopt});
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->source_assets, 2u);
    EXPECT_TRUE(made->path.ends_with(".pan.jpg")) << made->path;
    auto seen = w.fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_EQ(seen[0].parts.size(), 7u);
    EXPECT_EQ(seen[0].parts[5].filename, "b_links.jpg");
    EXPECT_EQ(seen[0].parts[6].filename, "a_rechts.jpg");
    // With several sources the service receives a fixed panorama instruction with the user's text
    // at its end. The catalogue keeps only the user's own words, as the last check shows.
    EXPECT_TRUE(seen[0].parts[1].content.starts_with("Erstelle aus den Eingabebildern in ihrer gegebenen Reihenfolge"));
    EXPECT_TRUE(seen[0].parts[1].content.ends_with("Zusätzliche Anweisung: Übergang weich"));
    auto db = w.db();
    auto row = db.query_opt_text("SELECT panorama_sources FROM assets WHERE id=?1", sql_params(made->asset_id));
    ASSERT_TRUE(row && *row);
    EXPECT_NE((*row)->find("b_links.jpg"), std::string::npos);
    EXPECT_EQ(*db.query_opt_text("SELECT ai_prompt FROM assets WHERE id=?1", sql_params(made->asset_id)),
              std::optional<std::string>("Übergang weich"));
}

TEST(Retouch, CapitalExtensionsAndOtherFormats) {
    RetouchWorld w;
    testing::write_jpeg(testing::noise(80, 60), w.photos / "GROSS.JPG");
    const auto big = w.catalogued("GROSS.JPG");
    auto made = w.retouch({{big}, "hell", std::nullopt, std::nullopt});
    ASSERT_TRUE(made) << made.error();
    // The result keeps the spelling of the source extension, while the requested format and the
    // content type are still recognised from it as JPEG.
    EXPECT_EQ(made->path, (w.photos / "GROSS.ki.JPG").string());
    EXPECT_EQ(w.fake.requests()[0].parts[3].content, "jpeg");
    EXPECT_EQ(w.fake.requests()[0].parts[5].content_type, "image/jpeg");

    // A PNG source asks for PNG, so JPEG bytes in the answer are refused and nothing is written.
    testing::noise(80, 60).pngsave((w.photos / "bild.png").c_str());
    const auto png = w.catalogued("bild.png");
    EXPECT_EQ(w.retouch({{png}, "hell", std::nullopt, std::nullopt}).error(), "OpenAI hat ungültige Bilddaten geliefert");
    // The PNG request did go out, as the second one in the list. Its refusal comes from checking
    // the answer, unlike the refusals made before sending.
    EXPECT_EQ(w.fake.requests()[1].parts[3].content, "png");
    EXPECT_EQ(w.fake.requests()[1].parts[5].content_type, "image/png");
    EXPECT_FALSE(fs::exists(w.photos / "bild.ki.png"));
}

TEST(Retouch, RefusesBeforeSendingAnything) {
    RetouchWorld w;
    const auto foto = w.photo("foto.jpg");
    const auto wide = w.photo("breit.jpg", 3001, 1000);
    testing::write_bytes(w.photos / "bild.heic", "not really");
    const auto heic = w.catalogued("bild.heic");
    // Too large wins over the wrong kind.
    { std::ofstream(w.photos / "riesig.heic"); }
    // 50 * 1024 * 1024 is 52,428,800, so this file is one byte over the limit.
    fs::resize_file(w.photos / "riesig.heic", 52'428'801);
    const auto huge = w.catalogued("riesig.heic");
    std::string umlauts;
    // Each "ä" takes two bytes in UTF-8. The string has 4,000 characters but 8,000 bytes, so a
    // limit counted in bytes would wrongly refuse it.
    for (int i = 0; i < 4000; ++i) umlauts += "ä";

    const std::string too_long = "Bitte eine Retusche-Anweisung mit höchstens 4.000 Zeichen eingeben";
    struct Case {
        RetouchRequest request;
        std::string error;
    };
    // Empty braces for model or options mean "not given" and select the defaults, whereas an empty
    // model string is an invalid name. A prompt of blanks, including a no-break space, gets the
    // same text as one that is too long. One unsupported source is enough to refuse a request
    // whose other source is fine.
    const Case cases[] = {
        {{{foto}, umlauts + "a", {}, {}}, too_long},
        {{{foto}, " \t\u00a0 ", {}, {}}, too_long},
        {{{}, "x", {}, {}}, "Bitte mindestens ein Bild für die KI auswählen"},
        {{{foto}, "x", "", {}}, "Ungültige OpenAI-Bildmodell-ID"},
        {{{foto}, "x", "dall-e-3", {}}, "Ungültige OpenAI-Bildmodell-ID"},
        {{{424242}, "x", {}, {}}, "Query returned no rows"},
        {{{heic}, "x", {}, {}}, "KI unterstützt derzeit JPEG, PNG und WebP"},
        {{{foto, heic}, "x", {}, {}}, "KI unterstützt derzeit JPEG, PNG und WebP"},
        {{{huge}, "x", {}, {}}, "Ein Quellbild ist größer als 50 MB und kann nicht zur KI übertragen werden"},
        {{{foto}, "x", {}, AiOutputOptions{"auto", "max"}},
         "Diese Qualitätsstufe benötigt GPT Image 2.5 Sunburst oder Flare. Bitte die Qualität im KI-Schritt ändern."},
        {{{foto}, "x", "gpt-image-1", AiOutputOptions{"2048", "high"}},
         "Feste Ausgabegrößen benötigen GPT Image 2 oder 2.5. Bitte Automatisch oder ein neueres Modell wählen."},
        {{{wide}, "x", {}, AiOutputOptions{"1536", "high"}},
         "OpenAI unterstützt höchstens ein Seitenverhältnis von 3:1. Bitte vorher zuschneiden oder Automatisch wählen."},
        {{{foto}, "x", {}, AiOutputOptions{"4096", "high"}}, "Unbekannte KI-Ausgabegröße"},
    };
    for (const auto& c : cases) {
        auto r = w.run(c.request);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error(), c.error);
    }
    // An error from the key callback is passed on unchanged and also stops the request before it
    // is sent.
    auto no_key = run_openai_retouch(
        w.state().catalog_path,
        [] { return std::expected<std::string, std::string>(std::unexpect, "Kein OpenAI-API-Schlüssel im Systemschlüsselbund gespeichert"); },
        w.fake.base_url(), {{foto}, "x", {}, {}});
    EXPECT_EQ(no_key.error(), "Kein OpenAI-API-Schlüssel im Systemschlüsselbund gespeichert");
    // One count after all the cases covers them together: not a single refusal above may have
    // reached the service.
    EXPECT_EQ(w.fake.request_count(), 0u);

    // The limits themselves pass: 4,000 characters of two bytes each, a 3:1 source, the 2.5 family.
    EXPECT_TRUE(w.run({{foto}, umlauts, {}, {}}));
    EXPECT_TRUE(w.run({{w.photo("genau.jpg", 3000, 1000)}, "x", {}, AiOutputOptions{"3840", "auto"}}));
    EXPECT_TRUE(w.run({{foto}, "x", "gpt-image-2.5-sunburst", AiOutputOptions{"2048", "max"}}));
    // The 800x600 source at 2048 gives 2048 * 600 / 800 = 1536 for the shorter side.
    EXPECT_EQ(w.fake.requests().back().parts[4].content, "2048x1536");
    EXPECT_EQ(w.fake.request_count(), 3u);
}

TEST(Retouch, AnswersThatGiveNoImageWriteNothing) {
    RetouchWorld w;
    const auto foto = w.photo("foto.jpg");
    // The raw body is shown when it is not JSON. Leading white space is dropped and the text is
    // cut to 2,000 characters: 6 for the tag and 1,994 of the filler.
    std::string html = "  \n<html>" + std::string(3000, 'x') + "</html>";
    // The service repeats the key in its message. The expected text has a placeholder there, so
    // the key does not reach the user through an error.
    std::string echoed = std::string(R"({"error":{"message":"Schlüssel )") + kRetouchKey + R"( gesperrt"}})";
    struct Case {
        FakeReply reply;
        std::string error;
    };
    // An error member inside a 200 answer counts as well. Its message stands alone if the data
    // list exists but holds no image bytes, and gets a prefix if there is no list. Base64 is read
    // strictly: a line break inside it or a missing padding sign is refused. Bytes that decode
    // well must still be the format asked for, and a body with invalid UTF-8 is not read at all.
    const Case cases[] = {
        {{401, R"({"error":{"message":"Falscher Schlüssel"}})"}, "Die KI hat die Bearbeitung abgelehnt (HTTP 401): Falscher Schlüssel"},
        {{403, echoed}, "Die KI hat die Bearbeitung abgelehnt (HTTP 403): Schlüssel [API-Schlüssel ausgeblendet] gesperrt"},
        {{500, ""}, "Die KI hat die Bearbeitung abgelehnt (HTTP 500): Unbekannter Fehler"},
        {{502, html, "text/html"}, "Die KI hat die Bearbeitung abgelehnt (HTTP 502): <html>" + std::string(1994, 'x')},
        {{200, R"({"data":[]})"}, "OpenAI hat kein Retuschebild geliefert"},
        {{200, R"({"data":[{"url":"x"}],"error":{"message":"Inhalt abgelehnt"}})"}, "Inhalt abgelehnt"},
        {{200, R"({"error":{"message":"Kaputt"}})"}, "OpenAI hat kein Ergebnis geliefert: Kaputt"},
        {{200, "<html>ok</html>", "text/html"}, "OpenAI-Antwort enthält kein lesbares Bild"},
        {{200, R"({"data":[{"b64_json":"/9j/\n4A=="}]})"}, "OpenAI hat ungültige Bilddaten geliefert"},
        {{200, R"({"data":[{"b64_json":"/9j/4A="}]})"}, "OpenAI hat ungültige Bilddaten geliefert"},
        {{200, R"({"data":[{"b64_json":""}]})"}, "OpenAI hat eine leere Bilddatei geliefert"},
        {{200, image_answer("GIF89a not a jpeg")}, "OpenAI hat ungültige Bilddaten geliefert"},
        {{200, std::string("{\"data\":[],\"x\":\"\xff\"}")}, "OpenAI-Antwort konnte nicht gelesen werden"},
        {{200, image_answer(w.answer_jpeg), "application/json", {}, {}, {}, true}, "OpenAI-Antwort konnte nicht gelesen werden"},
    };
    for (const auto& c : cases) {
        // Setting the route again replaces the previous answer. All cases share one world, so the
        // file and asset checks after the loop would notice a leftover from any of them.
        w.fake.route("/v1/images/edits", c.reply);
        auto r = w.retouch({{foto}, "x", {}, {}});
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(w.files(), (std::vector<std::string>{"foto.jpg"}));
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM assets"), 1);

    const int port = fakes::closed_port();
    const std::string closed = "http://127.0.0.1:" + std::to_string(port);
    auto unreachable = run_openai_retouch(w.state().catalog_path, [] { return std::expected<std::string, std::string>(kRetouchKey); },
                                          closed, {{foto}, "x", {}, {}});
    EXPECT_EQ(unreachable.error(),
              "OpenAI konnte nicht erreicht werden: Verbindung abgelehnt (127.0.0.1, Port " + std::to_string(port) + ")");
    // Plain http to a host outside this machine fails while the connection is prepared. The
    // loopback address above also uses http but gets as far as a connection attempt, which is what
    // allows the fake service to be used.
    auto plain = run_openai_retouch(w.state().catalog_path, [] { return std::expected<std::string, std::string>(kRetouchKey); },
                                    "http://api.example.com", {{foto}, "x", {}, {}});
    EXPECT_EQ(plain.error(), "OpenAI-Verbindung konnte nicht vorbereitet werden");
}

TEST(Retouch, ATakenNameIsNeverReplaced) {
    RetouchWorld w;
    const auto foto = w.photo("foto.jpg");
    // This file exists only on disk and has no catalogue entry, so the search for a free name has
    // to look at the folder. The result moves on to "-1" and the existing bytes stay as they are.
    testing::write_bytes(w.photos / "foto.ki.jpg", "fremd");
    auto made = w.retouch({{foto}, "x", {}, {}});
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->path, (w.photos / "foto.ki-1.jpg").string());
    EXPECT_EQ(testing::read_bytes(w.photos / "foto.ki.jpg"), "fremd");
}

}  // namespace
}  // namespace lumarko
