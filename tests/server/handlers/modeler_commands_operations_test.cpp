// Modeller operations on declarations that already exist (delete, rename,
// dissolve, move into another owner, retarget a relation), planned and
// applied through the endpoints and checked by the project's own language
// server, on a model of three files: Parts declares Motor, which User's
// Car specialises.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "server/handlers/modeler_real_server.h"

#ifdef KAVOR_SYSML_LS_SERVER

namespace kavor::handlers {
namespace {

constexpr const char* kParts = "package Parts {\n  part def Motor;\n}\n";
constexpr const char* kUser = "package User {\n  part def Car :> Parts::Motor;\n}\n";

// Each test starts from a fresh copy of the demo model, and the table rows call reset again so
// that none sees what an earlier one applied. The static helpers build request documents as text;
// planning, applying and reading come from the base fixture.
struct Operations : modeler_test::RealServer {
  // Member initialisers run once the base class has been constructed, so `root` must have its
  // value by then and not only after SetUp.
  std::string parts = root + "/parts.sysml";
  std::string user = root + "/user.sysml";

  void SetUp() override {
    RealServer::SetUp();
    // A skip in the base SetUp returns only from that function. Without this check the model would
    // be set up for a test that is not going to run.
    if (IsSkipped()) return;
    reset({});
  }
  // The model as the fixture gives it, with `files` (relative path ->
  // bytes) written over it.
  void reset(const std::map<std::string, std::string>& files) {
    // The old folder has to go first: a plain recursive copy reports an error for files that are
    // already there, and files left by an earlier row, such as more.sysml or kavor.identity.json,
    // would otherwise stay in the model.
    std::filesystem::remove_all(root);
    std::filesystem::copy(test::fixturePath("source_edit/demo"), root, std::filesystem::copy_options::recursive);
    tmp.write("demo/parts.sysml", kParts);
    tmp.write("demo/user.sysml", kUser);
    // Written last, so that a row can replace vehicle.sysml from the fixture or either of the two
    // files above as well as add new ones.
    for (const auto& [path, bytes] : files) tmp.write("demo/" + path, bytes);
  }
  // Every file of the model folder and its digest.
  std::map<std::string, std::string> digests() const {
    // Keys are full paths, so comparing two of these maps notices an added or removed file as well
    // as changed bytes.
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (entry.is_regular_file()) out[entry.path().string()] = sourceDigest(read(entry.path().string()));
    }
    return out;
  }
  // One operation on the declaration `fqn` of `file`; `fields` are further
  // keys of the operation, `specialization` goes into its source target.
  static std::string operation(const std::string& type, const std::string& file, const std::string& fqn,
                               const std::string& fields = "", const std::string& specialization = "") {
    // The name is what follows the last colon: in Demo::Vehicle::engine that colon is at index 14,
    // so the text from 15 on is engine. A name without a colon, such as Demo, is used whole.
    const std::string name = fqn.substr(fqn.rfind(':') == std::string::npos ? 0 : fqn.rfind(':') + 1);
    // `fields` is raw JSON without a trailing comma, since the comma is added here. Nothing is
    // escaped, so a quote or backslash in an argument would end up in the JSON as it stands. The
    // source target stays open at the end of this statement to let the specialization join it.
    std::string out = R"({"type":")" + type + R"(",)" + (fields.empty() ? "" : fields + ",") +
                      R"("sourceTarget":{"file":")" + file + R"(","fqn":")" + fqn + R"(","name":")" + name + R"(")";
    if (!specialization.empty()) out += R"(,"specialization":")" + specialization + R"(")";
    // The first brace closes the source target and the second the operation.
    return out + "}}";
  }
  // The operations in the scope of `modelKey` with subject `subject`.
  static std::string operations(const std::string& modelKey, const std::string& subject,
                                const std::vector<std::string>& ops) {
    std::string list;
    // The comma goes in front of each operation but the first, so a single operation gives a list
    // without a stray comma.
    for (const std::string& op : ops) list += (list.empty() ? "" : ",") + op;
    return R"({"scope":{"modelKey":")" + modelKey + R"(","subjectFqn":")" + subject +
           R"(","standardView":"general"},"operations":[)" + list + "]}";
  }
  // The scope sets the model key and subject only. Operations inside it may address other files,
  // as the request does that deletes Motor in parts.sysml and Car in user.sysml.
  std::string inParts(const std::vector<std::string>& ops) const { return operations(parts, "Parts", ops); }
  std::string inVehicle(const std::vector<std::string>& ops) const { return operations(vehicle, "Demo", ops); }
};

