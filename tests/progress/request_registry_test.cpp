// The request-id registries: who a cancel reaches, and how long an id stays reachable.
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "base/request_registry.h"
#include "support/quiet_context.h"

namespace lumarko {
namespace {

using testing::QuietContext;

// Checks how a cancel finds its run through a request id. Registering puts a flag under the id, a
// cancel sets the flag it finds there, and the end of the registration object removes the entry,
// so the scopes and moves in these tests are part of what is tested. The two registries differ in
// one point: an analysis cancel without a running request is forgotten, while a conversion cancel
// waits for the conversion to start.
TEST(AnalysisRegistry, CancelReachesOnlyARunningRequest) {
    QuietContext ctx;
    cancel_analysis_request(ctx, "ar-never-ran");  // no entry: nothing to set, nothing inserted
    {
        auto run = register_analysis_request(ctx, "ar-never-ran");
        EXPECT_FALSE(run.cancelled());
        cancel_analysis_request(ctx, "ar-other");
        EXPECT_FALSE(run.cancelled());
        cancel_analysis_request(ctx, "ar-never-ran");
        EXPECT_TRUE(run.cancelled());
    }
    // The run has ended: a cancel finds no entry and a new run with that id starts unset.
    cancel_analysis_request(ctx, "ar-never-ran");
    auto again = register_analysis_request(ctx, "ar-never-ran");
    EXPECT_FALSE(again.cancelled());
}

// Without an id there is nothing a cancel could name. The null flag must still read as not
// cancelled, so callers can ask without testing for it.
TEST(AnalysisRegistry, RequestWithoutIdHasNoFlag) {
    QuietContext ctx;
    auto run = register_analysis_request(ctx, std::nullopt);
    EXPECT_EQ(run.flag(), nullptr);
    EXPECT_FALSE(run.cancelled());
    EXPECT_FALSE(run.request_id().has_value());
}

TEST(AnalysisRegistry, NewerRequestWithTheSameIdTakesItOver) {
    QuietContext ctx;
    auto first = register_analysis_request(ctx, "ar-shared");
    auto second = register_analysis_request(ctx, "ar-shared");
    cancel_analysis_request(ctx, "ar-shared");
    // The second registration replaced the entry, so the cancel no longer reaches the first run,
    // which simply goes on.
    EXPECT_FALSE(first.cancelled());
    EXPECT_TRUE(second.cancelled());

    // Uses a new id, because the entry of the first pair is still held by the second run.
    auto third = register_analysis_request(ctx, "ar-shared-2");
    auto fourth = register_analysis_request(ctx, "ar-shared-2");
    { auto ending = std::move(third); }  // the older run ends; the newer one keeps the entry
    cancel_analysis_request(ctx, "ar-shared-2");
    // An ending run may remove the entry only while it is still its own. Removing by id alone
    // would have dropped the newer run's entry, and this cancel would have found nothing.
    EXPECT_TRUE(fourth.cancelled());
}

TEST(AnalysisRegistry, MovedRegistrationKeepsItsEntryUntilTheLastOwnerEnds) {
    QuietContext ctx;
    auto run = register_analysis_request(ctx, "ar-moved");
    AnalysisRegistration moved = std::move(run);
    { AnalysisRegistration empty = std::move(run); }  // the moved-from husk removes nothing
    cancel_analysis_request(ctx, "ar-moved");
    EXPECT_TRUE(moved.cancelled());
    // Kept beyond the registration, so the flag of the ended run can be compared with that of the
    // run that follows.
    auto flag = moved.flag();
    { AnalysisRegistration ended = std::move(moved); }
    auto fresh = register_analysis_request(ctx, "ar-moved");
    EXPECT_FALSE(fresh.cancelled());
    // The new run has a flag of its own: the old one stays set for whoever still holds it, and the
    // new one starts clear.
    EXPECT_TRUE(flag->load());
}

// The cancel comes first and leaves an entry with its flag set, which the later registration takes
// over instead of starting a new one.
TEST(ConversionRegistry, CancelBeforeTheConversionStartsIsInForce) {
    QuietContext ctx;
    cancel_conversion_request(ctx, "cv-early");
    {
        auto conversion = register_conversion(ctx, "cv-early");
        EXPECT_EQ(conversion.request_id(), "cv-early");
        EXPECT_TRUE(conversion.cancelled());
    }
    // The ended conversion removed the entry together with its set flag.
    auto later = register_conversion(ctx, "cv-early");
    EXPECT_FALSE(later.cancelled());
    cancel_conversion_request(ctx, "cv-early");
    EXPECT_TRUE(later.cancelled());
}

TEST(ConversionRegistry, ConversionWithoutIdGetsAFreshUuid) {
    QuietContext ctx;
    // The UUID form of version 4: the third group starts with 4 and the fourth with 8, 9, a or b.
    const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> ids;
    // Holds the registrations so that all 20 run at the same time. The vector moves them as it
    // grows, which must not end one of them.
    std::vector<ConversionRegistration> running;
    for (int i = 0; i < 20; ++i) {
        running.push_back(register_conversion(ctx, std::nullopt));
        EXPECT_TRUE(std::regex_match(running.back().request_id(), uuid_v4)) << running.back().request_id();
        EXPECT_FALSE(running.back().cancelled());
        ids.insert(running.back().request_id());
    }
    EXPECT_EQ(ids.size(), 20u);
}

// The same id is used in both registries, so each cancel must set its own flag and leave the other
// registry's run alone.
TEST(ConversionRegistry, RegistriesAreSeparate) {
    QuietContext ctx;
    auto analysis = register_analysis_request(ctx, "shared-id");
    auto conversion = register_conversion(ctx, "shared-id");
    cancel_conversion_request(ctx, "shared-id");
    EXPECT_TRUE(conversion.cancelled());
    EXPECT_FALSE(analysis.cancelled());
    cancel_analysis_request(ctx, "shared-id");
    EXPECT_TRUE(analysis.cancelled());
}

// Each running program has registries of its own: a cancel never reaches another's run.
TEST(RequestRegistries, ACancelStaysWithinItsContext) {
    // Two contexts stand for two programs in one process, so a registry shared through a global
    // would be noticed here.
    QuietContext ctx, other;
    auto analysis = register_analysis_request(ctx, "same-id");
    auto conversion = register_conversion(ctx, "same-id");
    cancel_analysis_request(other, "same-id");
    cancel_conversion_request(other, "same-id");
    EXPECT_FALSE(analysis.cancelled());
    EXPECT_FALSE(conversion.cancelled());
    EXPECT_TRUE(register_conversion(other, "same-id").cancelled()) << "the other's early cancel waits there";
}

}  // namespace
}  // namespace lumarko
