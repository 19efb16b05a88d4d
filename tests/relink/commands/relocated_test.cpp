// The search for relocated files and applying its plan: exact name and size, one candidate per
// match, refusals that change nothing, and the transaction that moves catalogue rows only.
#include <fmt/format.h>

#include "relink_fixture.h"

using namespace lumarko;
using relinkfx::Relink;
using relinkfx::write_file;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

struct RelinkPlan : Relink {
    std::int64_t root = 0, a = 0, b = 0, d = 0;

    // R/Fotos/a.jpg goes to S/Neu, R/Fotos/d.jpg to S/x with a copy in S/y, and b.jpg of the
    // case twin R/fotos to S.
    void SetUp() override {
        Relink::SetUp();
        root = add_root(R);
        a = add_asset(R + "/Fotos/a.jpg", 5, true, root);
        d = add_asset(R + "/Fotos/d.jpg", 3, true, root);
        b = add_asset(R + "/fotos/b.jpg", 3, true, root);
        exec("UPDATE assets SET rating=4 WHERE id=?1", sql_params(a));
        exec("INSERT INTO nodes(id, name, created_at) VALUES(7, 'Urlaub', 0)");
        exec("INSERT INTO node_assets(node_id, asset_id, added_at) VALUES(7, ?1, 0)", sql_params(a));
        fs::create_directories(S + "/Neu");
        fs::create_directories(S + "/x");
        fs::create_directories(S + "/y");
        fs::rename(R + "/Fotos/a.jpg", S + "/Neu/a.jpg");
        fs::rename(R + "/Fotos/d.jpg", S + "/x/d.jpg");
        fs::copy_file(S + "/x/d.jpg", S + "/y/d.jpg");
        fs::rename(R + "/fotos/b.jpg", S + "/b.jpg");
    }

    json search(const std::string& folder, const std::string& search_folder) {
        auto answer = call("search_relocated_files", {{"folder", folder}, {"searchFolder", search_folder}});
        EXPECT_TRUE(answer.ok) << answer.text;
        return answer.reply;
    }
    lumarko::testing::Answer apply(const json& plan) { return call("apply_relocated_files", {{"plan", plan}}); }
};

relink::Plan search_direct(SqlConnection& db, const std::string& folder, const std::string& search_folder) {
    std::atomic<bool> cancel{false};
    auto plan = search_folder_for_relocated(db, folder, search_folder, cancel, {});
    EXPECT_TRUE(plan) << (plan ? "" : plan.error());
    return plan ? *plan : relink::Plan{};
}

}  // namespace

