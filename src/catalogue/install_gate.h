// Inside the catalogue area: while a file is put in place of the active catalogue, new
// connections to that path wait, and the installation waits until the old ones are closed.
#pragma once

#include <chrono>
#include <filesystem>

namespace lumarko::install_gate {

// Blocks new connections to `path` (except from this thread) and waits up to `limit` until no
// connection of this process is open on it; false (and nothing blocked) when some stay open.
bool begin(const std::filesystem::path& path, std::chrono::milliseconds limit);
void end(const std::filesystem::path& path);

}  // namespace lumarko::install_gate
