/*
 * Checks the lexical path functions in their posix and windows flavours, mostly through tables
 * that pair a call's result with the text it must give. Each table row has already run its call by
 * the time check compares it, so a row carries its own label for the failure trace. Functions that
 * can fail pass through text, which folds a failure into the word "error". The closing property
 * test generates all short strings over small alphabets instead, and ties clean, rel and join to
 * each other rather than to written answers.
 */
#include "platform/path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace kavor::platform {
namespace {

// A path function's answer: the text, or "error" when it failed.
std::string text(const Result<std::string>& r) { return r ? *r : std::string("error"); }

// The call field is only a label for the trace. The result in got is computed while the table is
// being built, so every call in a table runs before the first comparison.
struct Case {
  const char* call;
  std::string got;
  std::string want;
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(PosixPath, Clean) {
  using namespace posix;
  // A `..` removes the element before it, is dropped at the root, and is kept where a relative
  // path has nothing left to remove. In abc/def/../../../ghi/jkl/../../../mno the first two cancel
  // def and abc and the third stays; of the next three, two cancel jkl and ghi and one stays,
  // which gives ../../mno. Only a whole element counts, so ..x and ... are ordinary names.
  check({
      {"clean(\"\")", clean(""), "."},
      {"clean(a//b/./c/..)", clean("a//b/./c/.."), "a/b"},
      {"clean(/../a)", clean("/../a"), "/a"},
      {"clean(a/../..)", clean("a/../.."), ".."},
      {"clean(/a/b/)", clean("/a/b/"), "/a/b"},
      {"clean(/)", clean("/"), "/"},
      {"clean(//abc//)", clean("//abc//"), "/abc"},
      {"clean(abc/def/../..)", clean("abc/def/../.."), "."},
      {"clean(/abc/def/../../..)", clean("/abc/def/../../.."), "/"},
      {"clean(abc/def/../../../ghi/jkl/../../../mno)", clean("abc/def/../../../ghi/jkl/../../../mno"), "../../mno"},
      {"clean(abc/../../././../def)", clean("abc/../../././../def"), "../../def"},
      {"clean(../../abc)", clean("../../abc"), "../../abc"},
      {"clean(./)", clean("./"), "."},
      {"clean(a/../b:/../../c)", clean("a/../b:/../../c"), "../c"},
      {"clean(.hidden/..x/...)", clean(".hidden/..x/..."), ".hidden/..x/..."},
  });
}

TEST(PosixPath, JoinAbsAndHost) {
  using namespace posix;
  // Empty elements are skipped before joining, so join("", "a") is a relative "a" and not "/a",
  // and joining nothing but empty parts gives "" where clean would give ".". The joined text is
  // then cleaned: a, b and ../c become a/b/../c and so a/c. The base folder of abs counts only
  // when the path is not already absolute.
  check({
      {"join(a, b)", join("a", "b"), "a/b"},
      {"join(, )", join("", ""), ""},
      {"join(, a)", join("", "a"), "a"},
      {"join(a, )", join("a", ""), "a"},
      {"join(/, a)", join("/", "a"), "/a"},
      {"join(a/, /b/)", join("a/", "/b/"), "a/b"},
      {"join({a, , b, ../c})", join({"a", "", "b", "../c"}), "a/c"},
      {"abs(x/../a.sysml, /w)", abs("x/../a.sysml", "/w"), "/w/a.sysml"},
      {"abs(, /w)", abs("", "/w"), "/w"},
      {"abs(/a/./b, /w)", abs("/a/./b", "/w"), "/a/b"},
      {"abs(../.., /w)", abs("../..", "/w"), "/"},
      {"volumeName(/a)", volumeName("/a"), ""},
  });
  EXPECT_TRUE(isAbs("/a"));
  EXPECT_FALSE(isAbs("a/b"));
  EXPECT_FALSE(isAbs(""));

  // The working folder differs from run to run, so the expected path is built from hostCwd instead
  // of being written out.
  auto cwd = hostCwd();
  ASSERT_TRUE(cwd.has_value());
  auto a = hostAbs("x/../y");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a, join(*cwd, "y"));
}

TEST(PosixPath, Rel) {
  using namespace posix;
  // Both paths count in their cleaned form, so a base of a/b/../c is a/c and the way to a/b is
  // ../b. The common part is measured in whole elements: ab/cd and ab/cde share only ab, although
  // their text agrees for longer. A rooted and a relative path have no common start, so mixing
  // them fails either way round.
  check({
      {"rel(/a/b, /a/b/c/d)", text(rel("/a/b", "/a/b/c/d")), "c/d"},
      {"rel(/a/b/c, /a/x)", text(rel("/a/b/c", "/a/x")), "../../x"},
      {"rel(/a, b)", text(rel("/a", "b")), "error"},
      {"rel(a, /a)", text(rel("a", "/a")), "error"},
      {"rel(/a/b, /a/b/.)", text(rel("/a/b", "/a/b/.")), "."},
      {"rel(ab/cd, ab/cde)", text(rel("ab/cd", "ab/cde")), "../cde"},
      {"rel(a/b/../c, a/b)", text(rel("a/b/../c", "a/b")), "../b"},
      {"rel(a/b/c/d/, a/b/)", text(rel("a/b/c/d/", "a/b/")), "../.."},
      {"rel(., a/b)", text(rel(".", "a/b")), "a/b"},
      {"rel(., ..)", text(rel(".", "..")), ".."},
      // Where base climbs out with `..`, no lexical answer exists.
      {"rel(.., .)", text(rel("..", ".")), "error"},
      {"rel(../.., ..)", text(rel("../..", "..")), "error"},
      {"rel(/A, /a)", text(rel("/A", "/a")), "../a"},
  });
  // The message names the target first and the base second, the reverse of the argument order.
  auto r = rel("/a", "b");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "can't make b relative to /a");
}