TEST_F(RelinkPlan, SearchOffersTheOneSameNamedSameSizedFileAndApplyMovesOnlyThatRow) {
    auto answer = call("search_relocated_files", {{"folder", R + "/Fotos"}, {"searchFolder", S}});
    ASSERT_TRUE(answer.ok) << answer.text;
    const std::string cache_id = *catalog_cache_id(db);
    EXPECT_EQ(answer.text,
              fmt::format(R"({{"database":"{}","catalog_id":"{}","folder":"{}/Fotos","search_folder":"{}","missing":2,)"
                          R"("ambiguous":1,"not_found":0,"unavailable":0,"unreadable_entries":0,"matches":[{{"asset_id":{},)"
                          R"("old_path":"{}/Fotos/a.jpg","new_path":"{}/Neu/a.jpg","file_size":5}}]}})",
                          state->catalog_path.string(), cache_id, R, S, a, R, S));
    const json plan = answer.reply;
    const auto before = catalogue_dump();

    json other_file = plan;
    other_file["database"] = plan["database"].get<std::string>() + "x";
    json other_id = plan;
    other_id["catalog_id"] = "catalog-anders";
    json twice = plan;
    twice["matches"].push_back(plan["matches"][0]);
    const std::vector<std::pair<json, std::string>> refused = {
        {other_file, "Der aktive Katalog hat sich geändert. Bitte erneut suchen."},
        {other_id, "Der aktive Katalog hat sich geändert. Bitte erneut suchen."},
        {twice, "Dateibestand oder Katalog hat sich seit der Suche geändert. Bitte erneut suchen."},
    };
    for (const auto& [p, text] : refused) {
        auto r = apply(p);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.reply, text);
    }
    EXPECT_EQ(catalogue_dump(), before);
    EXPECT_FALSE(state->relink_search.busy.load());

    auto applied = apply(plan);
    ASSERT_TRUE(applied.ok) << applied.text;
    EXPECT_EQ(applied.reply, 1);
    auto new_root = count("SELECT id FROM roots WHERE path=?1 AND display_name='S'", sql_params(S));
    ASSERT_GT(new_root, 0);
    EXPECT_EQ(texts("SELECT path||' '||root_id||' '||rating FROM assets WHERE id=?1", sql_params(a)),
              std::vector<std::string>{fmt::format("{}/Neu/a.jpg {} 4", S, new_root)});
    EXPECT_EQ(count("SELECT COUNT(*) FROM node_assets WHERE node_id=7 AND asset_id=?1", sql_params(a)), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM catalog_folders WHERE path=?1", sql_params(S + "/Neu")), 1);
    EXPECT_EQ(texts("SELECT path||' '||root_id FROM assets WHERE id IN (?1, ?2) ORDER BY id", sql_params(d, b)),
              (std::vector<std::string>{fmt::format("{}/Fotos/d.jpg {}", R, root), fmt::format("{}/fotos/b.jpg {}", R, root)}));
    EXPECT_TRUE(fs::exists(S + "/Neu/a.jpg"));

    const auto after = catalogue_dump();
    auto again = apply(plan);
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.reply, "Dateibestand oder Katalog hat sich seit der Suche geändert. Bitte erneut suchen.");
    EXPECT_EQ(catalogue_dump(), after);
}

TEST_F(Relink, SearchCountsAmbiguousNotFoundAndUnavailableFiles) {
    const std::string O = R + "/Alt";
    auto root = add_root(R);
    auto only = add_asset(O + "/m1.jpg", 3, false, root);
    write_file(S + "/one/m1.jpg", 3);
    add_asset(O + "/two.jpg", 3, false, root);  // two copies
    write_file(S + "/p/two.jpg", 3);
    write_file(S + "/q/two.jpg", 3);
    add_asset(O + "/sub1/same.jpg", 3, false, root);  // two missing files, one copy
    add_asset(O + "/sub2/same.jpg", 3, false, root);
    write_file(S + "/same.jpg", 3);
    add_asset(O + "/taken.jpg", 3, false, root);  // the copy is catalogued already
    add_asset(S + "/taken.jpg", 3, true, root);
    add_asset(O + "/sized.jpg", 3, false, root);
    write_file(S + "/sized.jpg", 5);
    add_asset(O + "/Case.jpg", 3, false, root);
    write_file(S + "/case.jpg", 3);
    add_asset(O + "/hidden.jpg", 3, false, root);
    write_file(S + "/Aus/hidden.jpg", 3);
    exec("INSERT INTO excluded_folders(path, asset_count, excluded_at) VALUES(?1, 0, 0)", sql_params(S + "/Aus"));
    add_asset(O + "/link.jpg", 3, false, root);
    write_file((dir.path() / "elsewhere/link.jpg").string(), 3);
    fs::create_symlink(dir.path() / "elsewhere/link.jpg", S + "/link.jpg");
    auto deep = add_asset(O + "/deep/x/y.jpg", 3, false, root);
    write_file(S + "/a/b/c/y.jpg", 3);
    add_asset(O + "/present.jpg", 3, true, root);
    exec("UPDATE assets SET trash_original_path=?1 WHERE id=?2",
         sql_params(O + "/trash.jpg", add_asset(O + "/trash.jpg", 3, false, root)));
    write_file(S + "/trash.jpg", 3);
    fs::create_symlink(O + "/loop", O + "/loop");
    add_asset(O + "/loop/u.jpg", 3, false, root);
    write_file(S + "/u.jpg", 3);

    auto plan = search_direct(db, O, S);
    EXPECT_EQ(plan.database, "");
    EXPECT_EQ(plan.missing, 10u);
    EXPECT_EQ(plan.ambiguous, 4u);
    EXPECT_EQ(plan.not_found, 4u);
    EXPECT_EQ(plan.unavailable, 1u);
    EXPECT_EQ(plan.unreadable_entries, 0u);
    EXPECT_EQ(plan.matches, (std::vector<relink::Match>{{only, O + "/m1.jpg", S + "/one/m1.jpg", 3},
                                                         {deep, O + "/deep/x/y.jpg", S + "/a/b/c/y.jpg", 3}}));

    auto all_present = search_direct(db, S, S);
    EXPECT_EQ(all_present.missing, 0u);
    EXPECT_TRUE(all_present.matches.empty());
}

