// The uninstall plan: compact form, both read forms and the path check.
#include "support/record_check.h"
#include "uninstall/uninstall_records.h"

namespace lumarko {
namespace {

using namespace lumarko::testing;

// Checks the JSON forms of the uninstall plan in one pass. An empty plan fixes the member order, a
// filled one goes through the object form and the positional array form, and the same filled plan
// is then damaged to check the error texts.
TEST(UninstallRecords, PlanIsCompactWithEveryMemberAndReadsBothForms) {
    uninstall::Plan empty;
    EXPECT_EQ(compact(empty), R"({"token":"","targets":[],"retained":[],"notes":[],"registry_keys":[],"empty_directories":[],"executable":""})");
    uninstall::Plan plan{"0b8f6f1e-7c3a-4b7e-9f51-2d7c1c0b5a11", {"/home/a/.local/share/de.tovi.lumarko"}, {},
                         {std::string(uninstall::kFixedNotes[0])}, {}, {"/opt/lumarko"}, "/opt/lumarko/lumarko"};
    expect_round_trip(plan);
    // The array form carries no names, so each value must stand in the member order of the compact
    // object above.
    EXPECT_EQ(must_read<uninstall::Plan>(R"(["0b8f6f1e-7c3a-4b7e-9f51-2d7c1c0b5a11",["/home/a/.local/share/de.tovi.lumarko"],[],)"
                                         R"([")" + std::string(uninstall::kFixedNotes[0]) +
                                         R"("],[],["/opt/lumarko"],"/opt/lumarko/lumarko"])"),
              plan);
    EXPECT_EQ(value_read<uninstall::Plan>(R"({"token":"t","targets":[],"retained":[],"registry_keys":[],"empty_directories":[],"executable":"/x"})"),
              "missing field `notes`");
    // The space takes column size + 1, so the stray x is reported at size + 2.
    EXPECT_EQ(text_read<uninstall::Plan>(compact(plan) + " x"), "trailing characters at line 1 column " + std::to_string(compact(plan).size() + 2));
    // The byte 0xFE never occurs in valid UTF-8, so writing must fail.
    plan.targets.push_back("/home/a/\xfe");
    EXPECT_EQ(to_compact_json(plan).error(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace lumarko
