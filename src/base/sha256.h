// SHA-256 digests written as 64 lower-case hexadecimal digits (cache keys, content samples).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace lumarko {

std::string sha256_hex(std::string_view bytes);

// A digest fed in pieces.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::string_view bytes);
    // Ends the digest; call once.
    std::string hex_digest();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace lumarko