TEST_F(RelinkPlan, SearchAndApplyRefusalsAnswerTheirTextAndFreeTheRunningFlag) {
    write_file(S + "/datei", 1);
    const std::vector<std::pair<json, std::string>> cases = {
        {{{"folder", R + "/Fotos"}, {"searchFolder", "relativ/S"}}, "Suchordner ist nicht erreichbar"},
        {{{"folder", R + "/Fotos"}, {"searchFolder", S + "/fehlt"}}, "Suchordner ist nicht erreichbar"},
        {{{"folder", R + "/Fotos"}, {"searchFolder", S + "/datei"}}, "Suchordner ist nicht erreichbar"},
        {{{"folder", R + "/Unbekannt"}, {"searchFolder", S}}, "Quellordner ist nicht mehr im Katalog"},
        {{{"folder", R + "/Foto"}, {"searchFolder", S}}, "Quellordner ist nicht mehr im Katalog"},
    };
    for (const auto& [args, text] : cases) {
        auto r = call("search_relocated_files", args);
        EXPECT_FALSE(r.ok) << args.dump();
        EXPECT_EQ(r.reply, text) << args.dump();
        EXPECT_FALSE(state->relink_search.busy.load());
    }

    const json plan = search(R + "/Fotos", S);
    state->relink_search.busy.store(true);  // as while another search runs
    for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
             {"search_relocated_files", {{"folder", R + "/Fotos"}, {"searchFolder", S}}},
             {"apply_relocated_files", {{"plan", plan}}}}) {
        auto r = call(name, args);
        EXPECT_FALSE(r.ok) << name;
        EXPECT_EQ(r.reply, "Eine Dateisuche läuft bereits") << name;
        EXPECT_TRUE(state->relink_search.busy.load()) << name;
    }
    auto switched = call("new_catalog", {{"name", "Zweiter"}});
    EXPECT_FALSE(switched.ok);
    EXPECT_EQ(switched.reply, "Bitte die Suche nach verschobenen Dateien vor dem Katalogwechsel abschließen oder abbrechen.");
    state->relink_search.busy.store(false);
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE path=?1", sql_params(R + "/Fotos/a.jpg")), 1);
}

