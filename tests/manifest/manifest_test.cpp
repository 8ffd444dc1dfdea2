/*
 * Exercises reading, checking and rewriting the model manifest against real files in a temporary
 * folder. Load tests write JSON and look at the normalised fields or the error text; the resolve
 * tests fill a Manifest by hand and need only its dir and the field in question. Setters are
 * judged by reading the file back, since they change what is on disk. Problems in optional
 * settings come back as warnings beside a usable result, while missing required keys make loading
 * fail.
 */
#include "manifest/manifest.h"

#include <gtest/gtest.h>

#include "platform/file.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kavor::manifest {
namespace {

using test::TempDir;

// Left without its closing brace on purpose, so that further keys can be added.
const char* kBase = R"({"modelName":"Car","version":"1.0","rootFile":"model/car.sysml")";

// The extra text must be empty or start with a comma, as it follows the last value of the base
// object.
std::string manifestWith(const std::string& extra) { return std::string(kBase) + extra + "}"; }

TEST(Load, RequiredKeysTypesAndLetterCase) {
  struct Case {
    const char* name;
    std::string text;
    std::string wantError;  // empty: loads
  };
  // The second row also shows the clean-up of values: " Car " loses its blanks and
  // "model\car.sysml" gets a forward slash, so both loading rows meet the same expectations below.
  // A version of blanks only counts as missing.
  const Case cases[] = {
      {"complete", manifestWith(""), ""},
      {"keys in other letter case",
       R"({"MODELNAME":" Car ","Version":"1.0","rootfile":"model\\car.sysml","EntryPackage":"Car::Top"})", ""},
      {"no modelName", R"({"version":"1","rootFile":"a.sysml"})",
       "manifest \"kavor.manifest.json\": modelName is required"},
      {"blank version", R"({"modelName":"a","version":"  ","rootFile":"a.sysml"})",
       "manifest \"kavor.manifest.json\": version is required"},
      {"no rootFile", R"({"modelName":"a","version":"1"})", "manifest \"kavor.manifest.json\": rootFile is required"},
      {"wrong type", R"({"modelName":3,"version":"1","rootFile":"a.sysml"})", "parse kavor.manifest.json: "},
      {"not JSON", "{", "parse kavor.manifest.json: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write(kFileName, c.text);
    auto m = Load(dir.path());
    if (c.wantError.empty()) {
      ASSERT_TRUE(m) << m.error().message();
      EXPECT_EQ(m->modelName, "Car");
      EXPECT_EQ(m->rootFile, "model/car.sysml");
      EXPECT_EQ(m->dir, dir.path());
      EXPECT_EQ(m->rootFilePath(), dir.join("model/car.sysml"));
    } else {
      ASSERT_FALSE(m);
      // rfind with position 0 tests for a prefix, so the parser's own wording after "parse
      // kavor.manifest.json: " is not pinned down.
      EXPECT_EQ(m.error().message().rfind(c.wantError, 0), 0u) << m.error().message();
    }
  }
}

TEST(Load, LegacyInitialRendering) {
  TempDir dir;
  dir.write(kFileName, manifestWith(R"(,"initialRendering":"Rendering\\V\\structure\\o.dazuzavuvarovi")"));
  auto m = Load(dir.path());
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->home);
  EXPECT_EQ(m->home->rendering, "Rendering/V/structure/o.dazuzavuvarovi");
  EXPECT_TRUE(m->initialRendering.empty());
  EXPECT_TRUE(m->supersededLegacyHome.empty());

  // With both keys present the newer home wins, and the old value is kept apart in
  // supersededLegacyHome instead of being lost.
  dir.write(kFileName, manifestWith(R"(,"home":{"rendering":"Rendering/A/s/n.dazuzavuvarovi"},"initialRendering":"Rendering/B/s/n.dazuzavuvarovi")"));
  m = Load(dir.path());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->home->rendering, "Rendering/A/s/n.dazuzavuvarovi");
  EXPECT_EQ(m->supersededLegacyHome, "Rendering/B/s/n.dazuzavuvarovi");