TEST(PosixPath, BaseDirExt) {
  using namespace posix;
  // A trailing slash is treated differently by the two halves: base ignores it and gives b for
  // a/b//, while dir cuts after the last slash and gives a/b for a/b/. A backslash is an ordinary
  // character here. A dot in a parent folder is no extension, and a name that starts with its only
  // dot is all extension.
  check({
      {"base(/a/b.sysml)", base("/a/b.sysml"), "b.sysml"},
      {"base(/)", base("/"), "/"},
      {"base(\"\")", base(""), "."},
      {"base(a/b//)", base("a/b//"), "b"},
      {"base(a\\b)", base("a\\b"), "a\\b"},
      {"ext(a.tar.gz)", ext("a.tar.gz"), ".gz"},
      {"ext(a/b.c/d)", ext("a/b.c/d"), ""},
      {"ext(.sysml)", ext(".sysml"), ".sysml"},
      {"dir(/a/b.sysml)", dir("/a/b.sysml"), "/a"},
      {"dir(b.sysml)", dir("b.sysml"), "."},
      {"dir(/)", dir("/"), "/"},
      {"dir(a/b/)", dir("a/b/"), "a/b"},
  });
}

TEST(WindowsPath, Clean) {
  using namespace windows;
  // The volume is set aside first and `..` can't climb into it. Whether a separator follows the
  // volume matters: c:\..\abc is rooted and drops the `..`, while c:abc\..\..\.\.\..\def is
  // relative to the drive's current folder, so one `..` cancels abc and the other two stay. For
  // the same reason a bare c: becomes c:. and not c:\.
  check({
      {R"(clean(C:\a\..\b))", clean(R"(C:\a\..\b)"), R"(C:\b)"},
      {R"(clean(C:/a/./b))", clean("C:/a/./b"), R"(C:\a\b)"},
      {R"(clean(\\server\share\a\..))", clean(R"(\\server\share\a\..)"), R"(\\server\share\)"},
      {R"(clean(c:))", clean("c:"), "c:."},
      {R"(clean(c:abc\..\..\.\.\..\def))", clean(R"(c:abc\..\..\.\.\..\def)"), R"(c:..\..\def)"},
      {R"(clean(c:\..\abc))", clean(R"(c:\..\abc)"), R"(c:\abc)"},
      {R"(clean(c:\b:\..\..\..\d))", clean(R"(c:\b:\..\..\..\d)"), R"(c:\d)"},
      {R"(clean(/))", clean("/"), R"(\)"},
      {R"(clean(//host/share/foo/../baz))", clean("//host/share/foo/../baz"), R"(\\host\share\baz)"},
      {R"(clean(\\host\share\foo\..\..\..\bar))", clean(R"(\\host\share\foo\..\..\..\bar)"), R"(\\host\share\bar)"},
      {R"(clean(\\a\b))", clean(R"(\\a\b)"), R"(\\a\b)"},
      {R"(clean(\\.\C:\a\..\..\bar))", clean(R"(\\.\C:\a\..\..\bar)"), R"(\\.\C:\bar)"},
      {R"(clean(\\?\C:\))", clean(R"(\\?\C:\)"), R"(\\?\C:\)"},
      // A relative path must not turn into a drive or a device path.
      {R"(clean(a/../c:))", clean("a/../c:"), R"(.\c:)"},
      {R"(clean(a/../c:/a))", clean("a/../c:/a"), R"(.\c:\a)"},
      {R"(clean(a/../../c:))", clean("a/../../c:"), R"(..\c:)"},
      {R"(clean(foo:bar))", clean("foo:bar"), "foo:bar"},
      {R"(clean(\a\..\??\c:\x))", clean(R"(\a\..\??\c:\x)"), R"(\.\??\c:\x)"},
      // A separator is no drive letter: `\:` is rooted, not a volume, so
      // cleaning it again changes nothing.
      {R"(clean(/./:))", clean("/./:"), R"(\:)"},
      {R"(clean(\:))", clean(R"(\:)"), R"(\:)"},
      {R"(volumeName(\:a))", volumeName(R"(\:a)"), ""},
  });
}

