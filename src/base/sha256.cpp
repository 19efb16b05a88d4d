// SHA-256 through OpenSSL's digest interface.
#include "base/sha256.h"

#include <openssl/evp.h>

namespace lumarko {

// Keeps OpenSSL's digest context behind State, so that the header needs no OpenSSL types. The
// constructor starts SHA-256, update feeds bytes in order, and hex_digest ends the digest and
// writes it out; sha256_hex runs these steps for one text.
struct Sha256::State {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) { EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr); }

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()); }

std::string Sha256::hex_digest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(state_->ctx, digest, &len);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        // High half first: byte 0x0F becomes "0f".
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 d;
    d.update(bytes);
    return d.hex_digest();
}

}  // namespace lumarko
