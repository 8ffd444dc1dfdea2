/*
 * Checks how a model becomes a .kpar archive and how the HTTP handler serves it. Models are laid
 * out in a temporary folder, taken through manifest::Load and then manifest::Discover, and the
 * resulting index goes to buildKPAR. The archive comes back as bytes in memory, which readArchive
 * opens again with libzip so that names, order, contents and attributes are judged as another
 * reader would see them. The handler tests start from a Project instead, and compare status,
 * headers and body.
 */
#include "server/handlers/interchange.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdlib>
#include <ctime>
#include <optional>

#include "platform/codec.h"
#include "platform/format.h"
#include "platform/json.h"
#include "support/environment.h"
#include "support/handler_call.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

using platform::Json;
using test::TempDir;

// One entry as an archive reader sees it.
struct Entry {
  std::string name;
  std::string data;
  // Zero means "stored" for the method and DOS for the system, so a field left unfilled cannot
  // pass the checks for deflate and Unix.
  zip_uint16_t method = 0;
  zip_uint8_t system = 0;
  // For a Unix entry the upper 16 bits hold the file mode.
  zip_uint32_t attributes = 0;
};

// Reads every entry of `bytes` with libzip; a broken archive fails the test.
std::vector<Entry> readArchive(const std::string& bytes) {
  std::vector<Entry> out;
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves ownership of the buffer with the caller, so `bytes` has to outlive the open
  // archive; it does, since the archive is closed before the return.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  // ZIP_CHECKCONS makes libzip compare the headers with each other, so an archive that opens but
  // contradicts itself counts as broken too.
  zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  if (za == nullptr) {
    // An ASSERT cannot be used in a function that returns a value, so the failure is only
    // recorded, and the empty result then fails the caller's comparison of names.
    ADD_FAILURE() << "not a ZIP archive: " << zip_error_strerror(&error);
    // libzip takes over the source only when the open succeeds; after a failed open it still has
    // to be freed here.
    if (src) zip_source_free(src);
    zip_error_fini(&error);
    return out;
  }
  // Entries come out in the order of the archive's directory, which the tests compare as part of
  // the format.
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    auto at = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_index(za, at, 0, &st);
    Entry e;
    e.name = st.name;
    e.method = st.comp_method;
    zip_file_t* f = zip_fopen_index(za, at, 0);
    // st.size is the uncompressed size. An empty entry has nothing to read and keeps its empty
    // string.
    e.data.resize(st.size);
    if (st.size) zip_fread(f, e.data.data(), st.size);
    zip_fclose(f);
    zip_file_get_external_attributes(za, at, 0, &e.system, &e.attributes);
    out.push_back(std::move(e));
  }
  zip_close(za);
  zip_error_fini(&error);
  return out;
}

// Keeps archive order and duplicates, so comparing the result checks the sequence and not just the
// set of names.
std::vector<std::string> names(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const Entry& e : entries) out.push_back(e.name);
  return out;
}

// The DOS date and time of each local header, read from the bytes (libzip
// only gives them converted through the local zone).
std::vector<std::pair<zip_uint16_t, zip_uint16_t>> dosStamps(const std::string& bytes) {
  std::vector<std::pair<zip_uint16_t, zip_uint16_t>> out;
  auto u16 = [&](std::size_t at) {
    // ZIP numbers are little-endian: the bytes 21 00 give 0x0021. The casts to unsigned char keep
    // a byte of 0x80 or more from being sign-extended into the upper half.
    return static_cast<zip_uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                     (static_cast<unsigned char>(bytes[at + 1]) << 8));
  };
  // A local header has 30 fixed bytes, so the bound keeps the reads at offsets 10 to 13 inside the
  // string. Every offset is tried, which spares following the entry sizes.
  for (std::size_t at = 0; at + 30 <= bytes.size(); ++at) {
    // The time is stored before the date, at 10 and 12; the pair turns them round to date first.
    if (bytes.compare(at, 4, "PK\x03\x04") == 0) out.emplace_back(u16(at + 12), u16(at + 10));
  }
  return out;
}

// The manifest names b.sysml as root file and B as entry package whatever the arguments are. The
// file itself is left to the test, so a model without it can be set up as well.
void writeModel(const TempDir& tmp, const std::string& name = "My Model", const std::string& version = "1.0") {
  Json manifest = {{"modelName", name}, {"version", version}, {"entryPackage", "B"}, {"rootFile", "b.sysml"}};
  tmp.write("kavor.manifest.json", platform::writeJSON(manifest));
}

