// The crash points: the environment is read once; the pass count is kept per process.
#include "base/crash_point.h"

#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace lumarko {

namespace {

struct Target {
    std::string name;
    long pass = 1;
};

const Target* target() {
    static const Target* chosen = [] () -> const Target* {
        const char* value = std::getenv("LUMARKO_CRASH_AT");
        if (value == nullptr || *value == '\0') return nullptr;
        auto* t = new Target{value, 1};
        // The suffix counts as a pass number if all of it is a positive number: "save:3" gives
        // "save" and 3. Otherwise the colon stays part of the name and the pass stays 1.
        if (auto colon = t->name.rfind(':'); colon != std::string::npos) {
            long n = 0;
            const char* begin = t->name.data() + colon + 1;
            const char* end = t->name.data() + t->name.size();
            if (auto [p, ec] = std::from_chars(begin, end, n); ec == std::errc() && p == end && n > 0) {
                t->pass = n;
                t->name.resize(colon);
            }
        }
        return t;
    }();
    return chosen;
}

std::atomic<long> passes{0};

}  // namespace

void crash_point(std::string_view name) {
    const Target* t = target();
    if (t == nullptr || t->name != name) return;
    // fetch_add returns the count before this pass, hence the + 1. Passes under other names have
    // returned above and are not counted. SIGKILL cannot be caught, so no destructor or exit
    // handler runs.
    if (passes.fetch_add(1) + 1 == t->pass) ::kill(::getpid(), SIGKILL);
}

}  // namespace lumarko
