// Moving collections: refusals, placing among siblings, rollback on a name clash, and moves
// from two windows at once that must not store a cycle.
#include <barrier>
#include <thread>

#include "collections/collections.h"
#include "support/collections_fixture.h"

using namespace lumarko;
using collfx::Collections;
using nlohmann::json;

// Four collections are built: A holds B, B holds C, and D stands alone at position 7. The refused
// moves must leave no trace, because the tree compared at the end reflects only the two moves that
// succeed.
TEST_F(Collections, MoveRefusesItselfAndItsOwnSubtree) {
    auto a = node("A"), b = node("B", a), c = node("C", b), d = node("D", std::nullopt, 7);
    const std::string own = "Eine Sammlung kann nicht in einen eigenen Unterordner verschoben werden";
    const std::string self = "Eine Sammlung kann nicht in sich selbst verschoben werden";
    // C is a grandchild of A, so checking the direct children of A would miss it. The whole
    // subtree has to be searched.
    EXPECT_EQ(fails("move_collection", {{"nodeId", a}, {"parentId", c}}), own);
    EXPECT_EQ(fails("move_collection", {{"nodeId", a}, {"parentId", a}}), self);
    // The placing variant has to apply the same subtree rule even without a target, since the
    // parent alone would close the loop here.
    EXPECT_EQ(fails("move_collection_at", {{"nodeId", a}, {"parentId", b}, {"targetId", nullptr}, {"placement", "inside"}}),
              own);
    // The top level would be a legal parent for A. The move is refused only because the target
    // sibling is the moved collection itself.
    EXPECT_EQ(fails("move_collection_at", {{"nodeId", a}, {"parentId", nullptr}, {"targetId", a}, {"placement", "after"}}),
              self);
    // Under another parent the collection keeps its position value.
    EXPECT_EQ(ok("move_collection", {{"nodeId", d}, {"parentId", b}}), nullptr);
    EXPECT_EQ(ok("move_collection", {{"nodeId", c}, {"parentId", nullptr}}), nullptr);
    // An unknown collection id is answered with null like a successful move, and the tree below
    // shows that nothing changed.
    EXPECT_EQ(ok("move_collection", {{"nodeId", 999}, {"parentId", nullptr}}), nullptr);
    // Each entry reads id, parent (0 for none) and position. C (3) is now at the top level, and D
    // (4) sits under B (2) still with position 7.
    EXPECT_EQ(tree(), (std::vector<std::string>{"1:0:0", "2:1:0", "3:0:0", "4:2:7"}));
}

TEST_F(Collections, MoveAtPlacesAmongTheNewSiblingsAndRenumbersThem) {
    struct Case {
        const char* moved;
        json target;
        const char* placement;
        std::vector<std::string> order;
    };
    // The moved collection is taken out before the place is counted: X after Z leaves Y, Z and
    // then gives Y, Z, X. "inside", a null target and a target under another parent all append at
    // the end. Placement words are case-sensitive, so "After" also appends: Y ends up last, where
    // "after" would give X, Y, Z.
    const std::vector<Case> cases = {
        {"Z", "X", "before", {"Z", "X", "Y"}},
        {"Z", "X", "after", {"X", "Z", "Y"}},
        {"X", "Z", "after", {"Y", "Z", "X"}},
        {"X", "Y", "inside", {"Y", "Z", "X"}},
        {"X", nullptr, "before", {"Y", "Z", "X"}},
        {"X", "fremd", "before", {"Y", "Z", "X"}},
        {"Y", "X", "After", {"X", "Z", "Y"}},
    };
    for (const auto& c : cases) {
        // Every case starts from X, Y, Z at 0, 1, 2, since the move of the previous case has
        // changed the order.
        exec("DELETE FROM nodes");
        auto p = node("P");
        std::map<std::string, std::int64_t> id{{"X", node("X", p, 0)}, {"Y", node("Y", p, 1)}, {"Z", node("Z", p, 2)},
                                               {"fremd", node("fremd")}};
        // A null target must be passed on as null; only the other cases name an entry in the id
        // map.
        json target = c.target.is_null() ? json(nullptr) : json(id[c.target.get<std::string>()]);
        ok("move_collection_at", {{"nodeId", id[c.moved]}, {"parentId", p}, {"targetId", target}, {"placement", c.placement}});
        std::vector<std::string> names;
        auto rows = db.query_rows("SELECT name, position FROM nodes WHERE parent_id=?1 ORDER BY position", sql_params(p),
                                  [](const Row& r) -> SqlResult<std::pair<std::string, std::int64_t>> {
                                      return std::pair{LK_TRY(r.text(0)), LK_TRY(r.integer(1))};
                                  });
        // The loop below dereferences the result, so a failed query has to end the test here.
        ASSERT_TRUE(rows);
        for (std::size_t i = 0; i < rows->size(); ++i) {
            names.push_back((*rows)[i].first);
            // The position has to equal the row index, so a correct order with gaps or equal
            // positions still fails.
            EXPECT_EQ((*rows)[i].second, static_cast<std::int64_t>(i)) << c.moved << " " << c.placement;
        }
        EXPECT_EQ(names, c.order) << c.moved << " " << c.target << " " << c.placement;
    }
}

