/*
 * Checks how variant configurations are saved, deleted and loaded, using real sidecar files in
 * temporary folders. Most tests compare the list a call returns with what a later load or the raw
 * bytes show, so an error in memory can be told from one on disk. Tables of cases cover odd YAML
 * input and files that must be left untouched. Each test makes its own folder, so no state passes
 * between tests.
 */
#include "variants/configs.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/log_capture.h"
#include "support/second_reader.h"
#include "support/temp_dir.h"

namespace kavor::variants {
namespace {

using test::TempDir;

// Keeps order and duplicates, so the tests can check sorting and repeated names with one
// comparison.
std::vector<std::string> names(const std::vector<Config>& configs) {
  std::vector<std::string> out;
  for (const Config& c : configs) out.push_back(c.Name);
  return out;
}

// Returns only the permission bits; the mask drops the file type that st_mode also holds. A failed
// stat is recorded as a test failure and then yields 0, because st starts zeroed.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(SaveConfig, CreatesTheSidecarInItsWrittenForm) {
  TempDir dir;
  const std::string path = dir.join("cars.variants.yaml");
  test::LogCapture log;
  // The blanks around the name are deliberate: the saved name must be the trimmed one, in the
  // returned list, the file and the log line alike.
  auto saved = SaveConfig(path, " Sport ", {{"Cars::Vehicle::engine", {"petrol"}}});
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(names(*saved), (std::vector<std::string>{"Sport"}));
  EXPECT_EQ(dir.read("cars.variants.yaml"), test::readFixture("variants/sport.variants.yaml"));
  // Only the owner's read and write bits are required, because the group and other bits of a new
  // file can depend on the umask.
  EXPECT_EQ(modeOf(path) & 0600, 0600);
  EXPECT_THAT(log.messages(),
              testing::Contains("[audit] wrote variants sidecar (added \"Sport\", 1 configurations, 129 bytes): " + path));
  EXPECT_EQ(platform::writeJSON(platform::toJSON(*saved)), R"([{"name":"Sport","selections":{"Cars::Vehicle::engine":["petrol"]}}])");
}

TEST(SaveConfig, ReplacesAddsAndSortsByName) {
  TempDir dir;
  const std::string path = dir.join("m.variants.yaml");
  // Saved as b and then a, so the expected order a, b can come only from sorting. The third save
  // trims its name to b and must replace the values of the existing entry instead of adding a
  // third.
  ASSERT_TRUE(SaveConfig(path, "b", {{"p", {"x"}}}));
  ASSERT_TRUE(SaveConfig(path, "a", {}));
  auto replaced = SaveConfig(path, "  b\t", {{"p", {"y"}}});
  ASSERT_TRUE(replaced);
  EXPECT_EQ(names(*replaced), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(replaced->at(1).Selections, (Selections{{"p", {"y"}}}));
  auto loaded = LoadConfigs(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(names(*loaded), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(loaded->at(0).Selections.empty());
  // The value y is expected in quotes, since a YAML 1.1 reader takes a bare y as a boolean. An
  // entry without selections is still written, as an empty mapping.
  EXPECT_EQ(dir.read("m.variants.yaml"),
            "version: 1\nconfigurations:\n    -   name: a\n        selections: {}\n    -   name: b\n        selections:\n"
            "            p:\n                -   \"y\"\n");

  // A name that trims to nothing is refused before anything is written, so the file must not come
  // into being.
  auto blank = SaveConfig(dir.join("new.variants.yaml"), "   ", {});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "configuration name is required");
  EXPECT_FALSE(std::filesystem::exists(dir.join("new.variants.yaml")));
}

TEST(SaveConfig, AwkwardTextsRoundTrip) {
  // Texts that YAML could take for something else when written bare: nulls, booleans, numbers, a
  // mapping, a comment, quotes, a list dash, and leading or missing characters.
  const std::vector<std::string> texts = {"null", "true", "yes", "1", "a: b", "#x", " lead", "", "'q'", "é", "x::y",
                                          "n10", "n2", "-"};
  TempDir dir;
  const std::string path = dir.join("m.variants.yaml");
  Selections selections;
  // Every text serves as a key and as a value: n2 gives the key n2 with the values n2 and vn2. The
  // empty text gets the key k but stays as a value.
  for (const std::string& t : texts) selections[t.empty() ? "k" : t] = {t, "v" + t};
  for (const std::string& t : texts) {
    if (t.empty() || t == " lead") continue;  // names are trimmed; checked below
    ASSERT_TRUE(SaveConfig(path, t, selections)) << t;
  }
  auto loaded = LoadConfigs(path);
  ASSERT_TRUE(loaded) << loaded.error().message();
  // Of the 14 texts, the two skipped above are never saved as names, so 12 configurations remain.
  ASSERT_EQ(loaded->size(), texts.size() - 2);
  for (const Config& c : *loaded) {
    EXPECT_EQ(c.Selections, selections) << c.Name;
    EXPECT_NE(std::find(texts.begin(), texts.end(), c.Name), texts.end()) << c.Name;
  }
  // Selection keys in natural order: n2 before n10.
  const std::string text = dir.read("m.variants.yaml");
  // Plain byte order would put n10 first, because the character 1 sorts before 2.
  EXPECT_LT(text.find("n2:"), text.find("n10:"));

  // A YAML 1.1 reader, as editors and scripts use, takes every text back as
  // the same string.
  auto other = test::readWithSecondReader({text});
  ASSERT_TRUE(other) << other.error();
  ASSERT_EQ((*other)[0].error, "") << text;
  const nlohmann::json& doc = (*other)[0].value;
  ASSERT_EQ(doc["configurations"].size(), loaded->size()) << text;
  // Compared index by index, so the second reader must find the entries in the same order as well
  // as with the same content.
  for (std::size_t i = 0; i < loaded->size(); ++i) {
    EXPECT_EQ(doc["configurations"][i]["name"], loaded->at(i).Name) << text;
    EXPECT_EQ(doc["configurations"][i]["selections"], nlohmann::json(selections)) << text;
  }
}

TEST(DeleteConfig, RemovesEveryMatchAndRewritesOtherwise) {
  TempDir dir;
  const std::string path = dir.join("m.variants.yaml");
  // Deleting from a sidecar that doesn't exist succeeds and creates one with an empty list.
  auto created = DeleteConfig(path, "Nope");
  ASSERT_TRUE(created);
  EXPECT_TRUE(created->empty());
  EXPECT_EQ(dir.read("m.variants.yaml"), "version: 1\nconfigurations: []\n");

  // A file as a person might leave it: unsorted, with one name twice and an entry that has no
  // selections.
  dir.write("m.variants.yaml",
            "version: 7\nconfigurations:\n- name: Sport\n  selections: {}\n- name: Base\n- name: Sport\n  selections:\n"
            "    e: [x]\n");
  // Even when nothing matches, the list comes back sorted and both entries named Sport are kept.
  auto kept = DeleteConfig(path, "Nope");
  ASSERT_TRUE(kept);
  EXPECT_EQ(names(*kept), (std::vector<std::string>{"Base", "Sport", "Sport"}));
  // The name is trimmed before matching, and both Sport entries go, not just the first.
  auto removed = DeleteConfig(path, " Sport ");
  ASSERT_TRUE(removed);
  EXPECT_EQ(names(*removed), (std::vector<std::string>{"Base"}));
  EXPECT_EQ(names(*LoadConfigs(path)), (std::vector<std::string>{"Base"}));
}

TEST(LoadConfigs, ReadsTextWhateverItResolvesToAndRefusesShapes) {
  struct Case {
    const char* name;
    const char* text;
    std::string want;  // names|key=values... or "error: <prefix>"
  };
  const Case cases[] = {
      {"empty file", "", ""},
      {"no configurations", "version: 1\n", ""},
      {"null configurations", "configurations:\n", ""},
      {"unknown keys", "extra: {a: 1}\nconfigurations:\n  - name: A\n    other: [1]\n", "A|"},
      {"scalars as text", "configurations:\n  - name: true\n    selections:\n      1: [yes, ~, 0x10, 'q']\n",
       "true|1=yes,,0x10,q;"},
      {"null values", "configurations:\n  - name:\n    selections:\n      p:\n", "|p=;"},
      {"flow style", "{configurations: [{name: F, selections: {p: [a, b]}}]}", "F|p=a,b;"},
      {"not YAML", "configurations: [\n", "error: parse variants sidecar: line "},
      {"name is a list", "configurations:\n  - name: [a]\n", "error: parse variants sidecar: line 2: name is not text"},
      {"selections is a list", "configurations:\n  - name: a\n    selections: [p]\n",
       "error: parse variants sidecar: line 3: selections is not a mapping"},
      {"value is a map", "configurations:\n  - name: a\n    selections:\n      p: [{x: 1}]\n",
       "error: parse variants sidecar: line 4: a selected value is not text"},
      {"configurations is a map", "configurations: {a: 1}\n",
       "error: parse variants sidecar: line 1: configurations is not a list"},
      {"top level is a list", "- a\n", "error: parse variants sidecar: the sidecar is not a mapping"},
      // Which of two would be meant is unknowable: unreadable, so never overwritten.
      {"key repeated", "configurations:\n  - name: a\n    selections:\n      p: [x]\n      p: [y]\n",
       "error: parse variants sidecar: line 5: key \"p\" repeated in one mapping"},
  };
  // Each successful load is flattened to one string. The scalars case gives true|1=yes,,0x10,q;
  // where the empty place between the commas is the YAML null, read as empty text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("m.variants.yaml", c.text);
    auto loaded = LoadConfigs(dir.join("m.variants.yaml"));
    std::string got;
    if (!loaded) {
      got = "error: " + loaded.error().message();
      // Errors are compared by their beginning only, so an expected text may stop before a detail
      // such as the parser's line number.
      EXPECT_EQ(got.rfind(c.want, 0), 0u) << got;
      continue;
    }
    for (const Config& cfg : *loaded) {
      got += cfg.Name + "|";
      for (const auto& [k, vs] : cfg.Selections) {
        got += k + "=";
        for (std::size_t i = 0; i < vs.size(); ++i) got += (i ? "," : "") + vs[i];
        got += ";";
      }
    }
    EXPECT_EQ(got, c.want);
  }
  TempDir dir;
  // A missing sidecar is not an error: it loads as an empty list.
  EXPECT_TRUE(LoadConfigs(dir.join("absent.variants.yaml"))->empty());
}

// Save and delete must both refuse, and afterwards the bytes and the mode must be as before.
// Otherwise one save could replace a user's damaged but repairable file with a list holding only
// the new entry.
TEST(SaveConfig, NeverOverwritesWhatItCannotReadOrMayNotWrite) {
  struct Case {
    const char* name;
    const char* text;
    mode_t mode;
    std::string wantError;  // prefix
  };
  const Case cases[] = {
      {"unparsable", "configurations: [\n", 0644, "parse variants sidecar: "},
      {"wrong shape", "configurations: {a: 1}\n", 0644, "parse variants sidecar: "},
      {"read-only", "version: 1\nconfigurations: []\n", 0444, "variants sidecar is read-only: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.write("m.variants.yaml", c.text);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    auto saved = SaveConfig(path, "Sport", {});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message().rfind(c.wantError, 0), 0u) << saved.error().message();
    auto deleted = DeleteConfig(path, "Sport");
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().message().rfind(c.wantError, 0), 0u) << deleted.error().message();
    EXPECT_EQ(dir.read("m.variants.yaml"), c.text);
    EXPECT_EQ(modeOf(path), c.mode);
    // For the read-only case the whole message is checked, because it must name the path.
    if (c.mode == 0444) {
      EXPECT_EQ(saved.error().message(), "variants sidecar is read-only: " + path);
    }
  }

  // A successful save must keep a mode narrower than the usual default, so a private sidecar stays
  // private.
  TempDir dir;
  const std::string path = dir.write("m.variants.yaml", "configurations: []\n");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_TRUE(SaveConfig(path, "Sport", {}));
  EXPECT_EQ(modeOf(path), 0600u);
}

// A save has to keep the entries already in the file. If two saves read the same old list, the
// later write would drop the other's entry, so the whole sequence must be serialised per sidecar.
TEST(SaveConfig, ConcurrentSavesOfOneSidecarAllSurvive) {
  TempDir dir;
  const std::string path = dir.join("m.variants.yaml");
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) {
    // The index is captured by value because the loop goes on changing it; path can be shared by
    // reference since all threads are joined before it goes away.
    threads.emplace_back([&, i] { EXPECT_TRUE(SaveConfig(path, "c" + std::to_string(i), {{"p", {"x"}}})); });
  }
  for (std::thread& t : threads) t.join();
  auto loaded = LoadConfigs(path);
  ASSERT_TRUE(loaded);
  // The 20 names are distinct, so any lost update shows as a smaller count.
  EXPECT_EQ(loaded->size(), 20u);
}

}  // namespace
}  // namespace kavor::variants
