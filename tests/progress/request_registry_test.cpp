// The request-id registries: who a cancel reaches, and how long an id stays reachable.
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "base/request_registry.h"

namespace lumarko {
namespace {

TEST(AnalysisRegistry, CancelReachesOnlyARunningRequest) {
    cancel_analysis_request("ar-never-ran");  // no entry: nothing to set, nothing inserted
    {
        auto run = register_analysis_request("ar-never-ran");
        EXPECT_FALSE(run.cancelled());
        cancel_analysis_request("ar-other");
        EXPECT_FALSE(run.cancelled());
        cancel_analysis_request("ar-never-ran");
        EXPECT_TRUE(run.cancelled());
    }
    // The run has ended: a cancel finds no entry and a new run with that id starts unset.
    cancel_analysis_request("ar-never-ran");
    auto again = register_analysis_request("ar-never-ran");
    EXPECT_FALSE(again.cancelled());
}

TEST(AnalysisRegistry, RequestWithoutIdHasNoFlag) {
    auto run = register_analysis_request(std::nullopt);
    EXPECT_EQ(run.flag(), nullptr);
    EXPECT_FALSE(run.cancelled());
    EXPECT_FALSE(run.request_id().has_value());
}

TEST(AnalysisRegistry, NewerRequestWithTheSameIdTakesItOver) {
    auto first = register_analysis_request("ar-shared");
    auto second = register_analysis_request("ar-shared");
    cancel_analysis_request("ar-shared");
    EXPECT_FALSE(first.cancelled());
    EXPECT_TRUE(second.cancelled());

    auto third = register_analysis_request("ar-shared-2");
    auto fourth = register_analysis_request("ar-shared-2");
    { auto ending = std::move(third); }  // the older run ends; the newer one keeps the entry
    cancel_analysis_request("ar-shared-2");
    EXPECT_TRUE(fourth.cancelled());
}

TEST(AnalysisRegistry, MovedRegistrationKeepsItsEntryUntilTheLastOwnerEnds) {
    auto run = register_analysis_request("ar-moved");
    AnalysisRegistration moved = std::move(run);
    { AnalysisRegistration empty = std::move(run); }  // the moved-from husk removes nothing
    cancel_analysis_request("ar-moved");
    EXPECT_TRUE(moved.cancelled());
    auto flag = moved.flag();
    { AnalysisRegistration ended = std::move(moved); }
    auto fresh = register_analysis_request("ar-moved");
    EXPECT_FALSE(fresh.cancelled());
    EXPECT_TRUE(flag->load());
}

TEST(ConversionRegistry, CancelBeforeTheConversionStartsIsInForce) {
    cancel_conversion_request("cv-early");
    {
        auto conversion = register_conversion("cv-early");
        EXPECT_EQ(conversion.request_id(), "cv-early");
        EXPECT_TRUE(conversion.cancelled());
    }
    // The ended conversion removed the entry together with its set flag.
    auto later = register_conversion("cv-early");
    EXPECT_FALSE(later.cancelled());
    cancel_conversion_request("cv-early");
    EXPECT_TRUE(later.cancelled());
}

TEST(ConversionRegistry, ConversionWithoutIdGetsAFreshUuid) {
    const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> ids;
    std::vector<ConversionRegistration> running;
    for (int i = 0; i < 20; ++i) {
        running.push_back(register_conversion(std::nullopt));
        EXPECT_TRUE(std::regex_match(running.back().request_id(), uuid_v4)) << running.back().request_id();
        EXPECT_FALSE(running.back().cancelled());
        ids.insert(running.back().request_id());
    }
    EXPECT_EQ(ids.size(), 20u);
}

TEST(ConversionRegistry, RegistriesAreSeparate) {
    auto analysis = register_analysis_request("shared-id");
    auto conversion = register_conversion("shared-id");
    cancel_conversion_request("shared-id");
    EXPECT_TRUE(conversion.cancelled());
    EXPECT_FALSE(analysis.cancelled());
    cancel_analysis_request("shared-id");
    EXPECT_TRUE(analysis.cancelled());
}

}  // namespace
}  // namespace lumarko