TEST_F(RelinkPlan, ApplyMovesExactlyTheMatchesLeftInThePlan) {
    auto e = add_asset(R + "/Fotos/e.jpg", 2, true, root);
    fs::create_directories(S + "/Neu/Tief");
    fs::rename(R + "/Fotos/e.jpg", S + "/Neu/Tief/e.jpg");
    auto inner = add_root(S + "/Neu");
    const json plan = search(R + "/Fotos", S);
    ASSERT_EQ(plan["matches"].size(), 2u);

    json none = plan;
    none["matches"] = json::array();
    const auto before = catalogue_dump();
    auto zero = apply(none);
    ASSERT_TRUE(zero.ok) << zero.text;
    EXPECT_EQ(zero.reply, 0);
    EXPECT_EQ(catalogue_dump(), before);

    json only_e = plan;
    only_e["matches"].erase(0);
    auto one = apply(only_e);
    ASSERT_TRUE(one.ok) << one.text;
    EXPECT_EQ(one.reply, 1);
    EXPECT_EQ(texts("SELECT path||' '||root_id FROM assets WHERE id IN (?1, ?2) ORDER BY id", sql_params(a, e)),
              (std::vector<std::string>{R + "/Fotos/a.jpg " + std::to_string(root),
                                        S + "/Neu/Tief/e.jpg " + std::to_string(inner)}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM roots WHERE path=?1", sql_params(S)), 1);  // S held no root yet
}

TEST_F(RelinkPlan, ApplyRefusesWhenTheFoundFileChangedAfterTheSearch) {
    const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> changes = {
        {"deleted", [](const std::string& p) { fs::remove(p); }},
        {"resized", [](const std::string& p) { write_file(p, 9); }},
        {"now a folder", [](const std::string& p) {
             fs::remove(p);
             fs::create_directory(p);
         }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        fs::remove_all(S + "/Neu/a.jpg");
        write_file(S + "/Neu/a.jpg", 5);
        const json plan = search(R + "/Fotos", S);
        ASSERT_EQ(plan["matches"].size(), 1u);
        change(S + "/Neu/a.jpg");
        const auto before = catalogue_dump();
        auto r = apply(plan);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.reply, "Dateibestand oder Katalog hat sich seit der Suche geändert. Bitte erneut suchen.");
        EXPECT_EQ(catalogue_dump(), before);
    }
}

TEST_F(Relink, CancellingTheRelocatedSearchDuringALongWalkStopsIt) {
    auto root = add_root(R);
    add_asset(R + "/Alt/f1.jpg", 1, false, root);
    for (int folder = 0; folder < 200; ++folder)
        for (int file = 0; file < 100; ++file) write_file(fmt::format("{}/F{}/f{}.jpg", S, folder, file), 1);

    auto stopped = call_cancelled("search_relocated_files", {{"folder", R + "/Alt"}, {"searchFolder", S}},
                                  "cancel_relink_search");
    EXPECT_FALSE(stopped.ok);
    EXPECT_EQ(stopped.reply, "Suche abgebrochen");
    EXPECT_FALSE(state->relink_search.busy.load());

    auto whole = call("search_relocated_files", {{"folder", R + "/Alt"}, {"searchFolder", S}});
    ASSERT_TRUE(whole.ok) << whole.text;
    EXPECT_EQ(whole.reply["ambiguous"], 1);
}

TEST_F(Relink, FilesOfADetachedVolumeAreNeverOfferedForRelinking) {
    const std::string P = (dir.path() / "volumes").string();
    fs::create_directories(P + "/Platte");  // what an unplugged drive leaves behind
    auto root = add_root(P + "/Platte");
    auto x = add_asset(P + "/Platte/Fotos/x.jpg", 3, false, root);
    write_file(S + "/x.jpg", 3);
    std::atomic<bool> cancel{false};

    auto detached = search_folder_for_relocated(db, P + "/Platte/Fotos", S, cancel, {P});
    ASSERT_TRUE(detached) << detached.error();
    EXPECT_EQ(detached->unavailable, 1u);
    EXPECT_EQ(detached->missing, 0u);
    EXPECT_TRUE(detached->matches.empty());

    write_file(P + "/Platte/andere.jpg", 1);  // attached again, the file itself still gone
    auto attached = search_folder_for_relocated(db, P + "/Platte/Fotos", S, cancel, {P});
    ASSERT_TRUE(attached) << attached.error();
    EXPECT_EQ(attached->matches, (std::vector<relink::Match>{{x, P + "/Platte/Fotos/x.jpg", S + "/x.jpg", 3}}));
}
