// Pieces of the worker requests that the area's tests check on their own.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace lumarko {

// The worker's standard output as one JSON value: its "error" member as a failure, else its
// "ok" member.
std::expected<nlohmann::json, std::string> read_worker_answer(std::string_view output);

}  // namespace lumarko
