/*
 * Exercises publishing a set of files as one change, recovering interrupted publications from
 * their records, and sweeping leftover temporaries. WriteFiles stages each new text in a
 * temporary, keeps a record in the journal while it replaces the targets, and is expected to
 * remove both when it ends, also after a failure. RecoverPublications works from records that
 * these tests write by hand, and moves those it cannot finish under "unresolved". Faults are
 * injected through the shared seam, which SeamGuard resets after each case. RemoveStrayTemporaries
 * depends on the same records to know which temporaries must stay.
 */
#include "atomicfile/publish.h"

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "atomicfile/atomicfile.h"
#include "atomicfile_test_util.h"
#include "platform/file.h"
#include "support/temp_dir.h"

namespace kavor::atomicfile {
namespace {

using test::TempDir;
using testutil::SeamGuard;
using testutil::tempFiles;
namespace fs = std::filesystem;

// Tells whether a record still waits in the journal. The quarantine folder "unresolved" does not
// count, and a missing journal gives false before the iterator, which would throw on it, is made.
bool recordFoldersLeft(const std::string& journal) {
  if (!fs::exists(journal)) return false;
  for (const auto& e : fs::directory_iterator(journal)) {
    if (e.path().filename() != "unresolved") return true;
  }
  return false;
}

// One target exists and is published against its old text "a0"; the other is new, given as
// nullopt, and takes the mode 0600 from its entry.
TEST(WriteFiles, PublishesAllAndLeavesNoRecord) {
  TempDir dir;
  dir.write("a.sysml", "a0");
  std::string journal = journalDir(dir.path());
  std::vector<Publication> pubs = {
      {dir.join("a.sysml"), "a1", std::string("a0"), 0},
      {dir.join("b.sysml"), "b1", std::nullopt, 0600},
  };
  ASSERT_TRUE(WriteFiles(journal, "rename", pubs));
  EXPECT_EQ(dir.read("a.sysml"), "a1");
  EXPECT_EQ(dir.read("b.sysml"), "b1");
  // The mask drops the set-id and sticky bits, so just the nine permission bits are compared.
  EXPECT_EQ(fs::status(dir.join("b.sysml")).permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_FALSE(recordFoldersLeft(journal));
  EXPECT_EQ(tempFiles(dir.path()), 0);
  // An empty list publishes nothing, not even the journal folder.
  TempDir other;
  ASSERT_TRUE(WriteFiles(journalDir(other.path()), "x", {}));
  EXPECT_FALSE(fs::exists(journalDir(other.path())));
}

TEST(WriteFiles, OneFileNamedTwiceIsRefused) {
  struct Case {
    const char* name;
    std::string second;
  };
  // Both second names must count as the file a.sysml: one differs in letter case alone, even where
  // the file system keeps the two apart, the other reaches it through "..". The folder sub is
  // created so that this second path really resolves.
  const Case cases[] = {{"letter case", "A.sysml"}, {"two spellings", "sub/../a.sysml"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("a.sysml", "old");
    dir.mkdir("sub");
    std::vector<Publication> pubs = {{dir.join("a.sysml"), "new1", std::string("old"), 0},
                                     {dir.join(c.second), "new2", std::string("old"), 0}};
    auto s = WriteFiles(journalDir(dir.path()), "m", pubs);
    ASSERT_FALSE(s);
    // The message repeats the second name as the caller spelled it, not a cleaned form.
    EXPECT_EQ(s.error().message(), "a single publication names " + dir.join(c.second) + " twice; nothing was written");
    EXPECT_EQ(dir.read("a.sysml"), "old");
    EXPECT_EQ(tempFiles(dir.path()), 0);
  }
}

// The rename onto b fails after a has been replaced, while c is still untouched. What happens to a
// depends on whether it had earlier text to go back to.
TEST(WriteFiles, FailedReplacementPutsEarlierFilesBack) {
  struct Case {
    const char* name;
    bool firstIsNew;
    std::string wantText;
  };
  const Case cases[] = {
      {"first existed", false, "Nothing was left changed: every other file of this change was put back"},
      {"first was new", true, "and 1 file(s) of the same change could NOT be put back the way they were: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (!c.firstIsNew) dir.write("a.sysml", "a0");
    dir.write("b.sysml", "b0");
    dir.write("c.sysml", "c0");
    std::vector<Publication> pubs = {
        {dir.join("a.sysml"), "a1", c.firstIsNew ? std::nullopt : std::optional<std::string>("a0"), 0},
        {dir.join("b.sysml"), "b1", std::string("b0"), 0},
        {dir.join("c.sysml"), "c1", std::string("c0"), 0},
    };
    // Made before the seam is changed, and destroyed at the end of each turn, so the next case
    // starts with the default rename.
    SeamGuard guard;
    auto realRename = seam().rename;
    // Only a rename onto b.sysml fails. Others reach the real function, so replacing a, and any
    // rename needed to put it back, still works.
    seam().rename = [&](const std::string& from, const std::string& to) -> Status {
      if (to == dir.join("b.sysml")) return platform::fail(renameError(from, to, EXDEV));
      return realRename(from, to);
    };
    std::string journal = journalDir(dir.path());
    auto s = WriteFiles(journal, "m", pubs);
    ASSERT_FALSE(s);
    const std::string& msg = s.error().message();
    EXPECT_EQ(msg.rfind("could not save " + dir.join("b.sysml") + " (rename ", 0), 0u) << msg;
    EXPECT_NE(msg.find(c.wantText), std::string::npos) << msg;
    // The typed error is taken out of the returned one, so a caller can read the target and the
    // lists of files without parsing the message.
    const auto* partial = platform::as<PartialPublishError>(s.error());
    ASSERT_NE(partial, nullptr);
    EXPECT_EQ(partial->target, dir.join("b.sysml"));
    // A file that did not exist before is not put back: a.sysml keeps "a1" and is listed as
    // published. With earlier text "a0" it is restored and listed as such instead.
    if (c.firstIsNew) {
      EXPECT_NE(msg.find(dir.join("a.sysml") + ". Your model is part-way through a change"), std::string::npos);
      EXPECT_EQ(partial->published, std::vector<std::string>{dir.join("a.sysml")});
      EXPECT_EQ(dir.read("a.sysml"), "a1");
    } else {
      EXPECT_EQ(partial->restored, std::vector<std::string>{dir.join("a.sysml")});
      EXPECT_EQ(dir.read("a.sysml"), "a0");
    }
    EXPECT_EQ(dir.read("b.sysml"), "b0");
    EXPECT_EQ(dir.read("c.sysml"), "c0");
    EXPECT_EQ(tempFiles(dir.path()), 0);
    // No record stays in either case, so a later recovery has nothing to replay for a failure that
    // was already reported.
    EXPECT_FALSE(recordFoldersLeft(journal));
  }
}

// Fails a publication before any target is replaced, once while staging and once while making the
// record durable. Both must leave the old texts and no temporary or record.
TEST(WriteFiles, StagingOrRecordFailureLeavesNothing) {
  struct Case {
    const char* name;
    std::function<void(Seam&, const std::string& journal)> inject;
  };
  const Case cases[] = {
      {"staging write fails",
       [](Seam& s, const std::string&) {
         int calls = 0;
         auto real = s.write;
         // The lambda owns its copy of the count, and mutable lets it grow from call to call. The
         // first write succeeds and the second fails, so there is already something staged to
         // clean up.
         s.write = [calls, real](int fd, std::string_view d, const std::string& p) mutable -> Status {
           if (++calls == 2) return platform::fail(platform::pathError("write", p, ENOSPC));
           return real(fd, d, p);
         };
       }},
      {"record sync fails",
       [](Seam& s, const std::string&) {
         auto real = s.syncFile;
         s.syncFile = [real](int fd, const std::string& p) -> Status {
           // Only the sync of a path ending in intent.json fails; those of the staged files go
           // through, so the failure strikes at the record.
           if (p.ends_with("intent.json")) return platform::fail(platform::pathError("sync", p, EIO));
           return real(fd, p);
         };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("a.sysml", "a0");
    dir.write("b.sysml", "b0");
    std::string journal = journalDir(dir.path());
    SeamGuard guard;
    c.inject(seam(), journal);
    auto s = WriteFiles(journal, "m",
                        {{dir.join("a.sysml"), "a1", std::string("a0"), 0}, {dir.join("b.sysml"), "b1", std::string("b0"), 0}});
    ASSERT_FALSE(s);
    EXPECT_EQ(dir.read("a.sysml"), "a0");
    EXPECT_EQ(dir.read("b.sysml"), "b0");
    EXPECT_EQ(tempFiles(dir.path()), 0);
    EXPECT_FALSE(recordFoldersLeft(journal));
  }
}

// Puts several damaged or unusable records in one journal and recovers them in a single call. One
// bad record must not stop the others from being handled, and each must say why it was set aside.
TEST(RecoverPublications, EdgeCasesOfRecords) {
  TempDir dir;
  std::string journal = journalDir(dir.path());
  // No journal folder at all.
  auto none = RecoverPublications(journal);
  EXPECT_FALSE(none.error);
  EXPECT_TRUE(none.recoveries.empty());

  dir.write("t.sysml", "old");
  dir.write(".atomicfile-staged00.tmp", "new");
  const std::string after = digestOf("new"), before = digestOf("old");
  // Builds a record with one entry for t.sysml. Its "before" digest matches the text on disk, so
  // the target itself gives no reason to refuse, and the outcome turns on the temporary and the
  // "after" digest.
  auto intentFor = [&](const std::string& temp, const std::string& afterDigest) {
    return "{\"mechanism\":\"m\",\"entries\":[{\"target\":\"" + dir.join("t.sysml") + "\",\"temp\":\"" + temp +
           "\",\"after\":\"" + afterDigest + "\",\"before\":\"" + before + "\"}]}";
  };
  struct Case {
    const char* folder;
    std::optional<std::string> intent;  // nullopt: no intent.json
    std::string key;                    // "" = the record folder
    std::string reasonPrefix;
  };
  // The first two cannot be parsed, so the reason is filed under the record folder. The last two
  // parse but cannot be finished, so it is filed under the target: in publish-c the temporary does
  // not exist, in publish-d it holds "new" while the record promises the digest of "other".
  const Case cases[] = {
      {"publish-a", std::string(""), "", "the intent record could not be parsed: "},
      {"publish-b", std::string("{not json"), "", "the intent record could not be parsed: "},
      {"publish-c", intentFor(dir.join(".atomicfile-gone0000.tmp"), after), dir.join("t.sysml"), "the staged replacement is gone: open "},
      {"publish-d", intentFor(dir.join(".atomicfile-staged00.tmp"), digestOf("other")), dir.join("t.sysml"),
       "the staged replacement is not the one that was checked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    dir.mkdir(".kavor/publications/" + std::string(c.folder));
    if (c.intent) dir.write(".kavor/publications/" + std::string(c.folder) + "/intent.json", *c.intent);
  }
  dir.mkdir(".kavor/publications/unresolved/publish-old");  // never read as a record
  // Killed while its record was being written: the publication never began.
  dir.write(".kavor/publications/publish-0/intent.json.partial", "{\"mechanism\":");
  auto report = RecoverPublications(journal);
  ASSERT_FALSE(report.error) << report.error->message();
  // Four cases and publish-0 make five; the folder already under unresolved is not counted.
  ASSERT_EQ(report.recoveries.size(), 5u);
  EXPECT_TRUE(report.recoveries[0].unresolved.empty()) << "a record that never began is no failure";
  EXPECT_TRUE(report.recoveries[0].completed.empty());
  EXPECT_FALSE(fs::exists(journal + "/publish-0"));
  EXPECT_FALSE(fs::exists(journal + "/unresolved/publish-0")) << "nothing of it is worth keeping";
  // Reports come in the order of the folder names, and publish-0 sorts before publish-a, so case i
  // is found at i + 1.
  for (size_t i = 0; i < 4; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.folder);
    const Recovery& r = report.recoveries[i + 1];
    std::string key = c.key.empty() ? journal + "/" + c.folder : c.key;
    ASSERT_EQ(r.unresolved.count(key), 1u);
    // Compared as a prefix, since what follows comes from the parser or the system.
    EXPECT_EQ(r.unresolved.at(key).rfind(c.reasonPrefix, 0), 0u) << r.unresolved.at(key);
    EXPECT_EQ(r.recordDir, journal + "/unresolved/" + c.folder);
    EXPECT_TRUE(fs::exists(r.recordDir));
  }
  // Not one of the records may touch the target, which still holds the text from before.
  EXPECT_EQ(dir.read("t.sysml"), "old");
  EXPECT_FALSE(recordFoldersLeft(journal));
}

// A model folder comes from anyone, and so do the records in it: a record is
// replayed only where the writer itself could have put its files.
TEST(RecoverPublications, ReplaysOnlyRecordsConfinedToTheModel) {
  struct Case {
    const char* name;
    std::string target;  // relative to the model folder unless absolute; "@" = the outside folder
    std::string temp;
  };
  // Each case breaks one rule of place: target and temporary must lie inside the model, in the
  // same folder, with the writer's form of name for the temporary, and neither may be a link or be
  // reached through one or through "..".
  const Case cases[] = {
      {"an outside target", "@/victim.txt", ".atomicfile-aaaaaaaa.tmp"},
      {"an outside temp", "a.sysml", "@/.atomicfile-aaaaaaaa.tmp"},
      {"a temp in another folder", "a.sysml", "sub/.atomicfile-aaaaaaaa.tmp"},
      {"a temp that is no writer's", "a.sysml", "payload.tmp"},
      {"a target through a linked folder", "away/victim.txt", "away/.atomicfile-aaaaaaaa.tmp"},
      {"a \"..\" path", "sub/../../@/victim.txt", "sub/../../@/.atomicfile-aaaaaaaa.tmp"},
      {"a linked target", "linked.sysml", ".atomicfile-aaaaaaaa.tmp"},
      {"a linked temp", "a.sysml", ".atomicfile-linked00.tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const std::string model = root.join("model");
    const std::string outside = root.join("outside");
    fs::create_directories(model + "/sub");
    fs::create_directories(outside);
    // Turns a table entry into a path. "@/victim.txt" becomes the absolute path in the outside
    // folder. In "sub/../../@/victim.txt" the mark becomes the folder name, giving
    // model/sub/../../outside/victim.txt, which climbs from sub to model to root and ends in the
    // same outside folder.
    auto at = [&](const std::string& p) {
      std::string s = p;
      if (auto i = s.find('@'); i != std::string::npos) s.replace(i, 1, i == 0 ? outside : "outside");
      return s.starts_with("/") ? s : model + "/" + s;
    };
    ASSERT_EQ(::symlink(outside.c_str(), (model + "/away").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/victim.txt").c_str(), (model + "/linked.sysml").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/.atomicfile-aaaaaaaa.tmp").c_str(), (model + "/.atomicfile-linked00.tmp").c_str()),
              0);
    // Written after the links: the linked temp is written through its link.
    const std::string payload = "#!/bin/sh\necho planted\n";
    // The payload is placed at each temporary the table uses, so the staged file exists and
    // matches the "after" digest. A refusal therefore cannot come from a missing or altered
    // temporary, as it does in the test above.
    for (const std::string& f : {at(c.temp), model + "/.atomicfile-aaaaaaaa.tmp", outside + "/.atomicfile-aaaaaaaa.tmp",
                                 model + "/sub/.atomicfile-aaaaaaaa.tmp", model + "/payload.tmp"}) {
      std::ofstream(f) << payload;
    }
    // Written after the payload loop, with the text whose digest the record gives as "before", so
    // a target that leads to this file passes the content check and is refused for its place
    // alone.
    std::ofstream(outside + "/victim.txt") << "kept";
    const std::string journal = journalDir(model);
    const std::string record = journal + "/publish-x";
    fs::create_directories(record);
    std::ofstream(record + "/intent.json")
        << "{\"mechanism\":\"m\",\"entries\":[{\"target\":\"" << at(c.target) << "\",\"temp\":\"" << at(c.temp)
        << "\",\"after\":\"" << digestOf(payload) << "\",\"before\":\"" << digestOf("kept") << "\"}]}";

    auto report = RecoverPublications(journal);
    ASSERT_FALSE(report.error) << report.error->message();
    ASSERT_EQ(report.recoveries.size(), 1u);
    const Recovery& r = report.recoveries[0];
    EXPECT_TRUE(r.completed.empty());
    // The reason is filed under the record folder, not the target: the whole record is turned down
    // before any entry is acted on.
    ASSERT_EQ(r.unresolved.count(record), 1u);
    EXPECT_EQ(r.unresolved.at(record).rfind("the intent record could not be read: ", 0), 0u) << r.unresolved.at(record);
    EXPECT_EQ(r.recordDir, journal + "/unresolved/publish-x");
    // A failed read turns into an empty text, which fails the comparison, so a removed file is
    // noticed as well as a changed one.
    EXPECT_EQ(platform::readFile(outside + "/victim.txt").value_or(""), "kept");
    EXPECT_FALSE(fs::exists(model + "/a.sysml")) << "nothing is written";
    EXPECT_TRUE(fs::exists(at(c.temp))) << "nothing is removed";
  }
}

TEST(RecoverPublications, LinksInTheJournalAreNotFollowed) {
  TempDir root;
  const std::string model = root.join("model");
  const std::string outside = root.join("outside");
  // The same folder name, publish-y, is used here and in the journal below, so a quarantine that
  // went through the link would collide with this one.
  fs::create_directories(outside + "/elsewhere/publish-y");
  std::ofstream(outside + "/elsewhere/publish-y/intent.json") << "{not json";
  const std::string journal = journalDir(model);
  fs::create_directories(journal);
  // The quarantine folder leads out: an earlier record of the same name
  // there would be cleared away.
  ASSERT_EQ(::symlink((outside + "/elsewhere").c_str(), (journal + "/unresolved").c_str()), 0);
  fs::create_directories(journal + "/publish-y");
  std::ofstream(journal + "/publish-y/intent.json") << "{not json";
  auto report = RecoverPublications(journal);
  // Recovery reports an error instead of moving the record through the link, and both copies of
  // publish-y stay where they are.
  ASSERT_TRUE(report.error);
  EXPECT_TRUE(fs::exists(outside + "/elsewhere/publish-y/intent.json"));
  EXPECT_TRUE(fs::exists(journal + "/publish-y"));

  // A journal that leads out is not read at all.
  TempDir second;
  // Here .kavor is a real folder and the link is one level lower, at publications itself.
  fs::create_directories(second.join("model/.kavor"));
  ASSERT_EQ(::symlink((outside + "/elsewhere").c_str(), second.join("model/.kavor/publications").c_str()), 0);
  auto away = RecoverPublications(journalDir(second.join("model")));
  ASSERT_TRUE(away.error);
  EXPECT_TRUE(fs::exists(outside + "/elsewhere/publish-y/intent.json"));
}

// Sweeps one folder tree several times, changing the age limit and the records in between. A
// temporary goes only if it has the writer's name form, is old enough, is not reached through a
// link and is named by no readable record, quarantined ones included.
TEST(RemoveStrayTemporaries, RemovesOnlyWhatNoRecordNames) {
  TempDir dir;
  const std::string journal = journalDir(dir.path());
  dir.write("a.sysml", "kept");
  const std::string stray = dir.write(".atomicfile-aaaaaaaa.tmp", "a whole edited copy");
  const std::string nested = dir.write("sub/.kavor/.atomicfile-bbbbbbbb.tmp", "a sidecar copy");
  const std::string named = dir.write(".atomicfile-cccccccc.tmp", "staged for a record");
  const std::string quarantined = dir.write("sub/.atomicfile-dddddddd.tmp", "staged for a quarantined record");
  // Lacks the leading dot of the writer's names, so the sweep must pass it by.
  const std::string lookalike = dir.write("atomicfile-eeee.tmp", "not the writer's");
  // The digests are mere placeholders: for the sweep it is enough that the record can be read and
  // names the temporary.
  auto record = [&](const std::string& temp) {
    return "{\"mechanism\":\"m\",\"entries\":[{\"target\":\"" + dir.join("a.sysml") + "\",\"temp\":\"" + temp +
           "\",\"after\":\"x\",\"before\":\"y\"}]}";
  };
  dir.write(".kavor/publications/publish-1/intent.json", record(named));
  // Another spelling of the same path still names the file.
  dir.write(".kavor/publications/unresolved/publish-0/intent.json",
            record(dir.path() + "/sub/../sub/.atomicfile-dddddddd.tmp"));
  TempDir outside;
  const std::string linkedAway = outside.write(".atomicfile-ffffffff.tmp", "outside");
  ASSERT_EQ(::symlink(outside.path().c_str(), dir.join("away").c_str()), 0);

  // The files were written moments ago, so with a limit of one hour none is old enough and the
  // count is 0.
  auto young = RemoveStrayTemporaries(dir.path(), journal, std::chrono::hours(1));
  ASSERT_TRUE(young) << young.error().message();
  EXPECT_EQ(*young, 0u) << "a file younger than the age may belong to a write in flight";
  EXPECT_TRUE(fs::exists(stray));

  // With a limit of zero, age protects nothing. The two removed are the stray at the top and the
  // one inside sub/.kavor, which shows that the sweep also enters nested engine folders.
  auto removed = RemoveStrayTemporaries(dir.path(), journal, std::chrono::seconds(0));
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(*removed, 2u);
  EXPECT_FALSE(fs::exists(stray));
  EXPECT_FALSE(fs::exists(nested));
  EXPECT_TRUE(fs::exists(named));
  EXPECT_TRUE(fs::exists(quarantined));
  EXPECT_TRUE(fs::exists(lookalike));
  EXPECT_TRUE(fs::exists(linkedAway)) << "links are not followed";
  EXPECT_EQ(dir.read("a.sysml"), "kept");

  dir.write(".atomicfile-gggggggg.tmp", "another stray");
  dir.write(".kavor/publications/publish-2/intent.json", "{not json");
  // The sweep fails as a whole instead of skipping the bad record, so even a stray that no other
  // record names stays.
  EXPECT_FALSE(RemoveStrayTemporaries(dir.path(), journal, std::chrono::seconds(0)))
      << "a record that cannot be read may name any of them: nothing is removed";
  EXPECT_TRUE(fs::exists(dir.join(".atomicfile-gggggggg.tmp")));

  // Once recovery has quarantined it, the unreadable record stops blocking
  // the sweep: it names nothing that could be found again.
  fs::rename(dir.join(".kavor/publications/publish-2"), dir.join(".kavor/publications/unresolved/publish-2"));
  auto swept = RemoveStrayTemporaries(dir.path(), journal, std::chrono::seconds(0));
  ASSERT_TRUE(swept) << swept.error().message();
  // The one removed is the stray that the unreadable record had kept. The temporaries of publish-1
  // and of the quarantined publish-0 stay, as those records can still be read.
  EXPECT_EQ(*swept, 1u);
  EXPECT_FALSE(fs::exists(dir.join(".atomicfile-gggggggg.tmp")));
  EXPECT_TRUE(fs::exists(named));
  EXPECT_TRUE(fs::exists(quarantined));
}

}  // namespace
}  // namespace kavor::atomicfile
