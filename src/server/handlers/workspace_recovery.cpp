#include "server/handlers/workspace_recovery.h"

#include <algorithm>
#include <filesystem>

#include "platform/file.h"
#include "platform/path.h"
#include "platform/unicode.h"

namespace kavor::handlers {

namespace {

namespace fs = std::filesystem;

// One refused record as the notice names it.
struct Refused {
  std::string source;
  std::string why;
  std::string when;
};

std::string displayName(const std::string& source) {
  std::string base = platform::posix::base(source);
  if (platform::trimSpace(base).empty() || base == ".") return source;
  return base;
}

}  // namespace

bool fromJSON(const platform::Json& v, WorkspaceRecoveryCompanion& c, platform::JsonPath p) {
  platform::ObjectMapper o(v, p);
  return o && o.map("path", c.path) && o.map("beforeSha256", c.beforeSha256) && o.map("afterSha256", c.afterSha256);
}

bool fromJSON(const platform::Json& v, WorkspaceRecoveryIdentityFile& f, platform::JsonPath p) {
  platform::ObjectMapper o(v, p);
  return o && o.map("path", f.path) && o.map("beforeSha256", f.beforeSha256) && o.map("afterSha256", f.afterSha256) &&
         o.map("beforeExists", f.beforeExists);
}

bool fromJSON(const platform::Json& v, WorkspaceRecoveryRecord& r, platform::JsonPath p) {
  platform::ObjectMapper o(v, p);
  return o && o.map("operationId", r.operationId) && o.map("phase", r.phase) && o.map("sourcePath", r.sourcePath) &&
         o.map("sourceBeforeSha256", r.sourceBeforeSha256) && o.map("sourceAfterSha256", r.sourceAfterSha256) &&
         o.map("companions", r.companions) && o.map("identityFiles", r.identityFiles) &&
         o.map("layoutPath", r.layoutPath) && o.map("layoutExists", r.layoutExists) &&
         o.map("layoutBeforeSha256", r.layoutBeforeSha256) && o.map("layoutAfterSha256", r.layoutAfterSha256) &&
         o.map("layoutFinalSha256", r.layoutFinalSha256) && o.map("layoutAfterExists", r.layoutAfterExists) &&
         o.map("layoutVerifiable", r.layoutVerifiable) && o.map("quarantineReason", r.quarantineReason) &&
         o.map("quarantinedAt", r.quarantinedAt);
}

platform::Json toJSON(const WorkspaceRecoveryCompanion& c) {
  return platform::ObjectWriter()
      .field("path", c.path)
      .field("beforeSha256", c.beforeSha256, platform::omitEmpty)
      .field("afterSha256", c.afterSha256, platform::omitEmpty)
      .take();
}

platform::Json toJSON(const WorkspaceRecoveryIdentityFile& f) {
  // "beforeExists" is always written: read as absent it would mean a file
  // that did not exist, which a rollback may remove.
  return platform::ObjectWriter()
      .field("path", f.path)
      .field("beforeSha256", f.beforeSha256, platform::omitEmpty)
      .field("afterSha256", f.afterSha256, platform::omitEmpty)
      .field("beforeExists", f.beforeExists)
      .take();
}

platform::Json toJSON(const WorkspaceRecoveryRecord& r) {
  return platform::ObjectWriter()
      .field("operationId", r.operationId)
      .field("phase", r.phase)
      .field("sourcePath", r.sourcePath)
      .field("sourceBeforeSha256", r.sourceBeforeSha256, platform::omitEmpty)
      .field("sourceAfterSha256", r.sourceAfterSha256, platform::omitEmpty)
      .field("companions", r.companions, platform::omitEmpty)
      .field("identityFiles", r.identityFiles, platform::omitEmpty)
      .field("layoutPath", r.layoutPath)
      .field("layoutExists", r.layoutExists)
      .field("layoutBeforeSha256", r.layoutBeforeSha256, platform::omitEmpty)
      .field("layoutAfterSha256", r.layoutAfterSha256, platform::omitEmpty)
      .field("layoutFinalSha256", r.layoutFinalSha256, platform::omitEmpty)
      .field("layoutAfterExists", r.layoutAfterExists, platform::omitEmpty)
      .field("layoutVerifiable", r.layoutVerifiable, platform::omitEmpty)
      .field("quarantineReason", r.quarantineReason, platform::omitEmpty)
      .field("quarantinedAt", r.quarantinedAt, platform::omitEmpty)
      .take();
}

platform::Result<WorkspaceRecoveryRecord> readWorkspaceRecoveryRecord(const std::string& folder) {
  auto bytes = platform::readFile(platform::posix::join(folder, "transaction.json"));
  if (!bytes) return platform::fail(bytes.error());
  return platform::decodeJSON<WorkspaceRecoveryRecord>(*bytes);
}

std::vector<graph::GraphWarning> quarantinedRecoveryWarnings(const std::string& projectRoot) {
  if (platform::trimSpace(projectRoot).empty()) return {};
  const std::string dir = platform::posix::join(projectRoot, kUnresolvedTransactionsDir);
  // A quarantine that is a link holds nothing of this model's.
  if (!platform::checkEnginePath(projectRoot, std::string(kUnresolvedTransactionsDir))) return {};
  std::vector<std::string> folders;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return {};
    std::error_code typeError;
    if (it->symlink_status(typeError).type() == fs::file_type::directory) {
      folders.push_back(it->path().filename().string());
    }
  }
  if (folders.empty()) return {};
  std::sort(folders.begin(), folders.end());