TEST(WindowsPath, VolumeAndIsAbs) {
  using namespace windows;
  check({
      {R"(volumeName(\\server\share\a))", volumeName(R"(\\server\share\a)"), R"(\\server\share)"},
      {R"(volumeName(//server/share/a))", volumeName("//server/share/a"), R"(\\server\share)"},
      {R"(volumeName(C:\a))", volumeName(R"(C:\a)"), "C:"},
      {R"(volumeName(\a))", volumeName(R"(\a)"), ""},
      {R"(volumeName(a))", volumeName("a"), ""},
      {R"(volumeName(\\?\C:\a))", volumeName(R"(\\?\C:\a)"), R"(\\?\C:)"},
      {R"(volumeName(\\.\UNC\h\s\a))", volumeName(R"(\\.\UNC\h\s\a)"), R"(\\.\UNC\h\s)"},
  });
  struct AbsCase {
    const char* path;
    bool abs;
  };
  // A drive letter alone or a leading separator alone is not enough: C:a still depends on the
  // current folder of that drive, and \a on the current drive. A host and share count as absolute
  // even with nothing after them.
  const AbsCase cases[] = {
      {R"(C:\a)", true},       {R"(\a)", false},      {"C:a", false},         {"c:", false},
      {"c:/a/b", true},        {"/", false},          {R"(\\host\share)", true}, {"//host/share/foo", true},
      {R"(\\?\a\b)", true},    {"a", false},          {"", false},
  };
  for (const AbsCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(isAbs(c.path), c.abs);
  }
}

TEST(WindowsPath, JoinAndAbs) {
  using namespace windows;
  check({
      {R"(join(C:, f))", join("C:", "f"), "C:f"},
      {R"(join(C:, \f))", join("C:", R"(\f)"), R"(C:\f)"},
      {R"(join(C:\, f))", join(R"(C:\)", "f"), R"(C:\f)"},
      {R"(join(ab:, f))", join("ab:", "f"), R"(ab:\f)"},
      {R"(join(:, ..))", join(":", ".."), "."},
      {R"(join(\, \a))", join(R"(\)", R"(\a)"), R"(\a)"},
      {R"(join(a/b, c))", join("a/b", "c"), R"(a\b\c)"},
      {R"(join(, ))", join("", ""), ""},
      {R"(join({\\, host, share}))", join({R"(\\)", "host", "share"}), R"(\\host\share)"},
      {R"(abs(a, C:\w))", abs("a", R"(C:\w)"), R"(C:\w\a)"},
      {R"(abs(\a, C:\w))", abs(R"(\a)", R"(C:\w)"), R"(C:\a)"},
      {R"(abs(C:\x\..\y, D:\w))", abs(R"(C:\x\..\y)", R"(D:\w)"), R"(C:\y)"},
      {R"(abs(c:a, C:\w))", abs("c:a", R"(C:\w)"), R"(C:\w\a)"},
      {R"(abs(D:a, C:\w))", abs("D:a", R"(C:\w)"), R"(D:\a)"},
      {R"(abs(\a, \\h\s\w))", abs(R"(\a)", R"(\\h\s\w)"), R"(\\h\s\a)"},
      {R"(abs(, C:\w))", abs("", R"(C:\w)"), R"(C:\w)"},
  });
}

