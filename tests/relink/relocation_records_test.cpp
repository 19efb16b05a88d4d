// The relocation plan in both of its forms.
#include "support/record_check.h"
#include "relink/relocation_records.h"

namespace lumarko {
namespace {

using namespace lumarko::testing;

TEST(RelocationRecords, PlanRoundTripsInBothForms) {
    // The initialiser is positional and follows the order in which the text below prints the
    // fields, so 3 is missing, the two ones are ambiguous and not_found, and the zeros are
    // unavailable and unreadable_entries.
    relink::Plan plan{"/home/a/catalog.sqlite3", "main", "/media/alt", "/media/neu", 3, 1, 1, 0, 0,
                      {{4, "/media/alt/a.jpg", "/media/neu/a.jpg", 123}}};
    expect_round_trip(plan);
    expect_round_trip(relink::Plan{});
    EXPECT_EQ(compact(plan), R"({"database":"/home/a/catalog.sqlite3","catalog_id":"main","folder":"/media/alt",)"
                             R"("search_folder":"/media/neu","missing":3,"ambiguous":1,"not_found":1,"unavailable":0,)"
                             R"("unreadable_entries":0,"matches":[{"asset_id":4,"old_path":"/media/alt/a.jpg",)"
                             R"("new_path":"/media/neu/a.jpg","file_size":123}]})");
    // The array form carries no names, so position alone decides the field, and the nested match
    // is an array too. Reordering the members would change the meaning of such input.
    EXPECT_EQ(must_read<relink::Plan>(
                  R"(["/home/a/catalog.sqlite3","main","/media/alt","/media/neu",3,1,1,0,0,[[4,"/media/alt/a.jpg","/media/neu/a.jpg",123]]])"),
              plan);
    // Each pair holds an input and its expected error. The first problem met is the one reported:
    // with -1 for missing, the absent matches field goes unmentioned, and of several absent fields
    // the earliest, folder, is named. 9223372036854775808 is 2^63, one more than an i64 can hold.
    // Arrays must have exactly ten elements, so nine and eleven both fail.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"database":"d","catalog_id":"c","folder":"f","search_folder":"s","missing":0,"ambiguous":0,"not_found":0,"unavailable":0,"unreadable_entries":0})",
         "missing field `matches`"},
        {R"({"database":"d","catalog_id":"c","search_folder":"s","matches":[]})", "missing field `folder`"},
        {R"({"database":"d","catalog_id":"c","folder":"f","search_folder":"s","missing":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"database":"d","catalog_id":"c","folder":"f","search_folder":"s","missing":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"(["d","c","f","s",0,0,0,0,0])", "invalid length 9, expected struct Plan with 10 elements"},
        {R"(["d","c","f","s",0,0,0,0,0,[],1])", "invalid length 11, expected fewer elements in array"},
        {R"(["d","c","f","s",0,0,0,0,0,{}])", "invalid type: map, expected a sequence"},
        {R"(["d","c","f","s",0,0,0,0,0,[[1,"a","b"]]])", "invalid length 3, expected struct Match with 4 elements"},
        {R"(["d","c","f","s",0,0,0,0,0,[[1,"a","b",9223372036854775808]]])", "invalid value: integer `9223372036854775808`, expected i64"},
        {R"(5)", "invalid type: integer `5`, expected struct Plan"},
        {R"({"database":1})", "invalid type: integer `1`, expected a string"},
    };
    for (const auto& [input, result] : cases) EXPECT_EQ(value_read<relink::Plan>(input), result) << input;
}

}  // namespace
}  // namespace lumarko