TEST(SafeArchiveModelPath, AcceptsOnlyCleanRelativeSlashPaths) {
  struct Case {
    std::string path;
    std::optional<std::string> archived;  // nullopt: refused
  };
  // A path has to be clean as written, not merely after resolving: "a/../b.sysml" stays inside the
  // model and is refused all the same. Only surrounding blanks are forgiven, and they are trimmed
  // from the accepted name.
  const std::vector<Case> cases = {
      {"b.sysml", "b.sysml"},
      {"A/c.sysml", "A/c.sysml"},
      {"  A/c.sysml ", "A/c.sysml"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {".", std::nullopt},
      {"/etc/a.sysml", std::nullopt},
      {"C:/a.sysml", std::nullopt},
      {"C:a.sysml", std::nullopt},
      {"//server/share/a.sysml", std::nullopt},
      {"..", std::nullopt},
      {"../a.sysml", std::nullopt},
      {"a/../../b.sysml", std::nullopt},
      {"a//b.sysml", std::nullopt},
      {"./a.sysml", std::nullopt},
      {"a/../b.sysml", std::nullopt},
      {"a/", std::nullopt},
      // A backslash is part of a Linux file name, never a separator.
      {"a\\b.sysml", std::nullopt},
      {"\\\\server\\share\\a.sysml", std::nullopt},
      // Control characters and bytes that are not UTF-8 make no entry name.
      {"a\nb.sysml", std::nullopt},
      {"a\tb.sysml", std::nullopt},
      {"a\x7f.sysml", std::nullopt},
      {"caf\xe9.sysml", std::nullopt},
      {"caf\xc3\xa9.sysml", "caf\xc3\xa9.sysml"},
  };
  for (const Case& c : cases) {
    auto got = safeArchiveModelPath(c.path);
    if (c.archived) {
      ASSERT_TRUE(got) << c.path << ": " << got.error().message();
      EXPECT_EQ(*got, *c.archived) << c.path;
    } else {
      ASSERT_FALSE(got) << c.path;
      // The message quotes the path as it was passed in, blanks included, not the trimmed form.
      EXPECT_EQ(got.error().message(), "unsafe model path for interchange: " + platform::quote(c.path));
    }
  }
}

TEST(WriteKPAR, EntriesAreDeflatedDatedAt1980AndMode0644) {
  // The names are given against byte order ("x" before "d"), which shows that writeKPAR keeps the
  // caller's order; sorting is left to buildKPAR.
  auto bytes = writeKPAR({{"x.txt", std::string(1000, 'x')}, {"dir/y.sysml", "package Y;\r\n"}});
  ASSERT_TRUE(bytes) << bytes.error().message();
  auto entries = readArchive(*bytes);
  ASSERT_EQ(names(entries), (std::vector<std::string>{"x.txt", "dir/y.sysml"}));
  EXPECT_EQ(entries[1].data, "package Y;\r\n");
  for (const Entry& e : entries) {
    EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name;
    EXPECT_EQ(e.system, ZIP_OPSYS_UNIX) << e.name;
    // 0100644 is a regular file with mode 0644, 0x81A4 in hex; shifted into the upper half it
    // gives 0x81A40000.
    EXPECT_EQ(e.attributes, 0100644u << 16) << e.name;
  }
  for (auto [date, time] : dosStamps(*bytes)) {
    // A DOS date packs years since 1980, month and day as year << 9 | month << 5 | day. 1 January
    // 1980 is therefore 0 | 32 | 1 = 0x0021, and time 0 is midnight.
    EXPECT_EQ(date, 0x0021);
    EXPECT_EQ(time, 0);
  }
}

TEST(BuildKPAR, DescriptorsThenFilesInByteOrderWithChecksumsOfRawBytes) {
  TempDir tmp;
  writeModel(tmp);
  // CR LF line ends and a byte-order mark stay as they are.
  const std::string b = "package B {\r\n  import A::*;\r\n}\r\n";
  const std::string c = "package A { part def P; }\n";
  const std::string z = "\xEF\xBB\xBF// notes\r\n";
  tmp.write("b.sysml", b);
  tmp.write("A/c.sysml", c);
  tmp.write("z.sysml", z);
  auto m = manifest::Load(tmp.path());
  ASSERT_TRUE(m) << m.error().message();
  auto index = manifest::Discover(*m);
  ASSERT_TRUE(index) << index.error().message();
  // A package the index knows without a declaring file stays out of "index".
  manifest::Package undeclared;
  undeclared.fqn = "Undeclared";
  index->packages.push_back(undeclared);

  auto bytes = buildKPAR(&*index);
  ASSERT_TRUE(bytes) << bytes.error().message();
  auto entries = readArchive(*bytes);
  // Byte order puts "A" (0x41) before "b" (0x62), whatever the folder depth. The two descriptors
  // stand ahead of the sorted files. Being an ASSERT, it also guards the indexes used below.
  ASSERT_EQ(names(entries),
            (std::vector<std::string>{".project.json", ".meta.json", "A/c.sysml", "b.sysml", "z.sysml"}));
  EXPECT_EQ(entries[0].data, "{\n  \"name\": \"My Model\",\n  \"version\": \"1.0\",\n  \"usage\": []\n}\n");
  EXPECT_EQ(entries[2].data, c);
  EXPECT_EQ(entries[3].data, b);
  EXPECT_EQ(entries[4].data, z);

  auto meta = platform::parseJSON(entries[1].data);
  ASSERT_TRUE(meta);
  EXPECT_TRUE(entries[1].data.ends_with("}\n"));
  std::vector<std::string> keys;
  // The keys are gathered by iteration because their order is part of the check, and it is not
  // alphabetical.
  for (auto it = meta->begin(); it != meta->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"index", "metamodel", "checksum"}));
  // z.sysml holds only a comment, so it declares no package and has no place here, though it is
  // archived and has a checksum.
  EXPECT_EQ((*meta)["index"], (Json{{"A", "A/c.sysml"}, {"B", "b.sysml"}}));
  EXPECT_EQ((*meta)["metamodel"], std::string(kKPARMetamodel));
  Json checksum = (*meta)["checksum"];
  // Three model files give three checksums; the descriptors themselves get none.
  ASSERT_EQ(checksum.size(), 3u);
  EXPECT_EQ(checksum.begin().key(), "A/c.sysml");
  // The digest covers the byte-order mark and the CR LF, so any tidying of the text before hashing
  // would show here.
  EXPECT_EQ(checksum["z.sysml"]["value"], platform::sha256Hex(z));
  EXPECT_EQ(checksum["b.sysml"], (Json{{"value", platform::sha256Hex(b)}, {"algorithm", "SHA256"}}));
  EXPECT_EQ(checksum["A/c.sysml"]["value"], platform::sha256Hex(c));
}