TEST_F(Collections, MoveAtOrdersEqualPositionsByNameAndLeavesTheOldParentsGap) {
    auto p = node("P"), q = node("Q");
    // Both share position 3, and beta has the smaller id. Alpha can therefore come first only if
    // the name breaks the tie.
    auto beta = node("beta", p, 3), alpha = node("Alpha", p, 3);
    auto a = node("a", q, 0), b = node("b", q, 1), c = node("c", q, 2);
    ok("move_collection_at", {{"nodeId", b}, {"parentId", p}, {"targetId", nullptr}, {"placement", "inside"}});
    EXPECT_EQ(ints("SELECT id FROM nodes WHERE parent_id=?1 ORDER BY position", sql_params(p)),
              (std::vector<std::int64_t>{alpha, beta, b}));
    // Taking b out of Q leaves a at 0 and c at 2: only the new parent is renumbered.
    EXPECT_EQ(ints("SELECT position FROM nodes WHERE id IN (?1, ?2) ORDER BY id", sql_params(a, c)),
              (std::vector<std::int64_t>{0, 2}));
}

TEST_F(Collections, MoveIntoAParentWithTheSameNameChangesNothing) {
    // The gap between 0 and 5 makes a renumbering visible. If the siblings were numbered anew
    // before the name clash and not rolled back, Y would lose its 5.
    auto p = node("P"), x = node("X", p, 0), y = node("Y", p, 5), q = node("Q");
    // "x" and "X" count as the same name among siblings, so the clash also covers ASCII case.
    auto clash = node("x", q, 4);
    const auto before = tree();
    EXPECT_EQ(fails("move_collection_at", {{"nodeId", clash}, {"parentId", p}, {"targetId", x}, {"placement", "before"}}),
              "An dieser Stelle gibt es bereits eine Sammlung mit diesem Namen");
    EXPECT_EQ(fails("move_collection", {{"nodeId", clash}, {"parentId", p}}),
              "An dieser Stelle gibt es bereits eine Sammlung mit diesem Namen");
    // The parent id does not exist, so the move fails with the catalogue's message for a missing
    // entry and Y stays where it is.
    EXPECT_EQ(fails("move_collection", {{"nodeId", y}, {"parentId", 999}}), "Der angegebene Eintrag wurde im Katalog nicht gefunden");
    EXPECT_EQ(tree(), before);
}

TEST_F(Collections, CrosswiseMovesFromTwoWindowsNeverStoreACycle) {
    // Which thread gets ahead differs from run to run, so the race is repeated on a fresh pair of
    // collections.
    for (int round = 0; round < 20; ++round) {
        exec("DELETE FROM nodes");
        auto a = node("A"), b = node("B");
        // Both threads wait here until the other has arrived, so that the two moves start as close
        // together as possible.
        std::barrier start(2);
        std::expected<void, std::string> ab, ba;
        std::thread t1([&] {
            start.arrive_and_wait();
            // Each move is legal on its own: A under B here, B under A in the other thread. Only
            // both together would make a cycle, so the subtree check and the write must not be
            // separated by the other move.
            ab = move_collection(state->catalog_path, a, b);
        });
        std::thread t2([&] {
            start.arrive_and_wait();
            ba = move_collection_at(state->catalog_path, b, a, std::nullopt, "inside");
        });
        t1.join();
        t2.join();
        // Exactly one move may succeed, but either may be the one. Reading both results is sound
        // because the threads have been joined.
        EXPECT_NE(ab.has_value(), ba.has_value()) << "round " << round;
        // After one move a single root remains. A stored cycle would leave none, and two refusals
        // would leave two.
        EXPECT_EQ(count("SELECT COUNT(*) FROM nodes WHERE parent_id IS NULL"), 1) << "round " << round;
    }
}

TEST_F(Collections, SubtreeWalkEndsOnAStoredCycle) {
    // An older version could store one; the walk must still end.
    auto a = node("A"), b = node("B", a);
    // The cycle is written with plain SQL because the move commands refuse to make one. A and B
    // are then each other's parent.
    exec("UPDATE nodes SET parent_id=?1 WHERE id=?2", sql_params(b, a));
    EXPECT_EQ(collection_subtree_contains(db, a, b), true);
    // 999 is never found, so the walk has to go round the whole loop and stop by itself, which it
    // can do only if it does not follow visited collections again.
    EXPECT_EQ(collection_subtree_contains(db, a, 999), false);
    EXPECT_EQ(fails("move_collection", {{"nodeId", a}, {"parentId", b}}),
              "Eine Sammlung kann nicht in einen eigenen Unterordner verschoben werden");
}
