// Inside the query area: collecting bound values behind numbered placeholders, and the search
// conditions the builder places first in its WHERE clause.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <utility>

#include <fmt/format.h>

#include "sql/sqlite.h"
#include "query/query.h"

namespace lumarko {

// An asset's time ("assets a") as one wall clock counted as if it were UTC: the capture time as
// the camera wrote it, else the modification time in this machine's local time. Dates, the time
// tree, the date words and the capture-time order all read this, never 'localtime' of either.
inline constexpr std::string_view kAssetWallClock = "COALESCE(a.captured_at, a.local_modified_at)";

}  // namespace lumarko

namespace lumarko::query_detail {

// Every value goes through here and comes back as "?N" (N its 1-based position), so one value
// can be used several times and parts of the statement may be written in any order.
class BoundValues {
public:
    explicit BoundValues(int first_param = 1) : base_(first_param - 1) {}
    // Built in place: a moved variant trips GCC 12's maybe-uninitialized analysis.
    template <class Value>
    std::string bind(Value&& v) {
        values_.emplace_back(std::forward<Value>(v));
        return fmt::format("?{}", base_ + static_cast<int>(values_.size()));
    }
    SqlParams take() { return std::move(values_); }

private:
    int base_;
    SqlParams values_;
};

// A phrase the word index is asked for, and the index column it is asked of.
struct WordIndexProbe {
    std::string_view column;
    std::string phrase;
};

// The file-name condition (before the first "*") and the metadata condition (after it), each
// only when its part has words; a malformed metadata part gives its German message. `probes`
// collects every phrase the conditions ask the word index for.
std::expected<std::vector<std::string>, std::string> build_search_conditions(
    std::string_view search, BoundValues& values, SearchMatching matching,
    std::vector<WordIndexProbe>* probes = nullptr);

// A folded text as a phrase of the word index ("…", quotes doubled), which finds exactly the
// rows where one indexed line holds the text; absent when the index cannot answer for it
// (shorter than its three-character grams, ill-formed, or holding a NUL).
std::optional<std::string> word_index_phrase(std::string_view folded);

// What the place rows of a place tree key's rows hold (see asset_place_keys); absent when the
// key has no parts or its last part is ill-formed.
std::optional<std::string> place_index_key(std::string_view location_key);

// The words of each "|"-separated piece, pieces without words left out.
std::vector<std::vector<std::string>> split_search_alternatives(std::string_view part);

// "16:9", "3:2" and "4:3" as width over height; other labels are left out.
std::vector<double> parse_aspect_ratio_labels(const std::vector<std::string>& labels);

}  // namespace lumarko::query_detail
