// Pictures: the path and name rules, free names, and GET and POST
// /api/image, including uploads that race for one name.
#include "server/handlers/image.h"

#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/format.h"
#include "platform/json.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/handler_call.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The rows also fix how a path is normalised. Outer blanks are dropped and backslashes become
// slashes before the climb is judged, so "Images\..\..\x.png" is refused like its slash form. A
// colon anywhere counts as absolute, not just after a drive letter. The format check ignores case,
// yet the stored path keeps it: "Images/x.PNG" comes back unchanged.
TEST(ImagePaths, StoredPathsStayInsideTheModel) {
  TempDir root;
  struct Case {
    std::string path;
    std::string result;  // the path below the root, or the refusal
    bool ok;
  };
  const std::vector<Case> cases = {
      {"  ", "no image path was given", false},
      {"/etc/x.png", "an image path is relative to the model, never absolute", false},
      {"/", "an image path is relative to the model, never absolute", false},
      {"C:/x.png", "an image path is relative to the model, never absolute", false},
      {"Images/a:b.png", "an image path is relative to the model, never absolute", false},
      {"../x.png", "that image path leaves the model folder", false},
      {"Images/../../x.png", "that image path leaves the model folder", false},
      {"Images\\..\\..\\x.png", "that image path leaves the model folder", false},
      {"Images/x.bmp", "x.bmp is not one of the picture formats Kavor stores", false},
      {"Images/x", "x is not one of the picture formats Kavor stores", false},
      {"Images/x.PNG", "Images/x.PNG", true},
      {" photo.svg ", "photo.svg", true},
      {"a\\b.webp", "a/b.webp", true},
  };
  for (const Case& c : cases) {
    auto got = resolveStoredImage(root.path(), c.path);
    // Must stop the test on a mismatch, because the next line dereferences got or asks for its
    // error according to c.ok.
    ASSERT_EQ(got.has_value(), c.ok) << c.path;
    EXPECT_EQ(c.ok ? *got : got.error().message(), c.ok ? root.join(c.result) : c.result) << c.path;
  }
}

// Only the last path segment counts, with either slash. Each unsuitable character becomes one
// underscore, and underscores at the end of the stem are dropped: "my photo (1)" turns into
// "my_photo__1_" and then "my_photo__1". The two letters replaced in the "Gr__e" row take two
// bytes each in UTF-8 but give one underscore each. A stem with nothing left becomes "image", and
// an empty result means the name is refused.
TEST(ImagePaths, UploadNamesAreSafeAndLowerCased) {
  struct Case {
    std::string uploaded, stored;
  };
  for (const Case& c : std::vector<Case>{{" my photo (1).PNG ", "my_photo__1.png"},
                                         {"???.png", "image.png"},
                                         {".PNG", "image.png"},
                                         {"a\\b\\c.jpg", "c.jpg"},
                                         {"dir/x.JPEG", "x.jpeg"},
                                         {"Größe.gif", "Gr__e.gif"},
                                         {"x.bmp", ""},
                                         {"png", ""}}) {
    EXPECT_EQ(sanitizeImageName(c.uploaded), c.stored) << c.uploaded;
  }
  EXPECT_EQ(pictureFormatList(), ".png, .jpg, .jpeg, .gif, .webp, .svg");
}

// The third argument is the picture's bytes, not a label: a taken name is still offered when the
// file there holds the same bytes, so storing a picture twice needs no second file.
TEST(ImagePaths, FreeNames) {
  TempDir dir;
  EXPECT_EQ(freeImagePath(dir.path(), "p.png", "A").value_or(""), dir.join("p.png"));
  dir.write("p.png", "A");
  EXPECT_EQ(freeImagePath(dir.path(), "p.png", "A").value_or(""), dir.join("p.png")) << "an equal picture";
  EXPECT_EQ(freeImagePath(dir.path(), "p.png", "B").value_or(""), dir.join("p-1.png"));
  dir.write("p-1.png", "B");
  EXPECT_EQ(freeImagePath(dir.path(), "p.png", "C").value_or(""), dir.join("p-2.png"));
  // Fills p-2.png to p-999.png, 998 files. With p.png and p-1.png that makes the thousand names
  // the refusal speaks of.
  for (int n = 2; n < 1000; ++n) dir.write(platform::format("p-%d.png", n), "other");
  auto full = freeImagePath(dir.path(), "p.png", "D");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message(), "there are already a thousand pictures named p.png in this model");
  // A full folder refuses only new bytes. The search passes p.png ("A") and p-1.png ("B") and
  // stops at p-2.png, the first file with equal content.
  EXPECT_EQ(freeImagePath(dir.path(), "p.png", "other").value_or(""), dir.join("p-2.png"));
}

