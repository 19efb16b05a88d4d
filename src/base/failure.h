// Failures with a kind beside their German text, and the one unwrap macro: a result's value, or
// its error returned from the enclosing function in that function's own error type.
#pragma once

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace lumarko {

// What an area decides on is `kind`; `text` is what a command answers, unchanged.
template <class Kind>
struct Failure {
    Kind kind{};
    std::string text;
};

template <class Kind>
std::string error_text(Failure<Kind> f) {
    return std::move(f.text);
}
inline std::string error_text(std::string text) { return text; }

namespace try_detail {

// Becomes the enclosing function's std::unexpected: the error as it is when the types agree,
// else its text through the `error_text` overload found beside the error's type.
template <class E>
struct ErrorReturn {
    E error;

    template <class T, class F>
    operator std::expected<T, F>() && {
        if constexpr (std::is_same_v<E, F>) return std::unexpected(std::move(error));
        else return std::unexpected(F(error_text(std::move(error))));
    }
};

template <class E>
ErrorReturn<std::remove_cvref_t<E>> error_return(E&& e) {
    return {std::forward<E>(e)};
}

}  // namespace try_detail

}  // namespace lumarko

// Unwraps an std::expected, or returns its error from the enclosing function.
#define LK_TRY(...)                                                                          \
    ({                                                                                       \
        auto&& lk_try_result_ = (__VA_ARGS__);                                               \
        if (!lk_try_result_)                                                                 \
            return ::lumarko::try_detail::error_return(std::move(lk_try_result_).error());   \
        *std::move(lk_try_result_);                                                          \
    })
