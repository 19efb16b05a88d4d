// Wall-clock times: a moment as the clock on the wall showed it, counted in seconds as if that
// clock ran on UTC. Capture times are stored in this form (the camera writes no zone).
#pragma once

#include <cstdint>
#include <string>

namespace lumarko {

// The wall clock of this machine's local time at a real instant (seconds since the epoch).
std::int64_t local_wall_clock(std::int64_t instant);

// Names this machine's rules of local time: equal texts, equal wall clocks for every instant
// from 1970 to 2037 (the offsets at two days of each year, so daylight saving counts too).
std::string local_time_rules_key();

}  // namespace lumarko
