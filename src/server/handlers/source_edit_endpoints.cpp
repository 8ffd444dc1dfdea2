#include "server/handlers/source_edit_endpoints.h"

#include <limits>

#include "atomicfile/atomicfile.h"
#include "platform/format.h"
#include "platform/json.h"
#include "platform/unicode.h"
#include "platform/scope_exit.h"
#include "server/handlers/respond.h"

namespace kavor::handlers {

using platform::Json;

namespace {

const Json* member(const Json& obj, std::string_view key) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (platform::jsonKeyEqual(it.key(), key)) return &it.value();
  }
  return nullptr;
}

// An optional text member: absent and null leave `out` unset.
bool optionalText(const Json& obj, std::string_view key, std::optional<std::string>& out) {
  const Json* v = member(obj, key);
  if (!v || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

bool text(const Json& obj, std::string_view key, std::string& out) {
  std::optional<std::string> v;
  if (!optionalText(obj, key, v)) return false;
  out = v.value_or("");
  return true;
}

bool integer(const Json& obj, std::string_view key, std::int64_t& out) {
  const Json* v = member(obj, key);
  if (!v || v->is_null()) return true;
  if (v->is_number_unsigned()) {
    if (v->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(v->get<std::uint64_t>());
    return true;
  }
  if (!v->is_number_integer()) return false;
  out = v->get<std::int64_t>();
  return true;
}

bool position(const Json& obj, std::string_view key, SourcePosition& out) {
  const Json* v = member(obj, key);
  if (!v || v->is_null()) return true;
  if (!v->is_object()) return false;
  return integer(*v, "line", out.line) && integer(*v, "character", out.character);
}

struct EditRequest {
  std::string file;
  std::string expectedSha256;
  std::string label;
  std::vector<SourceTextEdit> edits;
};

std::optional<EditRequest> decodeEditRequest(const server::Request& req) {
  if (req.bodyError) return std::nullopt;
  auto parsed = platform::parseJSON(req.body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& j = *parsed;
  EditRequest out;
  if (!text(j, "file", out.file) || !text(j, "expectedSha256", out.expectedSha256) || !text(j, "label", out.label)) {
    return std::nullopt;
  }
  const Json* edits = member(j, "edits");
  if (edits && !edits->is_null()) {
    if (!edits->is_array()) return std::nullopt;
    for (const Json& e : *edits) {
      if (e.is_null()) {
        out.edits.emplace_back();
        continue;
      }
      if (!e.is_object()) return std::nullopt;
      SourceTextEdit edit;
      const Json* range = member(e, "range");
      if (range && !range->is_null()) {
        if (!range->is_object()) return std::nullopt;
        if (!position(*range, "start", edit.range.start) || !position(*range, "end", edit.range.end)) {
          return std::nullopt;
        }
      }
      if (!text(e, "newText", edit.newText) || !optionalText(e, "expectedText", edit.expectedText)) {
        return std::nullopt;
      }
      out.edits.push_back(std::move(edit));
    }
  }
  return out;
}

struct HistoryRequest {
  std::string file;
  std::string expectedSha256;
};

std::optional<HistoryRequest> decodeHistoryRequest(const server::Request& req) {
  if (req.bodyError) return std::nullopt;
  auto parsed = platform::parseJSON(req.body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  HistoryRequest out;
  if (!text(*parsed, "file", out.file) || !text(*parsed, "expectedSha256", out.expectedSha256)) return std::nullopt;
  return out;
}

}  // namespace

server::Handler EditSource(std::shared_ptr<SourceEditor> editor, AnalyzerSource analyzer,
                           std::shared_ptr<Project> project) {
  SourceWrite<EditRequest> run = [editor, project](server::Request& req, server::Response& res, lsp::Analyzer& a,
                                                   EditRequest& body, const std::string& path) {
    if (body.edits.empty()) {
      writeJSONStatus(res, 400, "invalid_request", "at least one edit is required");
      return;
    }
    for (std::size_t i = 0; i < body.edits.size(); ++i) {
      if (!body.edits[i].expectedText) {
        writeJSONStatus(res, 400, "invalid_request",
                        platform::format("edit %d does not say what text it expects to replace; every edit must "
                                         "carry expectedText",
                                         i + 1));
        return;
      }
    }
    const std::vector<SourceTextEdit>& edits = body.edits;
    SourceBuild build = [&edits](const std::string& current) { return applySourceEdits(current, edits); };
    TransactionOutcome outcome =
        editor->applyTransaction(req.context, a, project.get(), path, build, body.expectedSha256, "", body.label);
    if (!outcome) {
      writeSourceTransactionFailure(res, outcome.error());
      return;
    }
    writeSourceEditResponse(res, path, outcome->body, outcome->canUndo, outcome->canRedo, outcome->diagnostics,
                            outcome->renderingsRewritten, outcome->identityMap);
  };
  return sourceWriteEndpoint<EditRequest>(std::move(editor), std::move(analyzer), std::move(project),
                                          decodeEditRequest, std::move(run));
}

server::Handler SourceRevision(std::shared_ptr<Project> project) {
  return [project](server::Request& req, server::Response& res) {
    std::string path;
    if (auto refused = resolveEditableSourcePath(project.get(), req.queryValue("file").value_or(""), true, path)) {
      writeSourceTransactionFailure(res, *refused);
      return;
    }
    auto bytes = atomicfile::ReadFile(path);
    if (!bytes) {
      writeSourceTransactionFailure(res, transactionFailure(404, "source_read_failed", bytes.error()));
      return;
    }
    setJSONContentType(res);
    Json j = Json::object();
    j["file"] = path;
    j["sha256"] = sourceDigest(*bytes);
    j["status"] = "ok";
    writeJSONBody(res, 200, j);
  };
}

server::Handler SourceHistory(std::shared_ptr<SourceEditor> editor, AnalyzerSource analyzer,
                              std::shared_ptr<Project> project, HistoryDirection direction) {
  SourceWrite<HistoryRequest> run = [editor, project, direction](server::Request& req, server::Response& res,
                                                                 lsp::Analyzer& a, HistoryRequest& body,
                                                                 const std::string& path) {
    TransactionOutcome outcome = editor->historyStep(req.context, a, project.get(), path, body.expectedSha256, direction);
    if (!outcome) {
      // The history endpoints answer every refusal, a refused snapshot too,
      // as the plain error answer.
      writeJSONStatus(res, outcome.error().httpStatus, outcome.error().status, outcome.error().message);
      return;
    }
    writeSourceEditResponse(res, path, outcome->body, outcome->canUndo, outcome->canRedo, outcome->diagnostics,
                            outcome->renderingsRewritten, outcome->identityMap);
  };
  return sourceWriteEndpoint<HistoryRequest>(std::move(editor), std::move(analyzer), std::move(project),
                                             decodeHistoryRequest, std::move(run));
}

void writeSourceEditResponse(server::Response& res, const std::string& file, const std::string& body, bool canUndo,
                             bool canRedo, const diagnosticsSummary& summary, bool renderingsRewritten,
                             const std::map<std::string, std::string>& identityMap,
                             const sourceEditAnswerExtras& extras) {
  setJSONContentType(res);
  Json j = Json::object();
  j["status"] = "ok";
  if (!extras.operationId.empty()) j["operationId"] = extras.operationId;
  j["file"] = file;
  j["sha256"] = sourceDigest(body);
  j["diagnostics"] = toJSON(summary);
  j["canUndo"] = canUndo;
  j["canRedo"] = canRedo;
  if (extras.identityHints) j["identityHints"] = *extras.identityHints;
  j["renderingsRewritten"] = renderingsRewritten;
  if (!identityMap.empty()) {
    Json m = Json::object();
    for (const auto& [k, v] : identityMap) m[k] = v;
    j["identityMap"] = m;
  }
  writeJSONBody(res, 200, j);
}

void writeSourceTransactionFailure(server::Response& res, const SourceTransactionFailure& failure) {
  if (!failure.references.empty()) {
    // The lines name only model-relative places and the model's own text,
    // which the user needs as they are to finish the change.
    platform::Json body = platform::Json::object();
    body["message"] = failure.message;
    body["status"] = failure.status;
    platform::Json lines = platform::Json::array();
    for (const SourceReferringLine& r : failure.references) {
      platform::Json line = platform::Json::object();
      line["file"] = r.file;
      line["line"] = r.line;
      line["name"] = r.name;
      line["text"] = r.text;
      lines.push_back(std::move(line));
    }
    body["references"] = std::move(lines);
    setJSONContentType(res);
    res.status = failure.httpStatus;
    res.body = platform::writeJSON(body, {.sortKeys = true});
    res.body += '\n';
    return;
  }
  if (failure.status == "validation_failed" || failure.whole) {
    // A refused candidate names model-relative paths and the language
    // server's own texts, which the user needs as they are.
    setJSONContentType(res);
    writeJSONStatus(res, failure.httpStatus, failure.status, failure.message, RefusalMessage::verbatim);
    return;
  }
  writeJSONStatus(res, failure.httpStatus, failure.status, failure.message);
}

}  // namespace kavor::handlers
