// A job context that drops its events: for tests of an area's state and registries, each with
// a context (and so a state) of its own.
#pragma once

#include <string_view>

#include "base/job_context.h"

namespace lumarko::testing {

class QuietContext : public JobContext {
public:
    void emit(std::string_view, std::string_view) override {}
    void emit_to(std::string_view, std::string_view, std::string_view) override {}
};

}  // namespace lumarko::testing
