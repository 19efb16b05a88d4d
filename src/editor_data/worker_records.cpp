// Reading the worker's job, identity and package records from a parsed answer.
#include "editor_data/editor_data.h"

#include "base/json/json.h"

namespace lumarko {

std::expected<worker::Job, std::string> read_job_from_value(const nlohmann::json& value) {
    return from_json_value<worker::Job>(value);
}

std::expected<worker::Package, std::string> read_package_from_value(const nlohmann::json& value) {
    return from_json_value<worker::Package>(value);
}

}  // namespace lumarko
