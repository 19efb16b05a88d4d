// Named points in file operations where a test can have the process killed, to check what the
// next start makes of the state a crash leaves.
#pragma once

#include <string_view>

namespace lumarko {

// With LUMARKO_CRASH_AT set to "name" or "name:n" (the n-th pass, counting from 1), the process
// kills itself with SIGKILL when it passes the point of that name. Unset, it costs one load.
void crash_point(std::string_view name);

}  // namespace lumarko