TEST(BuildKPAR, RefusesWhatCannotBeInterchanged) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"kerml file", {{"b.sysml", "package B;"}, {"lib.kerml", "package L;"}},
       "SysML project interchange requires textual model files to use .sysml: lib.kerml"},
      {"no files", {}, "the model has no .sysml files to interchange"},
      {"backslash name", {{"b.sysml", "package B;"}, {"a\\b.sysml", "package C;"}},
       "unsafe model path for interchange: \"a\\\\b.sysml\""},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    writeModel(tmp);
    for (const auto& [path, text] : c.files) tmp.write(path, text);
    auto m = manifest::Load(tmp.path());
    ASSERT_TRUE(m) << c.name;
    // Load and Discover must accept each of these models, so that the refusal is known to come
    // from buildKPAR. That holds even for "no files", where the root file named in the manifest
    // does not exist.
    auto index = manifest::Discover(*m);
    ASSERT_TRUE(index) << c.name << ": " << index.error().message();
    auto bytes = buildKPAR(&*index);
    ASSERT_FALSE(bytes) << c.name;
    EXPECT_EQ(bytes.error().message(), c.message) << c.name;
  }
  // A null index is answered with an error and not dereferenced.
  auto none = buildKPAR(nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "model index is unavailable");
}

TEST(BuildKPAR, AnUnreadableFileIsNamed) {
  TempDir tmp;
  writeModel(tmp);
  tmp.write("b.sysml", "package B;");
  auto m = manifest::Load(tmp.path());
  ASSERT_TRUE(m);
  auto index = manifest::Discover(*m);
  ASSERT_TRUE(index);
  // Gone between the scan and the read.
  ASSERT_EQ(std::remove(tmp.join("b.sysml").c_str()), 0);
  auto bytes = buildKPAR(&*index);
  ASSERT_FALSE(bytes);
  // Only the beginning is compared, since the rest is the reason for the failed read. The file is
  // named by its path within the model.
  EXPECT_TRUE(bytes.error().message().starts_with("read interchange file b.sysml: ")) << bytes.error().message();
}

