// The API keys of the image services: checked when typed, kept in the keyring, cached per process.
#include "ai/ai.h"

#include "base/text.h"
#include "platform/credentials.h"

namespace lumarko {

namespace {

// Input comes from JSON, so it is valid UTF-8; a broken tail just ends the scan.
bool has_unicode_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        // The high bits of the lead byte give the sequence length: 0xC2 >> 5 is 0x6, so two bytes.
        // A stray continuation byte such as 0x80 matches no case, gets 0 and ends the scan.
        int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        // The mask keeps only the payload bits of the lead byte: 0x1F for two bytes, 0x0F for
        // three, 0x07 for four. The no-break space C2 A0 starts as 2 and becomes (2 << 6) | 0x20 =
        // 0xA0.
        char32_t c = len == 1 ? b : b & (0x7F >> len);
        for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        if (is_unicode_space(c)) return true;
        i += len;
    }
    return false;
}

bool is_openai(std::string_view service) { return service == kOpenAiService; }

}  // namespace

// Reads the keyring on the first call only. A failed read leaves loaded_ false, so the next call
// tries again, while a missing key is remembered like a found one.
std::expected<std::optional<std::string>, std::string> ApiKeyCache::key() {
    std::lock_guard lock(mutex_);
    if (!loaded_) {
        auto stored = platform::read_api_key_credential(service_);
        if (!stored) return std::unexpected(stored.error());
        key_ = std::move(*stored);
        loaded_ = true;
    }
    return key_;
}

std::expected<void, std::string> ApiKeyCache::save(std::string_view typed) {
    std::string_view key = trim_unicode(typed);
    if (is_openai(service_)) {
        if (key.size() < 20 || has_unicode_space(key))
            return std::unexpected("Bitte einen gültigen OpenAI-API-Schlüssel eingeben");
    } else if (key.empty() || has_unicode_space(key)) {
        return std::unexpected("Bitte einen gültigen Topaz-API-Schlüssel eingeben");
    }
    // The keyring comes first: if it refuses the key, the cache keeps its former state.
    if (auto done = platform::write_api_key_credential(service_, key); !done) return done;
    std::lock_guard lock(mutex_);
    key_ = std::string(key);
    loaded_ = true;
    return {};
}

std::expected<void, std::string> ApiKeyCache::remove() {
    if (auto done = platform::delete_api_key_credential(service_); !done) return done;
    std::lock_guard lock(mutex_);
    key_.reset();
    // Stays true with no key, so key() answers "none" without asking the keyring again.
    loaded_ = true;
    return {};
}

namespace {

std::expected<std::string, std::string> required_key(ApiKeyCache& cache, std::string_view missing) {
    auto key = cache.key();
    if (!key) return std::unexpected(key.error());
    if (!*key) return std::unexpected(std::string(missing));
    // key() answered a copy, so moving out of it leaves the cached key intact.
    return std::move(**key);
}

}  // namespace

std::expected<std::string, std::string> required_openai_key(ApiKeyCache& cache) {
    return required_key(cache, "Kein OpenAI-API-Schlüssel im Systemschlüsselbund gespeichert");
}

std::expected<std::string, std::string> required_topaz_key(ApiKeyCache& cache) {
    return required_key(cache, "Kein Topaz-API-Schlüssel im Systemschlüsselbund gespeichert");
}

}  // namespace lumarko
