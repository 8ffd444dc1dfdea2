// resolveMemberType finds identifiers by suffix through an index; the index
// must follow every node added after a lookup, however it was added.
#include <gtest/gtest.h>

#include <string>

#include "graph/mapper.h"

namespace kavor::graph {
namespace {

TEST(ResolveMemberType, FollowsNodesAddedAfterALookup) {
  Mapper m;
  m.ensureNamedNode("Engine", "block", {"P", "Engine"});
  m.nodesByName.clear();  // force the suffix search
  ASSERT_NE(m.resolveMemberType("Engine"), nullptr);
  EXPECT_EQ(m.resolveMemberType("Engine")->ID, "P::Engine");

  // A second identifier ending in "::Engine" makes the name ambiguous.
  m.ensureNamedNode("Engine", "block", {"Q", "Engine"});
  m.nodesByName.clear();
  EXPECT_EQ(m.resolveMemberType("Engine"), nullptr);
  ASSERT_NE(m.resolveMemberType("Q::Engine"), nullptr);

  // A node put into the index directly is seen too.
  Node extra;
  extra.ID = "R::Motor";
  m.nodesByID.emplace(extra.ID, &extra);
  ASSERT_NE(m.resolveMemberType("Motor"), nullptr);
  EXPECT_EQ(m.resolveMemberType("Motor")->ID, "R::Motor");
  EXPECT_EQ(m.resolveMemberType("R::Engine"), nullptr);
  // A suffix must follow a "::": "otor" names nothing.
  EXPECT_EQ(m.resolveMemberType("otor"), nullptr);
}

}  // namespace
}  // namespace kavor::graph