TEST(WindowsPath, Rel) {
  using namespace windows;
  // Elements and volumes are compared without regard to case, beyond ASCII too: the last row
  // spells Ä and ä as UTF-8 bytes. Paths on different volumes, or with a volume on one side only,
  // can't be reached from each other and fail.
  check({
      {R"(rel(C:\a, c:\A\b))", text(rel(R"(C:\a)", R"(c:\A\b)")), "b"},
      {R"(rel(C:\a, D:\b))", text(rel(R"(C:\a)", R"(D:\b)")), "error"},
      {R"(rel(C:, D:))", text(rel("C:", "D:")), "error"},
      {R"(rel(C:a\b\c, C:a/b/d))", text(rel(R"(C:a\b\c)", "C:a/b/d")), R"(..\d)"},
      {R"(rel(C:\Projects, c:\projects))", text(rel(R"(C:\Projects)", R"(c:\projects)")), "."},
      {R"(rel(C:\Projects\a\.., c:\projects))", text(rel(R"(C:\Projects\a\..)", R"(c:\projects)")), "."},
      {R"(rel(\\host\share, \\host\share\file.txt))", text(rel(R"(\\host\share)", R"(\\host\share\file.txt)")), "file.txt"},
      {R"(rel(\\host\share, \\host\share\))", text(rel(R"(\\host\share)", R"(\\host\share\)")), "."},
      {R"(rel(\a, C:\a))", text(rel(R"(\a)", R"(C:\a)")), "error"},
      {R"(rel(C:\a\b\c, C:\a\x))", text(rel(R"(C:\a\b\c)", R"(C:\a\x)")), R"(..\..\x)"},
      // An element with a colon never comes out where it would read as a
      // drive, and the `.\` that protects it is not an element.
      {R"(rel(b, b\c:d))", text(rel("b", R"(b\c:d)")), R"(.\c:d)"},
      {R"(rel(., .\a:))", text(rel(".", R"(.\a:)")), R"(.\a:)"},
      {R"(rel(.\:, a))", text(rel(R"(.\:)", "a")), R"(..\a)"},
      {"rel(C:\\Ärger, c:\\ärger\\b)", text(rel("C:\\\xc3\x84rger", "c:\\\xc3\xa4rger\\b")), "b"},
  });
}

TEST(WindowsPath, BaseExtDirAndSlashes) {
  using namespace windows;
  check({
      {R"(base(C:\a\b.sysml))", base(R"(C:\a\b.sysml)"), "b.sysml"},
      {R"(base(C:/a/b/))", base("C:/a/b/"), "b"},
      {R"(base(C:\))", base(R"(C:\)"), R"(\)"},
      {R"(base(C:))", base("C:"), R"(\)"},
      {R"(ext(a\b.c\d))", ext(R"(a\b.c\d)"), ""},
      {R"(ext(a\b.C))", ext(R"(a\b.C)"), ".C"},
      {R"(dir(C:\a\b))", dir(R"(C:\a\b)"), R"(C:\a)"},
      {R"(dir(C:\a))", dir(R"(C:\a)"), R"(C:\)"},
      {R"(dir(\\h\s\a))", dir(R"(\\h\s\a)"), R"(\\h\s\)"},
      {R"(dir(\\h\s))", dir(R"(\\h\s)"), R"(\\h\s)"},
      {R"(toSlash(C:\a\b))", toSlash(R"(C:\a\b)"), "C:/a/b"},
      {R"(fromSlash(C:/a/b))", fromSlash("C:/a/b"), R"(C:\a\b)"},
  });
}

}  // namespace
}  // namespace kavor::platform

