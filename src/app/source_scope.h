// The run-time part of the file scope follows the source roots of the active catalogue: set
// whole when a catalogue becomes active, and changed by the commands that add, move or remove
// roots.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lumarko {

// Gives the scope exactly the roots of `catalog` (start-up and every catalogue switch); an
// unreadable catalogue leaves the run-time list empty.
void set_scope_from_catalog(const std::filesystem::path& catalog);

// Taken before a command that may change roots; apply() afterwards allows the roots that appeared
// and forgets those that went. Folders added meanwhile by an import stay.
class SourceRootsChange {
public:
    explicit SourceRootsChange(std::filesystem::path catalog);
    void apply() const;

private:
    std::filesystem::path catalog_;
    std::vector<std::string> before_;
    bool read_ = false;
};

}  // namespace lumarko
