/*
 * Checks the ledger that gives model elements identifiers which survive a rename. An identifier is
 * hashed from the qualified name when the element is first recorded by Materialize; Relocate then
 * changes the name but keeps the identifier and adds an alias. Reconcile compares the recorded
 * entries with the names now present, derives identifiers for new ones without recording them, and
 * reports entries whose element is gone. Marshal and Load carry the ledger to and from its JSON
 * file. The expected identifiers are computed here from the hash, independently of DeriveID.
 */
#include "identity/identity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "atomicfile/atomicfile.h"
#include "platform/codec.h"
#include "support/temp_dir.h"

namespace kavor::identity {
namespace {

using test::TempDir;

// "e-" plus the first 24 hex digits of the hash, 26 characters in all.
std::string idOf(const std::string& hashInput) { return "e-" + platform::sha256Hex(hashInput).substr(0, 24); }

// The zero byte keeps name and number apart, so the first retry of "A" cannot hash the same text
// as an element named "A1". It is pushed as a character because a string literal would end at it.
std::string retryInput(const std::string& name, int attempt) {
  std::string s = name;
  s.push_back('\0');
  return s + std::to_string(attempt);
}

// Returns the first entry of that name in file order, or nullptr. The pointer reaches into the
// ledger's vector, so it must be fetched again after entries are added.
const Entry* find(const Ledger& l, const std::string& fqn) {
  for (const Entry& e : l.Elements) {
    if (e.FQN == fqn) return &e;
  }
  return nullptr;
}

TEST(DeriveID, HashOfTheNameAsGivenThenNumberedRetries) {
  struct Case {
    const char* name;
    std::string fqn;
    std::set<std::string> taken;
    std::string want;
  };
  // Retries are numbered from 1, and the number moves on until a free identifier is found: with
  // the plain hash and retry 1 taken, retry 2 is the result. Spaces are part of the hashed name.
  const Case cases[] = {
      {"free", "Vehicle", {}, idOf("Vehicle")},
      {"not trimmed", " Vehicle ", {}, idOf(" Vehicle ")},
      {"first taken", "A", {idOf("A")}, idOf(retryInput("A", 1))},
      {"first two taken", "A", {idOf("A"), idOf(retryInput("A", 1))}, idOf(retryInput("A", 2))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = DeriveID(c.fqn, c.taken);
    EXPECT_EQ(id, c.want);
    EXPECT_EQ(id.size(), 26u);
  }
}

TEST(Ledger, RelocatedElementKeepsItsIdentifierAndANewcomerOfTheOldNameRetries) {
  Ledger l;
  // The return value counts newly recorded entries, not names passed in.
  EXPECT_EQ(l.Materialize({"A", "A::x"}), 2u);
  auto moved = l.Relocate("A", "B");
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[0].From, "A");
  EXPECT_EQ(moved[0].To, "B");
  EXPECT_EQ(moved[0].ID, idOf("A"));
  EXPECT_EQ(moved[1].From, "A::x");
  EXPECT_EQ(moved[1].To, "B::x");

  // The name A is free again, but its plain hash still belongs to the entry now called B, so the
  // newcomer gets retry 1.
  EXPECT_EQ(l.Materialize({"A"}), 1u);
  const Entry* b = find(l, "B");
  const Entry* a = find(l, "A");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->ID, idOf("A"));
  // Aliases are kept in the order the names were taken on, the oldest first.
  EXPECT_EQ(b->AliasIDs, (std::vector<std::string>{"kavor:fqn:A", "kavor:fqn:B"}));
  EXPECT_EQ(a->ID, idOf(retryInput("A", 1)));

