// A connector drawn between nested ports is written in the nearest
// declaration that holds both ends, as feature chains from it, whatever
// the view and subject it was drawn on; one no declaration can hold is
// refused with the reason. Each written model is checked by the project's
// own language server.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "server/handlers/modeler_command_fixture.h"
#include "server/handlers/modeler_commands_resolve.h"

namespace kavor::handlers {
namespace {

// Home reaches two cmd ports by different depths: controller has one directly, while the other
// lies behind sub and inner and is found only through their types. Shed must stay after Home,
// because the tests use the two headings as the bounds of Home's body. Yard supplies an end that
// shares no package with House.
constexpr const char* kHouse = R"(package House {
    port def Cmd;
    part def Inner { port cmd : Cmd; }
    part def Sub { part inner : Inner; }
    part def Controller { port cmd : Cmd; }
    part def Home {
        part sub : Sub;
        part controller : Controller;
    }
    part def Shed { port cmd : Cmd; }
}
package Yard {
    part gate : House::Controller;
}
)";

// The port end "owner.port" of an existing usage.
std::string portEnd(const std::string& owner, const std::string& port) {
  // Colons in the owner are encoded so that the only plain "::" left in the feature id are its
  // separators: House::Shed becomes House%3A%3AShed. The element id keeps the plain form.
  std::string encoded;
  for (char c : owner) encoded += c == ':' ? std::string("%3A") : std::string(1, c);
  return R"({"elementId":")" + owner + R"(","featureId":"modeler-port::)" + encoded + "::" + port + R"("})";
}

// Each test gets its own small project on disk, since the resolver works on a model file and not
// on a draft alone.
struct Connectors : modeler_test::ModelerCommandFixture {
  // The path is also the model key in the drafts, so it must stay the same file that SetUp writes.
  std::string house = tmp.join("house/House.sysml");

  void SetUp() override {
    ModelerCommandFixture::SetUp();
    // A skip in the base SetUp only leaves that function, so it has to be tested again here before
    // anything is written.
    if (IsSkipped()) return;
    tmp.write("house/kavor.manifest.json", R"({"modelName":"H","version":"1","rootFile":"House.sysml"})");
    tmp.write("house/House.sysml", kHouse);
  }

  std::string drawn(const std::string& subject, const std::string& view, const std::string& source,
                    const std::string& target) const {
    return R"({"scope":{"modelKey":")" + house + R"(","subjectFqn":")" + subject + R"(","standardView":")" + view +
           R"("},"relations":[{"id":"c1","capabilityId":"connection","semanticKind":"connection","source":)" + source +
           R"(,"target":)" + target + R"(,"properties":{"name":"x1"}}]})";
  }

  // What the project's language server reports on `text`, without the
  // library: "" for a clean model.
  std::string check(const std::string& text) {
    // The text goes into a separate folder, so checking a result does not overwrite the model that
    // later rounds of the loop read.
    const std::string path = tmp.write("checked/House.sysml", text);
    // Error output is merged into the pipe because the callers compare the complete output with an
    // empty string; a complaint on stderr would otherwise go unseen.
    const std::string command = std::string(KAVOR_SYSML_LS_BINARY) + " check --no-library '" + path + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string out;
    std::array<char, 4096> buffer{};
    while (pipe && std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) out += buffer.data();
    return out;
  }
};

TEST_F(Connectors, WrittenInTheNearestOwnerOfBothEndsOnEveryView) {
  const std::string source = portEnd("House::Home::sub::inner", "cmd");
  const std::string target = portEnd("House::Home::controller", "cmd");
  // Both chains start below Home, the nearest owner of both ends, so Home itself does not appear
  // in them.
  const std::string line = "connection x1 connect sub.inner.cmd to controller.cmd;";
  // Two subjects and five views, one of them empty, give ten drafts that must all produce the same
  // line in the same place.
  for (const char* subject : {"House::Home", "House"}) {
    for (const char* view : {"general", "interconnection", "state", "action", ""}) {
      SCOPED_TRACE(std::string(subject) + " on the view \"" + view + "\"");
      auto r = resolveModelerCommand(platform::background(), *analyzer, project.get(),
                                     request(drawn(subject, view, source, target)));
      ASSERT_TRUE(r) << r.error().httpStatus << " " << r.error().message;
      // The result of build is the whole new file text, made from the current text of the model,
      // so positions in it can be compared directly.
      auto built = r->build(read(house));
      ASSERT_TRUE(built) << built.error().message();
      const std::size_t home = built->find("part def Home");
      const std::size_t shed = built->find("part def Shed");
      const std::size_t at = built->find(line);
      ASSERT_NE(at, std::string::npos) << *built;
      EXPECT_TRUE(home < at && at < shed) << "written inside Home:\n" << *built;
      EXPECT_EQ(check(*built), "") << *built;
    }
  }
}

TEST_F(Connectors, OneNoDeclarationCanHoldIsRefusedWithTheReason) {
  struct Row {
    std::string name;
    std::string source, target;
    std::string reason;
  };
  // The first pair does share the owner House, but a chain from there would have to begin at Shed,
  // a definition and not a feature. The second pair has no common owner at all, so the reason is a
  // different one.
  const std::vector<Row> rows = {
      {"ends under a definition each, in one package", portEnd("House::Shed", "cmd"),
       portEnd("House::Home::controller", "cmd"),
       "the nearest declaration holding both ends is House, and from it the end starts at Shed, which is a "
       "definition"},
      {"ends in two packages", portEnd("Yard::gate", "cmd"), portEnd("House::Home::controller", "cmd"),
       "no declaration of this model holds both"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const char* subject : {"House", "House::Home"}) {
      auto r = resolveModelerCommand(platform::background(), *analyzer, project.get(),
                                     request(drawn(subject, "general", row.source, row.target)));
      // The refusal comes from resolving, before there is anything to build, and it must not
      // depend on which of the two subjects the line was drawn on.
      ASSERT_FALSE(r) << subject;
      EXPECT_EQ(r.error().httpStatus, 400);
      EXPECT_NE(r.error().message.find(row.reason), std::string::npos) << r.error().message;
      EXPECT_NE(r.error().message.find("Nothing was written."), std::string::npos) << r.error().message;
    }
  }
}

}  // namespace
}  // namespace kavor::handlers
