// The stored form of the companion player's device token: AES-256-GCM with OpenSSL under a
// random key kept in the Secret Service; only where no keyring answers is it kept in clear.
#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "sonolink/sonolink.h"

#include "base/json/json.h"

#include "base/text.h"
#include "platform/credentials.h"

namespace lumarko {

namespace {

constexpr unsigned char kVersion = 1;
constexpr std::size_t kKeySize = 32, kNonceSize = 12, kTagSize = 16;
constexpr char kAad[] = "lumarko-sonolink-token";

constexpr platform::SecretItem kKeyItem{"de.tovi.lumarko.SonolinkKey", "purpose", "sonolink-token",
                                       "Lumarko Sonolink-Schlüssel"};

constexpr std::string_view kUndecryptable =
    "Das gespeicherte Sonolink-Token lässt sich nicht entschlüsseln; bitte Sonolink neu koppeln";

// Storing and reading fail with their own words: a failed store never falls back to clear text,
// a failed read never sends the stored text.
std::string keyring_error(const platform::SecretError& error, bool storing) {
    if (!storing)
        return fmt::format("Der Schlüsselbund ist nicht erreichbar; das Sonolink-Token kann nicht gelesen werden: {}",
                           error.text);
    return fmt::format("Der Schlüsselbund ist nicht erreichbar; das Sonolink-Token wird nicht "
                       "unverschlüsselt gespeichert: {}",
                       error.text);
}

// The stored texts are read by OpenSSL's block rules, as they always were.
std::optional<std::string> stored_bytes(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    auto bytes = decode_base64(text, Base64Rules::lenient);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// Key bytes that are wiped wherever a copy of them ends.
struct KeyBytes {
    std::array<unsigned char, kKeySize> bytes{};
    KeyBytes() = default;
    KeyBytes(const KeyBytes&) = default;
    KeyBytes& operator=(const KeyBytes&) = default;
    ~KeyBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    const unsigned char* data() const { return bytes.data(); }
};

// Lookup and creation of the key happen under one lock: two first calls at once would each store
// a key of their own, and the token encrypted under the first could never be read again.
std::mutex key_mutex;

// Why no key came: the keyring (unreachable, locked, refusing) or the random source.
struct KeyFailure {
    std::string text;
    bool keyring = true;
};

// The key from the keyring; with `create`, a new random key is stored when none exists yet.
std::expected<std::optional<KeyBytes>, KeyFailure> keyring_key(bool create) {
    std::lock_guard lock(key_mutex);
    auto stored = platform::lookup_secret(kKeyItem);
    if (!stored) return std::unexpected(KeyFailure{keyring_error(stored.error(), create)});
    KeyBytes key;
    if (*stored) {
        auto bytes = stored_bytes(**stored);
        OPENSSL_cleanse((*stored)->data(), (*stored)->size());
        bool usable = bytes && bytes->size() == kKeySize;
        if (usable) std::copy(bytes->begin(), bytes->end(), key.bytes.begin());
        if (bytes) OPENSSL_cleanse(bytes->data(), bytes->size());
        if (usable) return key;
    }
    if (!create) return std::nullopt;
    if (RAND_bytes(key.bytes.data(), static_cast<int>(key.bytes.size())) != 1)
        return std::unexpected(KeyFailure{"Zufallszahlen für den Sonolink-Schlüssel nicht verfügbar", false});
    std::string encoded = encode_base64(key.bytes);
    auto done = platform::store_secret(kKeyItem, encoded);
    OPENSSL_cleanse(encoded.data(), encoded.size());
    if (!done) return std::unexpected(KeyFailure{keyring_error(done.error(), true)});
    return key;
}

struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

}  // namespace

std::expected<bool, std::string> sonolink_keyring_usable() {
    auto key = keyring_key(true);
    if (key) return true;
    if (key.error().keyring) return false;
    return std::unexpected(std::move(key.error().text));
}

std::expected<std::string, std::string> protect_sonolink_token(std::string_view token) {
    auto key = keyring_key(true);
    if (!key) return std::unexpected(std::move(key.error().text));
    std::vector<unsigned char> out(1 + kNonceSize + token.size() + kTagSize);
    out[0] = kVersion;
    unsigned char* nonce = out.data() + 1;
    unsigned char* body = nonce + kNonceSize;
    if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1)
        return std::unexpected(std::string("Zufallszahlen für den Sonolink-Schlüssel nicht verfügbar"));
    Cipher ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, (**key).data(), nonce) == 1 &&
              EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAad), sizeof kAad - 1) == 1 &&
              EVP_EncryptUpdate(ctx.get(), body, &len, reinterpret_cast<const unsigned char*>(token.data()),
                                static_cast<int>(token.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx.get(), body + len, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), body + token.size()) == 1;
    if (!ok) return std::unexpected(std::string("Das Sonolink-Token konnte nicht verschlüsselt werden"));
    return encode_base64(out);
}

std::expected<std::string, std::string> unprotect_sonolink_token(std::string_view stored) {
    auto bytes = stored_bytes(stored);
    if (!bytes || bytes->size() < 1 + kNonceSize + kTagSize || static_cast<unsigned char>((*bytes)[0]) != kVersion)
        return std::string(stored);
    auto key = keyring_key(false);
    if (!key) return std::unexpected(std::move(key.error().text));
    if (!*key) return std::unexpected(std::string(kUndecryptable));
    const auto* nonce = reinterpret_cast<const unsigned char*>(bytes->data()) + 1;
    const unsigned char* body = nonce + kNonceSize;
    const std::size_t body_size = bytes->size() - 1 - kNonceSize - kTagSize;
    std::string plain(body_size, '\0');
    std::array<unsigned char, kTagSize> tag{};
    std::copy(body + body_size, body + body_size + kTagSize, tag.begin());
    Cipher ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, (**key).data(), nonce) == 1 &&
              EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAad), sizeof kAad - 1) == 1 &&
              EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, body,
                                static_cast<int>(body_size)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
    if (!ok) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::unexpected(std::string(kUndecryptable));
    }
    return plain;
}

std::expected<std::string, std::string> sonolink_sync_file_text(std::string_view token) {
    auto stored = protect_sonolink_token(token);
    if (!stored) return std::unexpected(stored.error());
    return to_compact_json(SonolinkSyncConfig{std::move(*stored)});
}

std::expected<std::string, std::string> sonolink_plain_sync_file_text(std::string_view token) {
    return to_compact_json(SonolinkSyncConfig{std::string(token)});
}

}  // namespace lumarko
