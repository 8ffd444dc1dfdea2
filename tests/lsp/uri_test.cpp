/*
 * Checks how a file path becomes a file URI: it is made absolute against a working folder,
 * cleaned, and percent-encoded. Most tests pass the path flavour and the working folder in as
 * arguments, so Windows and POSIX rules are both exercised on one host. The last test goes through
 * the entry point that uses the real process folder and compares it with a URI built by hand.
 */
#include "lsp/uri.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/path.h"

namespace kavor::lsp {
namespace {

using ::testing::StartsWith;

// Captures the path by value, so the callback stays valid after the argument is gone.
WorkingFolder folder(std::string path) {
  return [path]() -> platform::Result<std::string> { return path; };
}

TEST(FileURI, Table) {
  struct Case {
    std::string name;
    PathFlavour flavour;
    std::string cwd;
    std::string path;
    std::string want;
  };
  // Each row resolves path against cwd. For example "a#1?.sysml" in "/w" becomes "/w/a#1?.sysml",
  // then # turns into %23 and ? into %3F. A backslash separates folders in the Windows flavour but
  // is an ordinary byte, %5C, in the POSIX one. A UNC path keeps its two leading slashes, hence
  // four after "file:".
  const std::vector<Case> cases = {
      {"drive path", PathFlavour::windows, "C:\\w", "C:\\Models\\My Model\\a.sysml",
       "file:///C:/Models/My%20Model/a.sysml"},
      {"UNC path", PathFlavour::windows, "C:\\w", "\\\\server\\share\\a.sysml", "file:////server/share/a.sysml"},
      {"relative windows path", PathFlavour::windows, "D:\\models", "sub\\..\\a.sysml", "file:///D:/models/a.sysml"},
      {"rooted windows path takes the folder's drive", PathFlavour::windows, "E:\\w", "\\x\\a.sysml",
       "file:///E:/x/a.sysml"},
      {"absolute posix path", PathFlavour::posix, "/w", "/home/u/model.sysml", "file:///home/u/model.sysml"},
      {"number sign and question mark", PathFlavour::posix, "/w", "a#1?.sysml", "file:///w/a%231%3F.sysml"},
      {"non-ASCII bytes one by one", PathFlavour::posix, "/w", "\xC3\xA9.sysml", "file:///w/%C3%A9.sysml"},
      {"dot-dot against the working folder", PathFlavour::posix, "/w/sub", "../x/./a.sysml", "file:///w/x/a.sysml"},
      {"empty path is the working folder", PathFlavour::posix, "/w/m", "", "file:///w/m"},
      {"backslash is a file-name byte", PathFlavour::posix, "/w", "a\\b.sysml", "file:///w/a%5Cb.sysml"},
      {"space and per cent", PathFlavour::posix, "/w", "my 100%.sysml", "file:///w/my%20100%25.sysml"},
      {"kept punctuation", PathFlavour::posix, "/", "/a-b.c_d~e$f&g+h,i:j;k=l@m", "file:///a-b.c_d~e$f&g+h,i:j;k=l@m"},
      {"encoded punctuation", PathFlavour::posix, "/", "/[a]{b}!'()*", "file:///%5Ba%5D%7Bb%7D%21%27%28%29%2A"},
      {"cleaned", PathFlavour::posix, "/", "//a//b/./c/", "file:///a/b/c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Result<std::string> uri = fileURIFor(c.path, c.flavour, folder(c.cwd));
    ASSERT_TRUE(uri) << uri.error().message();
    EXPECT_EQ(*uri, c.want);
  }
}

TEST(FileURI, FailingWorkingFolderIsReportedWithThePath) {
  const platform::Error cause("no working folder here");
  WorkingFolder failing = [&]() -> platform::Result<std::string> { return platform::fail(cause); };
  platform::Result<std::string> uri = fileURIFor("x.sysml", PathFlavour::posix, failing);
  ASSERT_FALSE(uri);
  EXPECT_EQ(uri.error().message(), "resolve path \"x.sysml\": no working folder here");
  // The message is wrapped with the path, yet the original error must still be found inside it.
  EXPECT_TRUE(platform::is(uri.error(), cause));
  // An absolute path needs no working folder.
  EXPECT_TRUE(fileURIFor("/a.sysml", PathFlavour::posix, failing));
  EXPECT_TRUE(fileURIFor("C:\\a.sysml", PathFlavour::windows, failing));
  // An empty path stands for the working folder itself, so it fails when the folder cannot be had.
  EXPECT_FALSE(fileURIFor("", PathFlavour::posix, failing));
}

TEST(FileURI, UsesTheProcessWorkingFolder) {
  platform::Result<std::string> cwd = platform::hostCwd();
  ASSERT_TRUE(cwd);
  platform::Result<std::string> uri = fileURI("a.sysml");
  ASSERT_TRUE(uri);
  EXPECT_EQ(*uri, "file://" + percentEncodePath(platform::posix::join(*cwd, "a.sysml")));
  // The same path always gives the same URI.
  EXPECT_EQ(*fileURI("./x/../a.sysml"), *uri);
}

}  // namespace
}  // namespace kavor::lsp