  // With the first retry taken as well, the next number is used.
  Ledger crowded;
  // Neither entry is named A; what blocks the name is that they hold the identifiers it would get
  // first.
  crowded.Elements = {{idOf("A"), "Old", {}}, {idOf(retryInput("A", 1)), "Older", {}}};
  crowded.Materialize({"A"});
  EXPECT_EQ(find(crowded, "A")->ID, idOf(retryInput("A", 2)));
}

TEST(Ledger, RepeatedAndBlankNamesAreHandledOnce) {
  Ledger l;
  // Four names go in and two are recorded: the blank one and the second P are passed over.
  EXPECT_EQ(l.Materialize({"P", "", "P", "P::a"}), 2u);
  ASSERT_EQ(l.Elements.size(), 2u);
  EXPECT_EQ(l.Elements[0].AliasIDs, (std::vector<std::string>{"kavor:fqn:P"}));

  Ledger empty;
  Reconciliation r = empty.Reconcile({"Q", "Q", ""});
  EXPECT_EQ(r.Fresh, (std::vector<std::string>{"Q"}));
  EXPECT_EQ(r.IDs.size(), 1u);
}

TEST(Ledger, SurroundingSpacesHashAsGivenAliasTrimmed) {
  Ledger l;
  l.Materialize({"  Car  "});
  ASSERT_EQ(l.Elements.size(), 1u);
  EXPECT_EQ(l.Elements[0].ID, idOf("  Car  "));
  EXPECT_EQ(l.Elements[0].FQN, "  Car  ");
  // The spaces stay in the name and in its hash, but not in the alias.
  EXPECT_EQ(l.Elements[0].AliasIDs, (std::vector<std::string>{"kavor:fqn:Car"}));
}

TEST(Ledger, RelocateMovesTheNameAndWhatLiesBelowItOnly) {
  struct Case {
    const char* name;
    std::string from, to;
    std::vector<std::string> wantNames;  // in file order afterwards
    std::size_t wantMoved;
  };
  // "AB" begins with the same letter and "C::A" ends in the same segment, yet neither lies below
  // A. A plain prefix test would wrongly move "AB" and "AB::x" too.
  const std::vector<std::string> start = {"A", "A::x", "AB", "AB::x", "C::A"};
  const Case cases[] = {
      {"prefix with separator", "A", "B", {"B", "B::x", "AB", "AB::x", "C::A"}, 2},
      {"trimmed names", " A ", " B ", {"B", "B::x", "AB", "AB::x", "C::A"}, 2},
      {"equal names", "A", "A", start, 0},
      {"blank old", "  ", "B", start, 0},
      {"blank new", "A", "", start, 0},
      {"unknown", "Z", "Y", start, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ledger l;
    l.Materialize(start);
    // A copy, for checking that a call which moves nothing also adds no alias.
    const Ledger before = l;
    auto moved = l.Relocate(c.from, c.to);
    EXPECT_EQ(moved.size(), c.wantMoved);
    std::vector<std::string> names;
    for (const Entry& e : l.Elements) names.push_back(e.FQN);
    EXPECT_EQ(names, c.wantNames);
    if (c.wantMoved == 0) {
      for (std::size_t i = 0; i < l.Elements.size(); ++i) EXPECT_EQ(l.Elements[i].AliasIDs, before.Elements[i].AliasIDs);
    }
  }
}

TEST(Ledger, RelocateLeavesAnEntryAlreadyCarryingTheNewNameAndLookupsTakeTheFirst) {
  Ledger l;
  l.Materialize({"A", "B"});
  const std::string idA = find(l, "A")->ID;
  // The new name is already taken, and the entries are not merged: two now answer to B, each with
  // its own identifier.
  l.Relocate("A", "B");
  ASSERT_EQ(l.Elements.size(), 2u);
  EXPECT_EQ(l.Elements[0].FQN, "B");
  EXPECT_EQ(l.Elements[1].FQN, "B");
  // The first entry in file order answers for the name.
  EXPECT_EQ(l.Reconcile({"B"}).IDs.at("B"), idA);
  // The name is found, so nothing is added even though it occurs twice.
  l.Materialize({"B"});
  EXPECT_EQ(l.Elements.size(), 2u);
}

TEST(Ledger, TwiceRelocatedEntryCollectsThreeAliasesWrittenSorted) {
  Ledger l;
  l.Materialize({"Zed"});
  l.Relocate("Zed", "Mid");
  l.Relocate("Mid", "Alpha");
  // In memory the aliases follow the renames. The file below has them sorted, while the identifier
  // is still the hash of the first name, Zed.
  EXPECT_EQ(l.Elements[0].AliasIDs,
            (std::vector<std::string>{"kavor:fqn:Zed", "kavor:fqn:Mid", "kavor:fqn:Alpha"}));
  auto bytes = Marshal(&l);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, "{\n  \"version\": 1,\n  \"elements\": [\n    {\n      \"id\": \"" + idOf("Zed") +
                        "\",\n      \"fqn\": \"Alpha\",\n      \"aliasIds\": [\n        \"kavor:fqn:Alpha\",\n"
                        "        \"kavor:fqn:Mid\",\n        \"kavor:fqn:Zed\"\n      ]\n    }\n  ]\n}\n");
}

TEST(Ledger, ReconcileDerivesWithoutRecordingAndReportsOrphans) {
  struct Case {
    const char* name;
    std::vector<std::string> recorded;
    std::vector<std::string> present;
    std::vector<std::string> wantOrphans;
  };
  // A recorded entry that is absent counts as an orphan unless its nearest recorded owner is
  // present. For R::s::t the owner R::s was never recorded, so R decides and there is no orphan.
  // Q::b is one although Q is present, because Q was never recorded. Orphans come sorted by name:
  // P before P::a, which was recorded first.
  const Case cases[] = {
      {"owner present", {"P::a", "P"}, {"P"}, {}},
      {"both present", {"P::a", "P"}, {"P", "P::a"}, {}},
      {"neither present", {"P::a", "P"}, {"Other"}, {"P", "P::a"}},
      {"owner never recorded", {"Q::b"}, {"Q"}, {"Q::b"}},
      {"nearest recorded owner decides", {"R", "R::s::t"}, {"R"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ledger l;
    l.Materialize(c.recorded);
    Reconciliation r = l.Reconcile(c.present);
    std::vector<std::string> orphans;
    for (const Entry& e : r.Orphans) orphans.push_back(e.FQN);
    EXPECT_EQ(orphans, c.wantOrphans);
    // Reconcile must not record anything, whatever names it is given.
    EXPECT_EQ(l.Elements.size(), c.recorded.size());
  }

  Ledger l;
  l.Materialize({"P"});
  Reconciliation first = l.Reconcile({"P", "New"});
  Reconciliation again = l.Reconcile({"P", "New"});
  EXPECT_EQ(first.Fresh, (std::vector<std::string>{"New"}));
  // Nothing was stored between the calls; the identifiers agree because they are derived from the
  // same name and the same taken set.
  EXPECT_EQ(first.IDs.at("New"), again.IDs.at("New"));
  EXPECT_EQ(first.IDs.at("P"), idOf("P"));
  EXPECT_EQ(first.Aliases.at("P"), (std::vector<std::string>{"kavor:fqn:P"}));
  // Aliases exist only for recorded entries, and New is not one.
  EXPECT_FALSE(first.Aliases.contains("New"));
  EXPECT_EQ(l.Elements.size(), 1u);
}

TEST(Ledger, ReconcileCountsWhatTheModelHoldsBeyondTheNamesShown) {
  struct Case {
    const char* name;
    std::vector<std::string> recorded, shown, elsewhere, wantOrphans;
  };
  // The second list holds names the model still has but the diagram does not show. In the middle
  // row P::a is in neither list, but its recorded owner P is in the second, so it is no orphan. In
  // the last row P was never recorded and cannot spare P::b.
  const Case cases[] = {
      {"an element the diagram leaves out", {"P::a"}, {"Q"}, {"P", "P::a"}, {}},
      {"an owner the diagram leaves out", {"P", "P::a"}, {"Q"}, {"P"}, {}},
      {"gone from the model too", {"P::a", "P::b"}, {"Q"}, {"P", "P::a"}, {"P::b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ledger l;
    l.Materialize(c.recorded);
    Reconciliation r = l.Reconcile(c.shown, c.elsewhere);
    std::vector<std::string> orphans;
    for (const Entry& e : r.Orphans) orphans.push_back(e.FQN);
    EXPECT_EQ(orphans, c.wantOrphans);
    EXPECT_EQ(r.IDs.size(), c.shown.size()) << "what is not shown gets no identifier";
  }
}

TEST(Ledger, ReconcileDerivesAroundIdentifiersAlreadyTaken) {
  // "Q" was renamed from "New": a new element named "New" must not share
  // its identifier, and two fresh names never share one either.
  Ledger l;
  l.Elements = {{idOf("New"), "Q", {}}};
  // New comes first in the list, so the recorded identifiers have to be known before any fresh one
  // is derived; otherwise New would get the hash that Q already holds.
  Reconciliation r = l.Reconcile({"New", "Q"});
  EXPECT_EQ(r.IDs.at("New"), idOf(retryInput("New", 1)));
  EXPECT_EQ(r.IDs.at("Q"), idOf("New"));
}

TEST(Load, VersionsMissingFilesAndFailures) {
  struct Case {
    const char* name;
    const char* text;  // nullptr: no file
    bool wantOK;
    std::int64_t wantVersion;
    std::size_t wantEntries;
  };
  // A missing file is an empty ledger of version 1, not an error. Version 0 or none is read as 1,
  // a higher one is kept, and unknown keys are ignored. Text that does not parse or has a wrong
  // type fails.
  const Case cases[] = {
      {"missing file", nullptr, true, 1, 0},
      {"version 0", R"({"version":0,"elements":[{"id":"e-1","fqn":"A"}]})", true, 1, 1},
      {"no version", R"({"elements":null})", true, 1, 0},
      {"version 2", R"({"version":2,"elements":[]})", true, 2, 0},
      {"unknown keys", R"({"version":1,"extra":{"a":1},"elements":[{"id":"e-1","fqn":"A","more":true}]})", true, 1, 1},
      {"no elements", R"({"version":1})", true, 1, 0},
      {"malformed", R"({"version":1,)", false, 0, 0},
      {"wrong type", R"({"version":"1"})", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.text) dir.write(kLedgerFileName, c.text);
    auto l = Load(dir.path());
    ASSERT_EQ(l.has_value(), c.wantOK);
    // A failed load has no ledger to read, so the expected numbers in those rows go unused.
    if (!c.wantOK) continue;
    EXPECT_EQ(l->Version, c.wantVersion);
    EXPECT_EQ(l->Elements.size(), c.wantEntries);
  }

  TempDir dir;
  dir.write(kLedgerFileName, R"({"version":2,"elements":[{"id":"e-1","fqn":"A"}]})");
  auto l = Load(dir.path());
  ASSERT_TRUE(l);
  auto bytes = Marshal(&*l);
  ASSERT_TRUE(bytes);
  // The file is written as version 1 whatever was loaded, and the ledger in memory keeps its 2.
  EXPECT_EQ(bytes->rfind("{\n  \"version\": 1,\n", 0), 0u) << *bytes;
  EXPECT_EQ(l->Version, 2);

  // A folder where the file should be is a read failure, not an empty ledger.
  // (The reader retries such failures; a short window keeps the test quick.)
  const atomicfile::Settings saved = atomicfile::settings();
  atomicfile::settings().retryWindow = std::chrono::milliseconds(20);
  TempDir odd;
  odd.mkdir(std::string(kLedgerFileName));
  EXPECT_FALSE(Load(odd.path()));
  atomicfile::settings() = saved;
}

TEST(Marshal, ExactFormsAndTheInputUntouched) {
  Ledger empty;
  // A ledger without entries is written with null and not with an empty array.
  EXPECT_EQ(*Marshal(&empty), "{\n  \"version\": 1,\n  \"elements\": null\n}\n");
  EXPECT_EQ(Marshal(nullptr).error().message(), "identity: refusing to save a nil ledger");

  Ledger l;
  l.Version = 3;
  l.Elements = {{"e-2", "B<x>&", {" kavor:fqn:B ", "kavor:fqn:B", ""}}, {"e-9", "A", {}}, {"e-1", "A", {}}};
  // Kept for comparison: sorting, trimming and the version change must happen on Marshal's side
  // and leave the caller's ledger as it was.
  const Ledger copy = l;
  auto bytes = Marshal(&l);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes,
            "{\n  \"version\": 1,\n  \"elements\": [\n"
            "    {\n      \"id\": \"e-1\",\n      \"fqn\": \"A\"\n    },\n"
            "    {\n      \"id\": \"e-9\",\n      \"fqn\": \"A\"\n    },\n"
            "    {\n      \"id\": \"e-2\",\n      \"fqn\": \"B\\u003cx\\u003e\\u0026\",\n"
            "      \"aliasIds\": [\n        \"kavor:fqn:B\"\n      ]\n    }\n  ]\n}\n");
  EXPECT_EQ(l.Version, 3);
  ASSERT_EQ(l.Elements.size(), copy.Elements.size());
  for (std::size_t i = 0; i < l.Elements.size(); ++i) {
    EXPECT_EQ(l.Elements[i].ID, copy.Elements[i].ID);
    EXPECT_EQ(l.Elements[i].FQN, copy.Elements[i].FQN);
    EXPECT_EQ(l.Elements[i].AliasIDs, copy.Elements[i].AliasIDs);
  }
}

TEST(Marshal, RoundTripsThroughLoad) {
  TempDir dir;
  Ledger l;
  // The child is recorded before its owner, while the file is sorted by name. The loaded ledger
  // thus has a different order, and the test compares the written bytes, which must match.
  l.Materialize({"Pkg::Part", "Pkg"});
  auto bytes = Marshal(&l);
  ASSERT_TRUE(bytes);
  dir.write(kLedgerFileName, *bytes);
  auto back = Load(dir.path());
  ASSERT_TRUE(back);
  EXPECT_EQ(*Marshal(&*back), *bytes);
  EXPECT_EQ(Path(dir.path()), dir.path() + "/kavor.identity.json");
}

}  // namespace
}  // namespace kavor::identity