  std::vector<Refused> refused;
  for (const std::string& name : folders) {
    std::string folder = platform::posix::join(dir, name);
    auto record = readWorkspaceRecoveryRecord(folder);
    if (!record) {
      refused.push_back({folder, "its own record could not be read", ""});
    } else {
      refused.push_back({record->sourcePath, record->quarantineReason, record->quarantinedAt});
    }
  }
  std::stable_sort(refused.begin(), refused.end(),
                   [](const Refused& a, const Refused& b) { return a.source < b.source; });

  std::string message;
  if (refused.size() == 1) {
    const Refused& r = refused.front();
    std::string_view why = platform::trimSpace(r.why);
    message = "Kavor was interrupted while saving " + displayName(r.source) + " and did NOT put it back: " +
              (why.empty() ? std::string("the file had changed since Kavor recorded it") : r.why) +
              ". Your file was left exactly as it is on disk. "
              "The contents Kavor had recorded are kept in .kavor/transactions-unresolved \u2014 open them if you "
              "are missing work, or delete that folder to stop this notice.";
  } else {
    std::string names;
    for (const Refused& r : refused) {
      if (!names.empty()) names += ", ";
      names += displayName(r.source);
    }
    message = "Kavor was interrupted while saving " + std::to_string(refused.size()) +
              " file(s) and did NOT put any of them back: " + names +
              ". Your files were left exactly as they are on disk. The contents Kavor had recorded are kept "
              "in .kavor/transactions-unresolved \u2014 open them if you are missing work, or delete that folder "
              "to stop this notice.";
  }
  graph::GraphWarning w;
  w.Code = "workspace.recovery_refused";
  w.Construct = "workspace transaction";
  w.File = dir;
  w.Message = std::move(message);
  w.Details["records"] = std::to_string(refused.size());
  if (!refused.front().when.empty()) w.Details["at"] = refused.front().when;
  if (!refused.front().why.empty()) w.Details["reason"] = refused.front().why;
  return {std::move(w)};
}

std::shared_ptr<const graph::Graph> attachQuarantinedRecoveryWarnings(const std::string& projectRoot,
                                                                       std::shared_ptr<const graph::Graph> graph) {
  if (!graph) return graph;
  std::vector<graph::GraphWarning> notice = quarantinedRecoveryWarnings(projectRoot);
  if (notice.empty()) return graph;
  graph::Graph& copy = graph::writable(graph);
  for (graph::GraphWarning& w : notice) graph::items(copy.Warnings).push_back(std::move(w));
  return graph;
}

}  // namespace kavor::handlers