namespace kavor::platform {
namespace {

// Every string of up to `maxLen` characters from `alphabet`.
std::vector<std::string> allStrings(std::string_view alphabet, size_t maxLen) {
  // Grows the list one length at a time. The range from start to end holds the strings of length
  // len - 1, beginning with the empty one, and each is extended by each letter. Three letters up
  // to length 4 give 1 + 3 + 9 + 27 + 81 = 121 strings.
  std::vector<std::string> out{""};
  for (size_t start = 0, len = 1; len <= maxLen; ++len) {
    // The end is fixed before the loop because push_back grows out while it is being read. Walking
    // by index matters too, as a reallocation would invalidate iterators.
    const size_t end = out.size();
    for (size_t i = start; i < end; ++i) {
      for (char c : alphabet) out.push_back(out[i] + c);
    }
    start = end;
  }
  return out;
}

// Cleaning is idempotent, and rel's answer joined back onto its base leads
// to the target, over every short path the separators, dots and a drive
// colon can form.
TEST(PathProperties, CleanIsIdempotentAndRelJoinsBack) {
  for (const std::string& p : allStrings("a./", 6)) {
    SCOPED_TRACE("posix " + p);
    const std::string c = posix::clean(p);
    ASSERT_EQ(posix::clean(c), c);
  }
  for (const std::string& p : allStrings("a./\\:", 5)) {
    SCOPED_TRACE("windows " + p);
    const std::string c = windows::clean(p);
    ASSERT_EQ(windows::clean(c), c);
  }
  const auto posixPaths = allStrings("a/.", 4);
  for (const std::string& b : posixPaths) {
    for (const std::string& t : posixPaths) {
      auto r = posix::rel(b, t);
      // Pairs without an answer are skipped, so this loop says nothing about which pairs must
      // fail; the Rel tables pin that down.
      if (!r) continue;
      SCOPED_TRACE("posix rel(" + b + ", " + t + ") = " + *r);
      // The target is cleaned first because join cleans its result: a target of a/. comes back as
      // a.
      ASSERT_EQ(posix::join(b, *r), posix::clean(t));
    }
  }
  // Paths starting with two separators are UNC volumes, which these short
  // strings can only form incompletely (`\\`); joining onto those is not
  // defined, so they stay out.
  std::vector<std::string> winPaths;
  // Five letters up to length 4 give 781 strings, and 31 of them start with two backslashes. The
  // remaining 750 make over half a million pairs, which is why the length limit is lower than for
  // cleaning alone.
  for (const std::string& p : allStrings("aC:\\.", 4)) {
    if (!p.starts_with("\\\\")) winPaths.push_back(p);
  }
  for (const std::string& b : winPaths) {
    for (const std::string& t : winPaths) {
      auto r = windows::rel(b, t);
      if (!r) continue;
      SCOPED_TRACE("windows rel(" + b + ", " + t + ") = " + *r);
      // Cleaning puts `.\` before a first element holding a colon once it
      // has changed the path (so that it cannot become a drive); with or
      // without it, the path is the same.
      auto unprotect = [](std::string x) { return x.starts_with(".\\") ? x.substr(2) : x; };
      // The prefix is stripped from both sides, so .\C: and C: count as the same path whichever
      // side carries it.
      const std::string back = unprotect(windows::join(b, *r));
      const std::string want = unprotect(windows::clean(t));
      // The sizes must be compared first, because this form of std::equal reads as many characters
      // from want as back holds. The alphabet is ASCII, so a plain char is a valid argument for
      // std::tolower.
      ASSERT_TRUE(back.size() == want.size() &&
                  std::equal(back.begin(), back.end(), want.begin(),
                             [](char x, char y) { return std::tolower(x) == std::tolower(y); }))
          << back << " vs " << want;
    }
  }
}

}  // namespace
}  // namespace kavor::platform