// A project with the demo model, and a form upload of one file.
struct Pictures {
  TempDir dir;
  std::string model;
  std::shared_ptr<Project> project;

  // Copies the fixtures into the temporary folder so that uploads never touch the source tree. The
  // project is rooted one level above demo, which lets other tests put a second model folder
  // inside the same project.
  Pictures() {
    for (const char* name : {"kavor.manifest.json", "vehicle.sysml"}) {
      dir.write(std::string("demo/") + name, test::readFixture(std::string("source_edit/demo/") + name));
    }
    model = dir.join("demo/vehicle.sysml");
    project = std::make_shared<Project>(dir.path());
  }

  // Builds the multipart body by hand. The boundary in the header must match the one in the body,
  // where two dashes precede it and two more close the last part. The filename goes in unescaped,
  // so it must not contain a quote. An empty file argument selects the demo model.
  server::Response upload(const std::string& filename, const std::string& bytes, std::string file = "") const {
    server::Request req;
    req.method = "POST";
    req.query = {{"file", file.empty() ? model : file}};
    req.headers.set("Content-Type", "multipart/form-data; boundary=b0undary");
    req.body = "--b0undary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename +
               "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--b0undary--\r\n";
    server::Response res;
    ModelImage(project)(req, res);
    return res;
  }

  server::Response get(const std::string& path, std::string file = "") const {
    return test::callHandler(ModelImage(project), "GET", {{"file", file.empty() ? model : file}, {"path", path}});
  }
};

std::string field(const server::Response& res, const char* name) {
  auto j = platform::parseJSON(res.body);
  if (!j || !j->contains(name)) return "<none in " + res.body + ">";
  return (*j)[name].get<std::string>();
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  // Drops the file type bits, so a regular file with st_mode 0100644 compares as 0644.
  return st.st_mode & 0777;
}

int temporaryFiles(const std::string& folder) {
  int n = 0;
  // directory_iterator throws on a missing folder, and a refused or failed upload may not have
  // created one.
  if (!fs::exists(folder)) return 0;
  for (const auto& e : fs::directory_iterator(folder)) n += e.path().filename().string().starts_with(".atomicfile-");
  return n;
}

TEST(ModelImage, StoresAndServesPictures) {
  Pictures p;
  // Under 077 a plain create with 0644 would end as 0600, and a folder made with 0755 as 0700. The
  // umask belongs to the whole process, so it is put back before the first ASSERT, which could
  // leave the test early.
  mode_t old = ::umask(077);  // the modes must not depend on the umask
  server::Response first = p.upload("Photo.PNG", "PNG1");
  ::umask(old);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.body, "{\"status\":\"ok\",\"path\":\"Images/Photo.png\"}\n");
  EXPECT_EQ(first.headers.get("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(p.dir.read("demo/Images/Photo.png"), "PNG1");
  EXPECT_EQ(modeOf(p.dir.join("demo/Images/Photo.png")), 0644u);
  EXPECT_EQ(modeOf(p.dir.join("demo/Images")), 0755u);
  // Equal bytes get the existing name back and different bytes take the next free suffix.
  // Photo.PNG and Photo.png compete for one name because the extension is lower-cased before the
  // search.
  EXPECT_EQ(field(p.upload("Photo.PNG", "PNG1"), "path"), "Images/Photo.png");
  EXPECT_EQ(field(p.upload("Photo.PNG", "PNG2"), "path"), "Images/Photo-1.png");
  EXPECT_EQ(field(p.upload("Photo.png", "PNG3"), "path"), "Images/Photo-2.png");
  EXPECT_EQ(temporaryFiles(p.dir.join("demo/Images")), 0);

  server::Response served = p.get("Images/Photo.png");
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, "PNG1");
  EXPECT_EQ(served.headers.get("Content-Type").value_or(""), "image/png");
  EXPECT_EQ(served.headers.get("Cache-Control").value_or(""), "no-cache");
  // An SVG can carry script. The sandbox keeps it from running when the picture is opened as a
  // page of its own, while inline styles and data images still work. The nosniff header below
  // stops a browser from guessing another type.
  EXPECT_EQ(served.headers.get("Content-Security-Policy").value_or(""),
            "sandbox; default-src 'none'; img-src data:; style-src 'unsafe-inline'");
  EXPECT_EQ(served.headers.get("X-Content-Type-Options").value_or(""), "nosniff");

  // Uploads go to Images, but reading covers the model's whole folder, so a picture lying beside
  // the source is served too.
  p.dir.write("demo/diagram.svg", "<svg/>");
  server::Response outsideImages = p.get("diagram.svg");
  EXPECT_EQ(outsideImages.status, 200);
  EXPECT_EQ(outsideImages.headers.get("Content-Type").value_or(""), "image/svg+xml");
}

