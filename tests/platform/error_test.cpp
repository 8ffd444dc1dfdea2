#include "platform/error.h"

#include <gtest/gtest.h>

#include "platform/file.h"

namespace kavor::platform {
namespace {

struct BusyFile {
  std::string path;
};

TEST(Error, SentinelsAreIdentitiesNotTexts) {
  Error a("boom");
  Error b("boom");
  EXPECT_TRUE(is(a, a));
  EXPECT_FALSE(is(a, b));
  Error copy = a;
  EXPECT_TRUE(is(copy, a));
}

TEST(Error, WrappedTwiceStillIsItsCause) {
  Error sentinel("base");
  Error once = wrap("read source file", sentinel);
  Error twice = wrap("load", once);
  EXPECT_EQ(twice.message(), "load: read source file: base");
  EXPECT_TRUE(is(twice, sentinel));
  EXPECT_TRUE(is(twice, once));
  EXPECT_FALSE(is(sentinel, once));
}

TEST(Error, TwoCausesBothCount) {
  Error a("a"), b("b");
  Error both("a: b", {a, b});
  EXPECT_TRUE(is(both, a));
  EXPECT_TRUE(is(both, b));
}

TEST(Error, TypedPayloadFoundThroughCausesAndCountsAsDeclaredSentinel) {
  Error busySentinel("busy");
  Error typed = Error::typed("file busy: m.sysml", BusyFile{"m.sysml"}, {}, {busySentinel});
  Error outer = wrap("save", wrap("write", typed));
  const BusyFile* p = as<BusyFile>(outer);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->path, "m.sysml");
  EXPECT_TRUE(is(outer, busySentinel));
  EXPECT_TRUE(is(outer, typed));
  EXPECT_EQ(as<int>(outer), nullptr);
}

TEST(Error, MissingFileReadsAsOpenNoSuchFile) {
  auto r = readFile("/nonexistent-kavor/x.sysml");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "open /nonexistent-kavor/x.sysml: no such file or directory");
  EXPECT_TRUE(is(r.error(), errNotExist()));
  EXPECT_FALSE(is(r.error(), errPermission()));
  ASSERT_NE(as<PathError>(r.error()), nullptr);
  EXPECT_EQ(as<PathError>(r.error())->op, "open");
}

}  // namespace
}  // namespace kavor::platform