// Each row runs the full cycle on a fresh model: plan, check that nothing was written, apply with
// the values the plan returned, then compare the files. The apply sends the same document again,
// so the bytes on disk show whether both endpoints read it alike.
TEST_F(Operations, PlannedOperationsApplyAsPlanned) {
  struct Row {
    const char* name;
    std::map<std::string, std::string> setup;  // files written over the fixture
    std::string documentJSON;
    // Only the files named here are compared. A row that wants to show that another file stays as
    // it was has to list it, as the supertype row does with parts.sysml.
    std::map<std::string, std::string> after;  // base name -> whole bytes afterwards
    bool warns = false;                        // the candidate has a warning
    std::string identity;                      // in kavor.identity.json afterwards; "" for no file
  };
  // The only operation kept outside the table. Its request names parts.sysml alone, yet the row
  // expects Car in user.sysml to follow to Parts::Drive.
  const std::string rename = operation("update", parts, "Parts::Motor", R"("properties":{"name":"Drive"})");
  // References are judged against the result of the whole request: deleting Motor alone is refused
  // in the next test, but passes here because Car goes too. With a specialization, a delete takes
  // only that supertype and Car stays. Moving Engine into Vehicle is allowed although engine names
  // it, since the short name still resolves inside the same body. Moved text gets the indentation
  // of its new depth, and the retargeted dependency keeps the comment that follows it on its line.
  const std::vector<Row> rows = {
      {"two deletes, the second removing the only reference to the first",
       {},
       inParts({operation("delete", parts, "Parts::Motor"), operation("delete", user, "User::Car")}),
       {{"parts.sysml", "package Parts {\n}\n"}, {"user.sysml", "package User {\n}\n"}},
       false,
       ""},
      {"a rename rewrites the reference in another file and plans the identity files",
       {},
       inParts({rename}),
       {{"parts.sysml", "package Parts {\n  part def Drive;\n}\n"},
        {"user.sysml", "package User {\n  part def Car :> Parts::Drive;\n}\n"}},
       false,
       R"("Parts::Drive")"},
      {"a delete of one supertype keeps the declaration",
       {},
       operations(user, "User", {operation("delete", user, "User::Car", "", "Parts::Motor")}),
       {{"user.sysml", "package User {\n  part def Car;\n}\n"}, {"parts.sysml", kParts}},
       false,
       ""},
      {"a delete whose only reference the same request deletes",
       {},
       inVehicle({operation("delete", vehicle, "Demo::Engine"), operation("delete", vehicle, "Demo::Vehicle::engine")}),
       {{"vehicle.sysml", "package Demo {\n  part def Vehicle {\n  }\n}\n"}},
       false,
       ""},
      {"a dissolve keeps the contents one level out, and their identities follow them",
       {},
       inVehicle({operation("dissolve", vehicle, "Demo::Vehicle")}),
       {{"vehicle.sysml", "package Demo {\n  part engine : Engine;\n  part def Engine;\n}\n"}},
       false,
       R"("Demo::engine")"},
      {"a move into another body",
       {},
       inVehicle({operation("reparent", vehicle, "Demo::Engine", R"("ownerId":"Demo::Vehicle")")}),
       {{"vehicle.sysml",
         "package Demo {\n  part def Vehicle {\n    part engine : Engine;\n    part def Engine;\n  }\n}\n"}},
       false,
       R"("Demo::Vehicle::Engine")"},
      {"a move and a rename in one request plan both but no identity files",
       {},
       inVehicle({operation("reparent", vehicle, "Demo::Engine", R"("ownerId":"Demo::Vehicle")"),
                  operation("update", vehicle, "Demo::Vehicle::engine", R"("properties":{"name":"motor"})")}),
       {{"vehicle.sysml",
         "package Demo {\n  part def Vehicle {\n    part motor : Engine;\n    part def Engine;\n  }\n}\n"}},
       false,
       ""},
      {"a retargeted relation takes exactly the old declaration's place",
       {{"vehicle.sysml",
         "package Demo {\n  part def Vehicle;\n  part def Engine;\n  dependency uses from Vehicle to Engine; "
         "// kept\n}\n"}},
       inVehicle({operation("retarget-relation", vehicle, "Demo::uses",
                            R"("id":"r1","capabilityId":"dependency","properties":{"name":"uses"},)"
                            R"("source":{"elementId":"Demo::Engine"},"target":{"elementId":"Demo::Vehicle"})")}),
       {{"vehicle.sysml",
         "package Demo {\n  part def Vehicle;\n  part def Engine;\n  dependency uses from Engine to Vehicle; "
         "// kept\n}\n"}},
       false,
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reset(row.setup);
    // Taken after the reset and before the plan, so that the comparison below covers just what
    // planning does.
    const auto before = digests();
    int status = 0;
    platform::Json p = plan(row.documentJSON, status);
    // An ASSERT ends the whole test, so the rows after a failed plan do not run; without a plan
    // there would be no operation id or digest to apply with.
    ASSERT_EQ(status, 200) << p.dump();
    EXPECT_EQ(p["diagnostics"]["errors"], 0);
    EXPECT_EQ(p["diagnostics"]["warnings"].get<int>() > 0, row.warns) << p["diagnostics"].dump();
    EXPECT_EQ(digests(), before) << "a plan writes nothing";

    // The operation id and digest come from the plan just made, which ties the apply to the file
    // state that was planned. `status` is overwritten by this call and has to be checked again.
    platform::Json a = apply(row.documentJSON, p["operationId"], p["expectedSha256"], status);
    ASSERT_EQ(status, 200) << a.dump();
    for (const auto& [file, bytes] : row.after) {
      EXPECT_EQ(read(root + "/" + file), bytes) << file;
    }
    const std::string ledger = root + "/kavor.identity.json";
    // A row with no identity demands that the ledger does not exist at all. This is how the
    // combined move and rename shows that it plans no identity files, although each of the two
    // alone does.
    if (row.identity.empty()) {
      EXPECT_FALSE(std::filesystem::exists(ledger)) << read(ledger);
    } else {
      // The expected text includes its JSON quotes, so "Demo::engine" is not satisfied by a longer
      // qualified name that merely contains it.
      EXPECT_NE(read(ledger).find(row.identity), std::string::npos) << read(ledger);
    }
  }
}

// A refused request must be refused the same way by both endpoints, with the same status and
// message, and leave every file of the model untouched.
TEST_F(Operations, RefusalsWriteNothing) {
  struct Row {
    const char* name;
    std::map<std::string, std::string> setup;
    std::string documentJSON;
    // This is the HTTP status, while `code` is compared with the status field of the response
    // body. In these rows 400 goes with a request that makes no sense in itself, 404 with a
    // declaration that cannot be found, and 409 with one that the rest of the model stands
    // against.
    int status;
    std::string code;
    std::string message;  // the whole message
  };
  const std::string prefix = "Unsupported, not a tool failure: ";
  // This wording belongs to a reference in another file that the parser accepts silently. The rows
  // where vehicle.sysml names its own Engine get a different sentence, because there the parser
  // gives a warning, so they spell out their text in full.
  const std::string stranded =
      " to finish this — Kavor cannot delete %s while another file of this model still names it, and the bundled "
      "SysML parser reads the leftover reference without complaint, so nothing downstream would catch it. Choose "
      "\"Delete them too\" to take them in the same change. Nothing was written: press Ctrl+Z to take this change "
      "back.";
  auto strandedText = [&](const std::string& references, const std::string& subject) {
    std::string text = stranded;
    // Works on a copy of the template, and the 2 is the length of the placeholder. The template
    // must contain the placeholder, since replacing at a position that was not found throws.
    text.replace(text.find("%s"), 2, subject);
    return prefix + "Delete or repoint " + references + text;
  };
  // The extra file opens the package a second time with other contents. Parts can be gathered into
  // one file, but Demo is the package the entry file itself opens, so its refusal has to end with
  // different advice.
  const std::map<std::string, std::string> reopened = {{"more.sysml", "package Parts {\n  part def Gear;\n}\n"}};
  const std::map<std::string, std::string> entryReopened = {{"more.sysml", "package Demo {\n  part def Gear;\n}\n"}};
  const std::vector<Row> rows = {
      {"a delete whose name another file still uses",
       {},
       inParts({operation("delete", parts, "Parts::Motor")}),
       409,
       "declaration_referenced",
       strandedText("Motor is named in user.sysml line 2", "Motor")},
      {"two deletes in two files, one still named elsewhere",
       {},
       inParts({operation("delete", parts, "Parts::Motor"), operation("delete", vehicle, "Demo::Engine")}),
       409,
       "declaration_referenced",
       prefix + "Delete or repoint Motor is named in user.sysml line 2; Engine is named in vehicle.sysml line 3 to "
                "finish this — Kavor cannot delete Motor and 1 other declaration(s) while this model still names it, "
                "and the bundled SysML parser reads the leftover reference as no more than a warning, so nothing "
                "downstream would catch it. Choose \"Delete them too\" to take them in the same change. Nothing was "
                "written: press Ctrl+Z to take this change back."},
      {"a delete its own file still names",
       {},
       inVehicle({operation("delete", vehicle, "Demo::Engine")}),
       409,
       "declaration_referenced",
       prefix + "Delete or repoint Engine is named in vehicle.sysml line 3 to finish this — Kavor cannot delete "
                "Engine while this model still names it, and the bundled SysML parser reads the leftover reference as "
                "no more than a warning, so nothing downstream would catch it. Choose \"Delete them too\" to take "
                "them in the same change. Nothing was written: press Ctrl+Z to take this change back."},
      {"a move out of the owner that names it",
       {{"vehicle.sysml", "package Demo {\n  part def Vehicle {\n    part def Engine;\n    part engine : Engine;\n  }\n"
                          "  part def Truck;\n}\n"}},
       inVehicle({operation("reparent", vehicle, "Demo::Vehicle::Engine", R"("ownerId":"Demo::Truck")")}),
       409,
       "declaration_referenced",
       prefix + "Repoint Engine is named in vehicle.sysml line 4 first, or move them too — Kavor cannot move Engine "
                "into Truck while the model names it where it stands now: those references would name nothing after "
                "the move. Nothing was written: press Ctrl+Z to take this change back."},
      {"a move into an attribute",
       {{"vehicle.sysml", "package Demo {\n  part def Vehicle {\n    attribute mass;\n  }\n  part def Engine;\n}\n"}},
       inVehicle({operation("reparent", vehicle, "Demo::Engine", R"("ownerId":"Demo::Vehicle::mass")")}),
       400,
       "invalid_owner",
       prefix + "Engine cannot go inside mass: mass is an attribute usage, which holds only attributes. Nothing was "
                "written, and the box keeps the place you dropped it at on the diagram."},
      {"a move into a control node",
       {{"vehicle.sysml", "package Demo {\n  action def Run {\n    merge m;\n    action step;\n  }\n}\n"}},
       inVehicle({operation("reparent", vehicle, "Demo::Run::step", R"("ownerId":"Demo::Run::m")")}),
       400,
       "invalid_owner",
       prefix + "step cannot go inside m: m is a merge node, which holds no declarations. Nothing was written, and "
                "the box keeps the place you dropped it at on the diagram."},
      {"a rename without a name",
       {},
       inParts({operation("update", parts, "Parts::Motor", R"("properties":{"name":"  "})")}),
       400,
       "invalid_name",
       "a persisted rename needs a non-empty name"},
      {"an unknown type on a found declaration",
       {},
       inParts({operation("explode", parts, "Parts::Motor")}),
       400,
       "unsupported_command",
       "persisted facts support rename, delete, relation retargeting and moving a declaration into another body, "
       "when the LSP exposes a declaration"},
      {"an unknown type on a missing declaration",
       {},
       inParts({operation("explode", parts, "Parts::Nope")}),
       404,
       "declaration_not_addressable",
       prefix + "Kavor cannot edit Nope. parts.sysml declares it, but not in a form this version can address for "
                "editing — a connection end is the known case — and Kavor will not guess where it begins and ends in "
                "your file. Nothing was written: press Ctrl+Z to take this change back, and your rendering still "
                "saves."},
      {"a move into its own contents",
       {},
       inVehicle({operation("reparent", vehicle, "Demo::Vehicle", R"("ownerId":"Demo::Vehicle::engine")")}),
       400,
       "invalid_move",
       prefix + "Vehicle cannot go inside engine, because engine is part of Vehicle. Nothing was written, and the box "
                "keeps the place you dropped it at on the diagram."},
      {"a move into its present owner",
       {},
       inVehicle({operation("reparent", vehicle, "Demo::Vehicle::engine", R"("ownerId":"Demo::Vehicle")")}),
       400,
       "invalid_move",
       prefix + "engine is already inside Vehicle, so there is nothing to move. Your .sysml model is unchanged, and "
                "your rendering saves on its own."},
      {"a move into an owner nothing declares",
       {},
       inVehicle({operation("reparent", vehicle, "Demo::Engine", R"("ownerId":"Demo::Nope")")}),
       404,
       "declaration_not_addressable",
       prefix + "Kavor cannot move Engine into Nope: nothing in this model declares Nope in a form this version can "
                "write into. Nothing was written: press Ctrl+Z to take this change back."},
      {"a delete of a package another file opens too",
       reopened,
       inParts({operation("delete", parts, "Parts")}),
       409,
       "package_reopened",
       prefix + "Kavor cannot delete the package Parts, because Parts is not written in one place: more.sysml and "
                "parts.sysml each open it, and SysML lets a package be reopened as often as you like. Removing one of "
                "them would leave the others standing, so Parts would still be in your model — with everything inside "
                "it — after Kavor had told you it was gone. Put the whole package in one file first, then delete it. "
                "Nothing was written: press Ctrl+Z to take this change back, and your rendering still saves."},
      {"a dissolve of the entry package another file opens too",
       entryReopened,
       inVehicle({operation("dissolve", vehicle, "Demo")}),
       409,
       "package_reopened",
       prefix + "Kavor cannot remove the package Demo and keep what is inside it, because Demo is not written in one "
                "place: more.sysml and vehicle.sysml each open it, and SysML lets a package be reopened as often as "
                "you like. Unwrapping one of them would leave the others wrapped, so Demo would still be in your model "
                "— around the rest of its contents — after Kavor had told you it was gone. Demo is the top-level "
                "package this whole model is written inside, so there is no other file to gather it into and no "
                "version of this change Kavor can write. If you meant to remove something inside it, do that to the "
                "thing itself. Nothing was written: press Ctrl+Z to take this change back, and your rendering still "
                "saves."},
      {"a relation kind with no declaration of its own",
       {},
       inVehicle({operation("retarget-relation", vehicle, "Demo::Vehicle::engine",
                            R"("capabilityId":"composition","source":{"elementId":"Demo::Vehicle"},)"
                            R"("target":{"elementId":"Demo::Engine"})")}),
       400,
       "unsupported_command",
       "this relation kind cannot be retargeted as a standalone declaration"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Needed even though refusals write nothing, because rows bring their own files and more.sysml
    // from one row would reopen a package in the next.
    reset(row.setup);
    const auto before = digests();
    int status = 0;
    platform::Json p = plan(row.documentJSON, status);
    // These are EXPECTs, not ASSERTs, so one wrong refusal still lets the remaining checks and
    // rows report.
    EXPECT_EQ(status, row.status) << p.dump();
    EXPECT_EQ(p["status"], row.code);
    EXPECT_EQ(p["message"], row.message);
    // Rows are scoped to different files, so the entry file is read back out of the request and
    // its digest taken from disk. That gives the apply a current digest without relying on the
    // refused plan to supply one.
    const std::string modelKey = (*platform::parseJSON(row.documentJSON))["scope"]["modelKey"];
    platform::Json a = apply(row.documentJSON, "", sourceDigest(read(modelKey)), status);
    EXPECT_EQ(status, row.status) << a.dump();
    // Compared with the plan's answer and not with the row, so this states directly that both
    // endpoints explain the refusal in the same words.
    EXPECT_EQ(a["message"], p["message"]);
    // Checked once after both calls, so it covers the plan and the apply together, including files
    // that either might have created.
    EXPECT_EQ(digests(), before);
  }
}

}  // namespace
}  // namespace kavor::handlers

#endif