TEST(ModelImage, Refusals) {
  Pictures p;
  struct Case {
    std::string name;
    server::Response res;
    int status;
    // The message is compared as a prefix, and an empty one is not checked at all.
    std::string code, message;
  };
  std::vector<Case> cases;
  cases.push_back({"climbing out", p.get("../x.png"), 400, "invalid_image", "that image path leaves the model folder"});
  cases.push_back(
      {"absolute", p.get("/etc/x.png"), 400, "invalid_image", "an image path is relative to the model, never absolute"});
  cases.push_back({"missing", p.get("Images/none.png"), 404, "image_not_found",
                   "Images/none.png is not in this model's folder"});
  cases.push_back({"bmp", p.upload("x.bmp", "BM"), 400, "invalid_upload",
                   "x.bmp is not one of the picture formats Kavor stores (.png, .jpg, .jpeg, .gif, .webp, .svg)"});
  cases.push_back({"another scheme", p.get("Images/x.png", "ftp://host/m.sysml"), 400, "invalid_file", ""});
  cases.push_back({"PUT", test::callHandler(ModelImage(p.project), "PUT", {{"file", p.model}}), 405,
                   "method_not_allowed", "<none"});
  // Made by hand because upload() always sends a multipart form.
  server::Request noForm;
  noForm.method = "POST";
  noForm.query = {{"file", p.model}};
  noForm.headers.set("Content-Type", "application/json");
  server::Response noFormRes;
  ModelImage(p.project)(noForm, noFormRes);
  cases.push_back({"not a form", noFormRes, 400, "invalid_upload", ""});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.res.status, c.status) << c.res.body;
    EXPECT_EQ(c.res.headers.get("Content-Type").value_or(""), "application/json");
    EXPECT_EQ(field(c.res, "status"), c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(field(c.res, "message").substr(0, c.message.size()), c.message);
    }
  }
  EXPECT_FALSE(fs::exists(p.dir.join("demo/Images"))) << "a refused store writes nothing";
}

