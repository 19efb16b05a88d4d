// A JSON value member for records (a stored media-probe answer, a free-form part of a
// document) that keeps nlohmann/json.hpp out of the record headers.
#pragma once

#include <memory>

#include <nlohmann/json_fwd.hpp>

namespace lumarko {

class JsonValue {
public:
    JsonValue();  // null
    JsonValue(const nlohmann::json& value);
    JsonValue(nlohmann::json&& value);
    JsonValue(const JsonValue& other);
    JsonValue(JsonValue&& other) noexcept;
    JsonValue& operator=(const JsonValue& other);
    JsonValue& operator=(JsonValue&& other) noexcept;
    ~JsonValue();

    const nlohmann::json& get() const { return *value_; }
    nlohmann::json& get() { return *value_; }
    bool is_null() const;
    friend bool operator==(const JsonValue& a, const JsonValue& b);

private:
    std::unique_ptr<nlohmann::json> value_;  // never null
};

}  // namespace lumarko
