// The command table, grouped by name length for the allocation-free lookup.
#include "app/command_table.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace lumarko {

// The .def file is read twice with different macro bodies. This pass declares one function for
// each BUILT and STAGED name. PENDING expands to nothing because its table row holds a null fn, so
// no such function has to exist.
#define BUILT(name, kind) CommandOutcome cmd_##name(Invocation&);
#define STAGED(name, kind) CommandOutcome cmd_##name(Invocation&);
#define PENDING(name, kind)
#include "app/command_table.def"
#undef BUILT
#undef STAGED
#undef PENDING

namespace {

// Rows keep the order of the .def file. BUILT and STAGED rows both carry a function and differ in
// the built flag alone, so a non-null fn does not mean that the command is built.
constexpr CommandEntry kUnsorted[] = {
#define BUILT(name, kind) {#name, CommandKind::kind, &cmd_##name, true},
#define STAGED(name, kind) {#name, CommandKind::kind, &cmd_##name, false},
#define PENDING(name, kind) {#name, CommandKind::kind, nullptr, false},
#include "app/command_table.def"
#undef BUILT
#undef STAGED
#undef PENDING
};

constexpr std::size_t kCount = std::size(kUnsorted);
constexpr std::size_t kMinLen = 10;
constexpr std::size_t kMaxLen = 32;

struct Index {
    std::array<CommandEntry, kCount> by_length{};
    // There are 34 slots for lengths 0 to 32 plus a closing one, so start[len + 1] can be read
    // even for len 32.
    std::array<std::size_t, kMaxLen + 2> start{};  // start[len]..start[len+1] is that group
};

constexpr Index make_index() {
    Index ix;
    std::size_t n = 0;
    // One pass over the table per length keeps the .def order inside each group. An empty group
    // gets the same start as the next one.
    for (std::size_t len = 0; len <= kMaxLen; ++len) {
        ix.start[len] = n;
        for (const auto& e : kUnsorted)
            if (e.name.size() == len) ix.by_length[n++] = e;
    }
    ix.start[kMaxLen + 1] = n;
    return ix;
}

constexpr Index kIndex = make_index();
// A name longer than 32 bytes is never copied in make_index, so the final count would fall short
// of kCount and stop the build.
static_assert(kIndex.start[kMaxLen + 1] == kCount, "every name is 10 to 32 bytes long");
// A name shorter than 10 bytes would be placed before this group and make its start non-zero.
static_assert(kIndex.start[kMinLen] == 0, "every name is 10 to 32 bytes long");

// N must equal the length of the text behind bytes, because memcmp reads exactly N bytes and no
// terminator is looked for.
template <std::size_t N>
const CommandEntry* match_group(const char* bytes) noexcept {
    // Fixed-length memcmp compiles to word and 16-byte block compares.
    for (std::size_t i = kIndex.start[N]; i < kIndex.start[N + 1]; ++i)
        if (std::memcmp(kIndex.by_length[i].name.data(), bytes, N) == 0) return &kIndex.by_length[i];
    return nullptr;
}

template <std::size_t... L>
const CommandEntry* dispatch_length(std::size_t len, const char* bytes,
                                    std::index_sequence<L...>) noexcept {
    // The fold turns the run-time length into a template argument. For len 12 the term with L = 2
    // calls match_group<12>; its true ends the fold even when that group holds no match, and found
    // stays null.
    const CommandEntry* found = nullptr;
    ((len == L + kMinLen ? (found = match_group<L + kMinLen>(bytes), true) : false) || ...);
    return found;
}

}  // namespace

std::span<const CommandEntry> command_table() { return {kUnsorted, kCount}; }

const CommandEntry* find_command(std::string_view name) noexcept {
    if (name.size() < kMinLen || name.size() > kMaxLen) return nullptr;
    return dispatch_length(name.size(), name.data(),
                           std::make_index_sequence<kMaxLen - kMinLen + 1>{});
}

std::string_view command_kind_name(CommandKind kind) {
    switch (kind) {
        case CommandKind::sync: return "sync";
        case CommandKind::async: return "async";
        case CommandKind::dispatcher: return "dispatcher";
    }
    return "sync";
}

}  // namespace lumarko
