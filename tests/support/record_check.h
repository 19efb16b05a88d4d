// Small helpers of the record tests: read a text as a value tree or as text and give the
// failure text ("read" on success), and write compactly.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "base/json/json.h"

namespace lumarko::testing {

template <class T>
std::string value_read(const std::string& text) {
    auto tree = jsonio::parse_json_text(text);
    if (!tree) return "syntax: " + tree.error();
    auto r = from_json_value<T>(*tree);
    return r ? "read" : r.error();
}

template <class T>
std::string text_read(const std::string& text) {
    auto r = from_json_text<T>(text);
    return r ? "read" : r.error();
}

template <class T>
T must_read(const std::string& text) {
    auto r = from_json_text<T>(text);
    EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error());
    return r.value_or(T{});
}

template <class T>
std::string compact(const T& v) {
    auto r = to_compact_json(v);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r.value_or("");
}

// Reads what was written and compares it with the original.
template <class T>
void expect_round_trip(const T& v) {
    auto text = compact(v);
    auto back = from_json_text<T>(text);
    ASSERT_TRUE(back.has_value()) << text << ": " << back.error();
    EXPECT_EQ(*back, v) << text;
    auto pretty = to_pretty_json(v);
    ASSERT_TRUE(pretty.has_value());
    auto again = from_json_text<T>(*pretty);
    ASSERT_TRUE(again.has_value()) << *pretty;
    EXPECT_EQ(*again, v);
}

struct ReadCase {
    std::string input;
    std::string result;  // "read" or the failure text
};

}  // namespace lumarko::testing
