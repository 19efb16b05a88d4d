// The record member that holds a free JSON value.
#include "base/json/json_value.h"

#include <nlohmann/json.hpp>

namespace lumarko {

JsonValue::JsonValue() : value_(std::make_unique<nlohmann::json>()) {}
JsonValue::JsonValue(const nlohmann::json& value) : value_(std::make_unique<nlohmann::json>(value)) {}
JsonValue::JsonValue(nlohmann::json&& value) : value_(std::make_unique<nlohmann::json>(std::move(value))) {}
JsonValue::JsonValue(const JsonValue& other) : value_(std::make_unique<nlohmann::json>(*other.value_)) {}
// Allocates a null and swaps, so the moved-from object stays usable. Under noexcept, running out
// of memory here ends the program.
JsonValue::JsonValue(JsonValue&& other) noexcept : value_(std::make_unique<nlohmann::json>()) {
    value_->swap(*other.value_);
}
JsonValue& JsonValue::operator=(const JsonValue& other) {
    *value_ = *other.value_;
    return *this;
}
// The other object is left with this one's old value, not with null.
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
    value_->swap(*other.value_);
    return *this;
}
// Defined here because the unique_ptr can delete the value only where its type is complete.
JsonValue::~JsonValue() = default;

bool JsonValue::is_null() const { return value_->is_null(); }
bool operator==(const JsonValue& a, const JsonValue& b) { return *a.value_ == *b.value_; }

}  // namespace lumarko