TEST(BuildKPAR, TwoBuildsAreByteIdenticalInAnyTimeZone) {
  TempDir tmp;
  writeModel(tmp);
  tmp.write("b.sysml", "package B;\n");
  tmp.write("A/c.sysml", "package A;\n");
  // Each build loads and scans the model anew under the given zone. tzset() is needed because the
  // C library may otherwise go on using the zone it read earlier.
  auto build = [&](const char* zone) {
    test::EnvVar tz("TZ", zone);
    tzset();
    auto m = manifest::Load(tmp.path());
    auto index = manifest::Discover(*m);
    auto bytes = buildKPAR(&*index);
    EXPECT_TRUE(bytes);
    // A failed build gives an empty string, and the EXPECT before it has already failed the test.
    return bytes ? *bytes : std::string();
  };
  std::string utc = build("UTC");
  EXPECT_EQ(build("UTC"), utc);
  // Kiritimati is 14 hours ahead of UTC, so a stamp that went through local time would come out
  // different.
  EXPECT_EQ(build("Pacific/Kiritimati"), utc);
  // Runs after the last EnvVar has gone out of scope, so the C library takes up the environment as
  // it is now and does not carry the zone into later tests.
  tzset();
}

TEST(KPARDownloadName, SanitisesNameAndVersion) {
  // Blanks turn into underscores while the dots of the version stay; a hyphen joins the two parts.
  EXPECT_EQ(kparDownloadName("My Model", "1.0"), "My_Model-1.0.kpar");
  EXPECT_EQ(kparDownloadName("Greenhouse demo", "1.0.0"), "Greenhouse_demo-1.0.0.kpar");
}

TEST(Interchange, AnswersTheArchiveAsADownload) {
  TempDir tmp;
  writeModel(tmp);
  tmp.write("b.sysml", "package B;\n");
  // With no query the model is the project's own folder.
  auto res = test::callHandler(Interchange(std::make_shared<Project>(tmp.path())), "GET", {});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.headers.get("Content-Type").value_or(""), "application/zip");
  EXPECT_EQ(res.headers.get("Content-Disposition").value_or(""), "attachment; filename=\"My_Model-1.0.kpar\"");
  EXPECT_EQ(names(readArchive(res.body)), (std::vector<std::string>{".project.json", ".meta.json", "b.sysml"}));

  // The same model named through one of its files.
  auto byFile = test::callHandler(Interchange(std::make_shared<Project>("/")), "GET", {{"file", tmp.join("b.sysml")}});
  ASSERT_EQ(byFile.status, 200) << byFile.body;
  // Whole archives can be compared because the entry dates are fixed and do not depend on when
  // each one was built.
  EXPECT_EQ(byFile.body, res.body);
}

TEST(Interchange, RefusalsCarryTheirCodeAndAlwaysAMessage) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string fileParam;
    int status;
    // An empty body means that only the status code and the message are checked, further down.
    std::string body;
  };
  const std::string manifest =
      R"({"modelName":"M","version":"1","entryPackage":"B","rootFile":"b.sysml"})";
  const std::vector<Case> cases = {
      {"kerml", {{"kavor.manifest.json", manifest}, {"b.sysml", "package B;"}, {"lib.kerml", "package L;"}}, "", 422,
       R"({"message":"SysML project interchange requires textual model files to use .sysml: lib.kerml","status":"interchange_not_conformant"})"
       "\n"},
      {"no manifest", {{"b.sysml", "package B;"}}, "", 400,
       R"({"message":"a manifest-defined SysML model is required for project interchange","status":"manifest_required"})"
       "\n"},
      {"remote file", {{"kavor.manifest.json", manifest}, {"b.sysml", "package B;"}}, "http://x/a.sysml", 400, ""},
      {"broken manifest", {{"kavor.manifest.json", "{"}, {"b.sysml", "package B;"}}, "", 400, ""},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    for (const auto& [path, text] : c.files) tmp.write(path, text);
    std::vector<server::QueryParam> query;
    if (!c.fileParam.empty()) query.push_back({"file", c.fileParam});
    auto res = test::callHandler(Interchange(std::make_shared<Project>(tmp.path())), "GET", query);
    EXPECT_EQ(res.status, c.status) << c.name;
    EXPECT_EQ(res.headers.get("Content-Type").value_or(""), "application/json") << c.name;
    // A refusal must not look like a download, or a browser would save the error as a file.
    EXPECT_FALSE(res.headers.get("Content-Disposition")) << c.name;
    if (!c.body.empty()) {
      EXPECT_EQ(res.body, c.body) << c.name;
      continue;
    }
    auto body = platform::parseJSON(res.body);
    ASSERT_TRUE(body) << c.name;
    // Both rows without an exact body end in 400, so the row's name selects which code is
    // expected.
    EXPECT_EQ((*body)["status"], c.name == "remote file" ? "invalid_file" : "manifest_invalid") << c.name;
    std::string message = (*body)["message"];
    EXPECT_FALSE(message.empty()) << c.name;
    // The message goes to the client and must not reveal where the project lies on disk.
    EXPECT_EQ(message.find(tmp.path()), std::string::npos) << c.name << ": " << message;
  }
}

}  // namespace
}  // namespace kavor::handlers