  // SetHome drops the legacy key from the file.
  ASSERT_TRUE(SetHome(dir.path(), Home{"", "Car::Top", ""}));
  auto text = *platform::readFile(dir.join(kFileName));
  EXPECT_EQ(text.find("initialRendering"), std::string::npos);
  // The home was set with an empty lens, so the default is written out to the file.
  EXPECT_NE(text.find("\"lens\": \"structure\""), std::string::npos);
}

TEST(Manifest, RootFileWarning) {
  TempDir dir;
  // A directory with a model extension, so that the directory warning is reached and not the one
  // about the file type.
  dir.mkdir("folder.sysml");
  // The name on disk is in capitals as well, so the row finds it on a case-sensitive file system
  // and tests only that the extension check ignores letter case.
  dir.write("CAR.SYSML", "package Car;");
  dir.write("notes.txt", "");
  struct Case {
    const char* rootFile;
    std::string want;
  };
  const Case cases[] = {
      {"CAR.SYSML", ""},
      {"missing.sysml", "rootFile \"missing.sysml\" does not exist (update the manifest after moving files)"},
      {"folder.sysml", "rootFile \"folder.sysml\" is a directory, not a model file"},
      {"notes.txt", "rootFile \"notes.txt\" is not a .sysml/.kerml file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rootFile);
    Manifest m;
    m.dir = dir.path();
    m.rootFile = c.rootFile;
    EXPECT_EQ(m.rootFileWarning(), c.want);
  }
}

TEST(Manifest, ResolveRenderingPathAndHome) {
  TempDir dir;
  dir.write("Rendering/Vehicle/structure/overview.dazuzavuvarovi", "");
  // The second spelling exists for the row with the capital extension, which would otherwise be
  // reported as gone on a case-sensitive file system.
  dir.write("Rendering/Vehicle/structure/overview.DAZUZAVUVAROVI", "");
  dir.mkdir("Rendering/V/s/dir.dazuzavuvarovi");
  Manifest m;
  m.dir = dir.path();
  struct Case {
    const char* path;
    std::string relative;
    std::string warning;  // %q of the path is appended to the start
  };
  // An accepted path loses its leading "Rendering/" and its extension, leaving subject/lens/name.
  // A blank path gives neither result nor warning. A drive letter counts as absolute on every
  // host, and "Rendering/../x/a/b" is refused for its traversal even though it starts with the
  // right folder.
  const Case cases[] = {
      {"Rendering/Vehicle/structure/overview.dazuzavuvarovi", "Vehicle/structure/overview", ""},
      {"Rendering\\Vehicle\\structure\\overview.DAZUZAVUVAROVI", "Vehicle/structure/overview", ""},
      {"  ", "", ""},
      {"/abs/x.dazuzavuvarovi", "", "home rendering \"/abs/x.dazuzavuvarovi\" must be relative to the model root"},
      {"C:/x/Rendering/a/b/c.dazuzavuvarovi", "",
       "home rendering \"C:/x/Rendering/a/b/c.dazuzavuvarovi\" must be relative to the model root"},
      {"Rendering/../x/a/b.dazuzavuvarovi", "",
       "home rendering \"Rendering/../x/a/b.dazuzavuvarovi\" must not contain path traversal"},
      {"Other/a/b/c.dazuzavuvarovi", "", "home rendering \"Other/a/b/c.dazuzavuvarovi\" must be under Rendering/"},
      {"Rendering/a/b/c.yaml", "", "home rendering \"Rendering/a/b/c.yaml\" is not an .dazuzavuvarovi file"},
      {"Rendering/overview.dazuzavuvarovi", "",
       "home rendering \"Rendering/overview.dazuzavuvarovi\" does not identify a subject/lens/name rendering"},
      {"Rendering/a/b/gone.dazuzavuvarovi", "", "home rendering \"Rendering/a/b/gone.dazuzavuvarovi\" no longer exists"},
      {"Rendering/V/s/dir.dazuzavuvarovi", "",
       "home rendering \"Rendering/V/s/dir.dazuzavuvarovi\" is a directory, not a rendering file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = m.resolveRenderingPath(c.path);
    EXPECT_EQ(r.relative, c.relative);
    EXPECT_EQ(r.warning, c.warning);
  }
  // A subject wins over a rendering, with the default lens.
  m.home = Home{"Rendering/overview.dazuzavuvarovi", " Car::Top ", ""};
  // This rendering lacks a subject and a lens, so it would earn a warning by itself, as the table
  // shows. The empty warning proves that it is passed over once a subject is given.
  auto h = m.resolveHome();
  ASSERT_TRUE(h.home);
  EXPECT_EQ(h.home->subject, "Car::Top");
  EXPECT_EQ(h.home->lens, "structure");
  EXPECT_TRUE(h.warning.empty());
  m.home = Home{"Rendering/Vehicle/structure/overview.dazuzavuvarovi", "", "ignored"};
  h = m.resolveHome();
  ASSERT_TRUE(h.home);
  EXPECT_EQ(h.home->rendering, "Vehicle/structure/overview");
  // A lens only qualifies a subject, so by itself it names no home.
  m.home = Home{"", "", "lens alone"};
  EXPECT_FALSE(m.resolveHome().home);
}

TEST(Manifest, ResolveOpensOn) {
  struct Case {
    const char* value;
    const char* landing;
    bool warns;
  };
  // Values are trimmed and compared without regard to letter case. An empty value takes the
  // default silently; an unknown one takes the same default but warns.
  const Case cases[] = {{"", "whereIWas", false}, {"HOME", "home", false}, {" whereiwas ", "whereIWas", false},
                        {"sometimes", "whereIWas", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Manifest m;
    m.opensOn = c.value;
    auto r = m.resolveOpensOn();
    EXPECT_EQ(r.landing, c.landing);
    if (c.warns) {
      // The text quotes the value, and "sometimes" is the one row that warns; another warning row
      // would need its own text here.
      EXPECT_EQ(r.warning,
                "\"opensOn\" is \"sometimes\", which is not a landing this tool knows \u2014 it must be \"home\" (open "
                "on the recorded home every time) or \"whereIWas\" (open where you were last time). Using "
                "\"whereIWas\".");
    } else {
      EXPECT_TRUE(r.warning.empty());
    }
  }
}

TEST(SetRootFile, KeepsUnknownKeysSortedAndLogs) {
  TempDir dir;
  // Keys are out of order at both levels, and two of them are unknown to the manifest. The rewrite
  // sorts by byte value, so the capital in "Alpha" puts it first, and nested "f" comes before "n".
  // Numbers keep their form, 1 and 1.5.
  dir.write(kFileName, R"({"zeta":{"n":1,"f":1.5},"modelName":"Car","version":"1","rootFile":"a.sysml","Alpha":[true]})");
  test::LogCapture log;
  ASSERT_TRUE(SetRootFile(dir.path(), " sub\\b.sysml "));
  EXPECT_EQ(*platform::readFile(dir.join(kFileName)),
            "{\n  \"Alpha\": [\n    true\n  ],\n  \"modelName\": \"Car\",\n  \"rootFile\": \"sub/b.sysml\",\n"
            "  \"version\": \"1\",\n  \"zeta\": {\n    \"f\": 1.5,\n    \"n\": 1\n  }\n}\n");
  EXPECT_NE(log.text().find("[audit] repointed manifest rootFile to sub/b.sysml: " + dir.join(kFileName)),
            std::string::npos);
  // Blanks are trimmed before the check, so a path of blanks only is refused as empty.
  auto empty = SetRootFile(dir.path(), "  ");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "a manifest rootFile cannot be empty");
}

TEST(Find, NearestManifestUpward) {
  TempDir dir;
  // An empty object would fail to load for want of its required keys, so the search goes by the
  // presence of the file and not by its content.
  dir.write("outer/kavor.manifest.json", "{}");
  dir.write("outer/inner/kavor.manifest.json", "{}");
  dir.write("outer/inner/deep/er/a.sysml", "");
  // The start may be a file or a folder, and a starting folder that holds a manifest is itself the
  // answer. From deep/er the walk passes deep and stops at inner, never reaching outer.
  EXPECT_EQ(Find(dir.join("outer/inner/deep/er/a.sysml")), dir.join("outer/inner"));
  EXPECT_EQ(Find(dir.join("outer/inner/deep")), dir.join("outer/inner"));
  EXPECT_EQ(Find(dir.join("outer")), dir.join("outer"));
  // The walk must end at the root with no result; this presumes that the host has no manifest
  // there.
  EXPECT_EQ(Find("/"), std::nullopt);
}

}  // namespace
}  // namespace kavor::manifest
