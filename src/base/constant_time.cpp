// Constant-time comparison through OpenSSL's CRYPTO_memcmp.
#include "base/constant_time.h"

#include <openssl/crypto.h>

namespace lumarko {

bool equal_in_constant_time(std::string_view a, std::string_view b) {
    // The length of a token is no secret (it is fixed); only its bytes are.
    if (a.size() != b.size()) return false;
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace lumarko
