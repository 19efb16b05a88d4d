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

// Asked of the Secret Service over D-Bus: libsecret's own search leaves the item objects it
// makes behind, which the leak checker of a sanitizer build reports.
int stored_keys() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    EXPECT_NE(bus, nullptr) << (error ? error->message : "");
    if (!bus) {
        g_clear_error(&error);
        return -1;
    }
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "xdg:schema", key_schema()->name);
    g_variant_builder_add(&attributes, "{ss}", "purpose", "sonolink-token");
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
        g_variant_new("(a{ss})", &attributes), G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    g_object_unref(bus);
    EXPECT_NE(reply, nullptr) << (error ? error->message : "");
    if (!reply) {
        g_clear_error(&error);
        return -1;
    }
    GVariant* unlocked = g_variant_get_child_value(reply, 0);
    GVariant* locked = g_variant_get_child_value(reply, 1);
    const int n = static_cast<int>(g_variant_n_children(unlocked) + g_variant_n_children(locked));
    g_variant_unref(unlocked);
    g_variant_unref(locked);
    g_variant_unref(reply);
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
