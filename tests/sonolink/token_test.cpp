// The companion token against a real Secret Service (run by tests/records/keyring.sh): first
// stores at once from several threads share one key.
#include <cstdlib>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "sonolink/sonolink.h"
#include "support/temp_dir.h"

namespace lumarko {
namespace {

// The token the program reads from a sync file with this text.
std::expected<std::string, std::string> token_of_sync_text(std::string_view text) {
    lumarko::testing::TempFolder dir("lumarko-sync");
    { std::ofstream(dir / "sonolink-sync.json", std::ios::binary) << text; }
    return read_sonolink_token(dir / "sonolink-sync.json");
}

const SecretSchema* key_schema() {
    static const SecretSchema schema = {
        "de.tovi.lumarko.SonolinkKey",
        SECRET_SCHEMA_NONE,
        {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

int stored_keys() {
    GError* error = nullptr;
    GList* found = secret_password_search_sync(key_schema(), SECRET_SEARCH_ALL, nullptr, &error, "purpose",
                                               "sonolink-token", nullptr);
    EXPECT_EQ(error, nullptr) << (error ? error->message : "");
    if (error) g_error_free(error);
    int n = static_cast<int>(g_list_length(found));
    g_list_free_full(found, g_object_unref);
    return n;
}

void forget_key() {
    GError* error = nullptr;
    secret_password_clear_sync(key_schema(), nullptr, &error, "purpose", "sonolink-token", nullptr);
    ASSERT_EQ(error, nullptr) << error->message;
}

TEST(SonolinkTokenKeyring, FirstStoresAtOnceShareOneKeyAndBothReadBack) {
    if (!std::getenv("LUMARKO_KEYRING")) GTEST_SKIP() << "needs the keyring of keyring.sh";
    // Several rounds, each a first store: one lost race is enough to show the fault.
    for (int round = 0; round < 5; ++round) {
        forget_key();
        ASSERT_EQ(stored_keys(), 0);
        constexpr int writers = 4;
        std::latch go(writers);
        std::vector<std::string> files(writers);
        std::vector<std::thread> threads;
        for (int i = 0; i < writers; ++i)
            threads.emplace_back([&, i] {
                go.arrive_and_wait();
                auto text = sonolink_sync_file_text("token-" + std::to_string(i));
                files[i] = text ? *text : "error: " + text.error();
            });
        for (auto& t : threads) t.join();
        for (int i = 0; i < writers; ++i)
            EXPECT_EQ(token_of_sync_text(files[i]).value_or("error"), "token-" + std::to_string(i)) << files[i];
        EXPECT_EQ(stored_keys(), 1);
    }
}

}  // namespace
}  // namespace lumarko