// A picture is served only when it is a regular picture file inside the
// model's folder: a pipe must not hold the worker, a device must not fill
// memory, and a link must not carry another file into the answer.
TEST(ModelImage, ServesOnlyRegularPicturesInsideTheModel) {
  Pictures p;
  p.dir.write("outside/secret.txt", "root:x:0:0");
  p.dir.write("outside/photo.png", "OUTSIDE");
  p.dir.write("demo/notes.txt", "private notes");
  p.dir.write("demo/Images/real.png", "PNG1");
  // Opening a pipe for reading normally blocks until a writer appears. None ever does here, so a
  // handler that simply opened the path would hang the test.
  ASSERT_EQ(::mkfifo(p.dir.join("demo/Images/pipe.png").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", p.dir.join("demo/Images/zero.png").c_str()), 0);
  ASSERT_EQ(::symlink(p.dir.join("outside/secret.txt").c_str(), p.dir.join("demo/Images/out.png").c_str()), 0);
  // A relative link target is resolved from the link's own folder, so this one climbs from
  // demo/Images to the outside folder next to demo.
  ASSERT_EQ(::symlink("../../outside/photo.png", p.dir.join("demo/Images/away.png").c_str()), 0);
  // The target lies inside the model's folder but is not a picture, so the link's own .png name is
  // not enough. The next link shows that links as such are allowed when the target passes both
  // rules.
  ASSERT_EQ(::symlink("../notes.txt", p.dir.join("demo/Images/notes.png").c_str()), 0);
  ASSERT_EQ(::symlink("real.png", p.dir.join("demo/Images/same.png").c_str()), 0);
  struct Case {
    const char* path;
    int status;
    std::string body;  // served bytes, when served
  };
  const Case cases[] = {
      {"Images/real.png", 200, "PNG1"},
      {"Images/same.png", 200, "PNG1"},
      {"Images/pipe.png", 404, ""},
      {"Images/zero.png", 404, ""},
      {"Images/out.png", 404, ""},
      {"Images/away.png", 404, ""},
      {"Images/notes.png", 404, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    server::Response res = p.get(c.path);
    EXPECT_EQ(res.status, c.status) << res.body;
    if (c.status == 200) {
      EXPECT_EQ(res.body, c.body);
      continue;
    }
    // The links and the pipe get the same answer as a missing file. The searches below look for
    // the content of each link target that holds text.
    EXPECT_EQ(field(res, "status"), "image_not_found");
    EXPECT_EQ(res.body.find("root:"), std::string::npos);
    EXPECT_EQ(res.body.find("OUTSIDE"), std::string::npos);
    EXPECT_EQ(res.body.find("private"), std::string::npos);
  }
}

// A model outside the active project gets no pictures written into it, but
// its pictures can still be read.
TEST(ModelImage, WritesOnlyInsideTheProject) {
  Pictures p;
  TempDir elsewhere;
  std::string outside = elsewhere.write("m.sysml", "package M;");
  server::Response res = p.upload("p.png", "PNG", outside);
  EXPECT_EQ(res.status, 403);
  EXPECT_EQ(field(res, "status"), "outside_project");
  // rfind with position 0 is a starts-with test. The rest of the message depends on the temporary
  // folder, so it is left open.
  EXPECT_EQ(field(res, "message").rfind("source is outside the active project — the active project is ", 0), 0u);
  EXPECT_FALSE(fs::exists(elsewhere.join("Images")));

  // The request carries no form, yet the answer is 403 and not invalid_upload: the project is
  // checked before the body.
  server::Response none = [&] {
    server::Request req;
    req.method = "POST";
    req.query = {{"file", p.model}};
    server::Response out;
    ModelImage(nullptr)(req, out);
    return out;
  }();
  EXPECT_EQ(none.status, 403);
  EXPECT_EQ(field(none, "message"), "there is no active project, so no source can be written");

  elsewhere.write("Images/p.png", "OUT");
  EXPECT_EQ(p.get("Images/p.png", outside).body, "OUT");
}

// With no manifest beside it, the source file's own folder serves as the model folder. It lies
// under the project root, so the write is allowed.
TEST(ModelImage, AFileWithoutManifestKeepsPicturesBesideIt) {
  Pictures p;
  std::string loose = p.dir.write("loose/loose.sysml", "package L;");
  EXPECT_EQ(field(p.upload("p.png", "L", loose), "path"), "Images/p.png");
  EXPECT_EQ(p.dir.read("loose/Images/p.png"), "L");
  EXPECT_EQ(p.get("Images/p.png", loose).body, "L");
}

// Pairs of different pictures uploaded at once under one name: each keeps
// its own bytes under its own name, and nothing temporary is left.
TEST(ModelImage, ConcurrentUploadsNeverLoseAPicture) {
  Pictures p;
  // Each pair uses a new name, so both threads start with it free and compete for it: one should
  // get race0.png, the other race0-1.png. The bytes must differ, since equal pictures would
  // rightly share one name.
  for (int pair = 0; pair < 16; ++pair) {
    std::string name = platform::format("race%d.png", pair);
    server::Response a, b;
    std::thread ta([&] { a = p.upload(name, "first picture"); });
    std::thread tb([&] { b = p.upload(name, "second picture"); });
    // Both joins must come before a and b are read, as the threads assign them.
    ta.join();
    tb.join();
    ASSERT_EQ(a.status, 200) << a.body;
    ASSERT_EQ(b.status, 200) << b.body;
    std::string pa = field(a, "path"), pb = field(b, "path");
    EXPECT_NE(pa, pb);
    EXPECT_EQ(p.dir.read("demo/" + pa), "first picture");
    EXPECT_EQ(p.dir.read("demo/" + pb), "second picture");
  }
  EXPECT_EQ(temporaryFiles(p.dir.join("demo/Images")), 0);
}

TEST(ModelImage, AFailedMoveLeavesNothing) {
  Pictures p;
  // Set before the upload so that the failure is already in force when the handler runs.
  test::EnvVar failAt("KAVOR_TEST_FAIL_AT", "image.publish#*");
  server::Response res = p.upload("p.png", "PNG");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(field(res, "status"), "write_failed");
  EXPECT_FALSE(fs::exists(p.dir.join("demo/Images/p.png")));
  // Passes whether or not the Images folder was created, since a missing folder counts as zero.
  EXPECT_EQ(temporaryFiles(p.dir.join("demo/Images")), 0);
}

}  // namespace
}  // namespace kavor::handlers
