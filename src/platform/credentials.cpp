// Keyring items through libsecret's synchronous calls, each with a schema of one text attribute.
#include "platform/credentials.h"
#include "base/failure_text.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include <libsecret/secret.h>

#include "base/text.h"

namespace lumarko::platform {

namespace {

// Three general calls look up, store and clear one keyring item, and the API key functions at the
// end wrap them with an item built from the service name. Each general call builds an attribute
// table from its own local strings, fetches a cached schema, blocks in libsecret until the answer
// comes, and turns a GError into a SecretError. The wrappers put a German sentence in front of
// that text. A missing item is not an error: lookup gives an empty optional and clearing succeeds.
constexpr std::string_view kApiKeySchema = "de.tovi.lumarko.ApiKey";

// libsecret keeps a pointer to the schema; one per item kind, built on first use.
struct Schema {
    // The schema below points into these two strings, so a Schema must stay where it was built; a
    // copy or move would leave it pointing at the old object's text.
    std::string name;
    std::string attribute;
    SecretSchema schema{};
    Schema(std::string_view n, std::string_view a, SecretSchemaFlags flags) : name(n), attribute(a) {
        schema.name = name.c_str();
        schema.flags = flags;
        schema.attributes[0] = {attribute.c_str(), SECRET_SCHEMA_ATTRIBUTE_STRING};
        // The entry with a null name ends the attribute list for libsecret.
        schema.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    }
};

const SecretSchema* schema_of(const SecretItem& item) {
    // The API keys are found by their target alone, whatever schema name a reader uses.
    SecretSchemaFlags flags = item.schema == kApiKeySchema ? SECRET_SCHEMA_DONT_MATCH_NAME : SECRET_SCHEMA_NONE;
    // One list per thread needs no lock. The unique_ptr keeps each Schema at its address when the
    // vector grows, so pointers handed out earlier stay valid until the thread ends.
    static thread_local std::vector<std::unique_ptr<Schema>> schemas;
    for (auto& s : schemas)
        if (s->name == item.schema && s->attribute == item.attribute) return &s->schema;
    schemas.push_back(std::make_unique<Schema>(item.schema, item.attribute, flags));
    return &schemas.back()->schema;
}

// Takes ownership of the error and frees it, so callers must not touch it afterwards. Null is
// accepted and gives the text for an unknown failure.
SecretError take_error(GError* error) {
    const std::string raw = error && error->message ? error->message : "";
    if (!raw.empty()) log_raw_failure("Schlüsselbund", raw);
    SecretError e{raw.empty() ? std::string("unbekannter Fehler") : keyring_cause_text(raw)};
    if (error) g_error_free(error);
    return e;
}

// The table stores bare pointers and frees neither keys nor values, so the caller's two strings
// must outlive it and stay unchanged meanwhile. They are copied from the item because a
// string_view need not end in NUL, which g_str_hash relies on. The caller releases the table.
GHashTable* attributes_of(const SecretItem& item, std::string& attribute, std::string& value) {
    attribute.assign(item.attribute);
    value.assign(item.value);
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(table, attribute.data(), value.data());
    return table;
}

}  // namespace

std::expected<std::optional<std::string>, SecretError> lookup_secret(const SecretItem& item) {
    std::string attribute, value;
    GHashTable* attributes = attributes_of(item, attribute, value);
    GError* error = nullptr;
    SecretValue* secret = secret_password_lookupv_binary_sync(schema_of(item), attributes, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) {
        if (secret) secret_value_unref(secret);
        return std::unexpected(take_error(error));
    }
    if (!secret) return std::optional<std::string>{};
    gsize size = 0;
    const gchar* bytes = secret_value_get(secret, &size);
    // Copied with its explicit size, so a NUL inside the secret does not cut it short, and before
    // the unref that may free the bytes.
    std::string out(bytes ? bytes : "", bytes ? size : 0);
    secret_value_unref(secret);
    return std::optional<std::string>(std::move(out));
}

std::expected<void, SecretError> store_secret(const SecretItem& item, std::string_view secret) {
    std::string attribute, value, label(item.label);
    GHashTable* attributes = attributes_of(item, attribute, value);
    // The length is passed along because the view need not end in NUL. libsecret copies the bytes,
    // so the caller's buffer is not tied to the value's lifetime.
    SecretValue* sv = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GError* error = nullptr;
    gboolean ok = secret_password_storev_binary_sync(schema_of(item), attributes, SECRET_COLLECTION_DEFAULT,
                                                     label.c_str(), sv, nullptr, &error);
    secret_value_unref(sv);
    g_hash_table_unref(attributes);
    // A refusal without a GError also counts as a failure; take_error copes with the null pointer.
    if (!ok || error) return std::unexpected(take_error(error));
    return {};
}

std::expected<void, SecretError> clear_secret(const SecretItem& item) {
    std::string attribute, value;
    GHashTable* attributes = attributes_of(item, attribute, value);
    GError* error = nullptr;
    secret_password_clearv_sync(schema_of(item), attributes, nullptr, &error);  // false: nothing was there
    g_hash_table_unref(attributes);
    if (error) return std::unexpected(take_error(error));
    return {};
}

std::string api_key_target(std::string_view service) { return std::string(service) + "/api-key"; }

namespace {
// The item's views point into target, which must therefore be declared first, so that it is built
// before them, and an ApiKeyItem must not be copied or moved. For the service
// "de.tovi.lumarko.openai" the target is "de.tovi.lumarko.openai/api-key", used both as the
// attribute's value and as the label.
struct ApiKeyItem {
    std::string target;
    SecretItem item;
    explicit ApiKeyItem(std::string_view service)
        : target(api_key_target(service)), item{kApiKeySchema, "target", target, target} {}
};
}  // namespace

std::expected<void, std::string> write_api_key_credential(std::string_view service, std::string_view key) {
    if (key.size() > std::numeric_limits<std::uint32_t>::max()) return std::unexpected("API-Schlüssel ist zu lang");
    ApiKeyItem item(service);
    auto done = store_secret(item.item, key);
    if (!done) return std::unexpected("API-Schlüssel konnte nicht im Schlüsselbund gespeichert werden: " + done.error().text);
    return {};
}

std::expected<std::optional<std::string>, std::string> read_api_key_credential(std::string_view service) {
    ApiKeyItem item(service);
    auto stored = lookup_secret(item.item);
    if (!stored) return std::unexpected("Anmeldeinformation konnte nicht aus dem Schlüsselbund gelesen werden: " +
                                        stored.error().text);
    // Two layers are unwrapped here: the expected has already been checked for a keyring failure,
    // and the optional inside it tells a missing key from a stored one. Only a stored key goes on
    // to the content checks.
    if (!*stored) return std::optional<std::string>{};
    if ((*stored)->empty()) return std::unexpected("Die gespeicherte API-Anmeldeinformation ist leer");
    if (!check_utf8(**stored).valid) return std::unexpected("Die gespeicherte API-Anmeldeinformation ist ungültig");
    return std::move(*stored);
}

std::expected<void, std::string> delete_api_key_credential(std::string_view service) {
    ApiKeyItem item(service);
    auto done = clear_secret(item.item);
    if (!done) return std::unexpected("API-Schlüssel konnte nicht aus dem Schlüsselbund entfernt werden: " +
                                      done.error().text);
    return {};
}

}  // namespace lumarko::platform
