#include "server/handlers/interchange.h"

#include <zip.h>

#include <algorithm>
#include <map>

#include "manifest/manifest.h"
#include "platform/codec.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/json.h"
#include "platform/path.h"
#include "platform/scope_exit.h"
#include "platform/unicode.h"
#include "server/handlers/export.h"
#include "server/handlers/model_layout.h"
#include "server/handlers/public_detail.h"

namespace kavor::handlers {

using platform::Json;

bool archiveEntryNameSafe(std::string_view name) {
  if (name.empty() || name == ".") return false;
  // On this system "\" is a character of a file name: read as a separator it
  // would archive another file than the one named, under a wrong name.
  if (name.find('\\') != std::string_view::npos) return false;
  // A line break or other control character in a name breaks the listings
  // of the tools that unpack the archive; the names are marked UTF-8.
  if (std::any_of(name.begin(), name.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
      }) ||
      !platform::isValidUTF8(name)) {
    return false;
  }
  if (name.front() == '/' || !platform::windows::volumeName(name).empty()) return false;
  std::string cleaned = platform::posix::clean(name);
  return cleaned != ".." && !cleaned.starts_with("../") && cleaned == name;
}

platform::Result<std::string> safeArchiveModelPath(std::string_view path) {
  std::string_view trimmed = platform::trimSpace(path);
  if (!archiveEntryNameSafe(trimmed)) {
    return platform::fail(platform::errorf("unsafe model path for interchange: %q", path));
  }
  return std::string(trimmed);
}

platform::Result<std::string> writeKPAR(const std::vector<kparFile>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  platform::ScopeExit finiError([&error] { zip_error_fini(&error); });
  auto zipFailure = [](std::string_view what, zip_error_t* e) {
    return platform::fail(platform::format("%s: %s", what, zip_error_strerror(e)));
  };
  zip_source_t* sink = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (sink == nullptr) return zipFailure("create archive buffer", &error);
  zip_t* archive = zip_open_from_source(sink, ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    zip_source_free(sink);
    return zipFailure("open archive", &error);
  }
  // The buffer outlives the archive: closing writes into it.
  zip_source_keep(sink);
  platform::ScopeExit freeSink([sink] { zip_source_free(sink); });

  auto entryFailure = [archive](const std::string& name) {
    std::string text = platform::format("add %s to the archive: %s", name, zip_strerror(archive));
    zip_discard(archive);
    return platform::fail(std::move(text));
  };
  for (const kparFile& entry : entries) {
    zip_source_t* data = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
    if (data == nullptr) return entryFailure(entry.name);
    zip_int64_t at = zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (at < 0) {
      zip_source_free(data);
      return entryFailure(entry.name);
    }
    auto index = static_cast<zip_uint64_t>(at);
    // DOS date 0x0021 and time 0 are 1980-01-01 00:00:00 whatever the local
    // zone; a time given as seconds would go through the zone.
    if (zip_set_file_compression(archive, index, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_dostime(archive, index, 0, 0x0021, 0) != 0 ||
        zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, 0100644u << 16) != 0) {
      return entryFailure(entry.name);
    }
  }
  if (zip_close(archive) != 0) {
    std::string text = platform::format("write the archive: %s", zip_strerror(archive));
    zip_discard(archive);
    return platform::fail(std::move(text));
  }

  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(sink, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) {
    return zipFailure("read the archive size", zip_source_error(sink));
  }
  if (zip_source_open(sink) != 0) return zipFailure("read the archive", zip_source_error(sink));
  std::string out(st.size, '\0');
  zip_int64_t got = out.empty() ? 0 : zip_source_read(sink, out.data(), out.size());
  zip_source_close(sink);
  if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) {
    return platform::fail(platform::Error("read the archive: short read"));
  }
  return out;
}

namespace {

bool hasSysMLExtension(std::string_view archivePath) {
  return platform::lowerASCII(platform::posix::ext(archivePath)) == ".sysml";
}

std::string descriptor(const Json& value) { return platform::writeJSON(value, {.indent = true}); }

}  // namespace

platform::Result<std::string> buildKPAR(const manifest::ModelIndex* index) {
  if (index == nullptr || platform::trimSpace(index->root).empty()) {
    return platform::fail(platform::Error("model index is unavailable"));
  }
  std::vector<kparFile> files;
  std::map<std::string, std::string> checksums;
  for (const std::string& file : index->files) {
    auto archivePath = safeArchiveModelPath(file);
    if (!archivePath) return platform::fail(archivePath.error());
    if (!hasSysMLExtension(*archivePath)) {
      return platform::fail(platform::errorf(
          "SysML project interchange requires textual model files to use .sysml: %s", *archivePath));
    }
    // The model-file reader: a pipe or device named like a model file fails
    // instead of blocking the request.
    auto bytes = platform::readModelFile(platform::posix::join(index->root, *archivePath));
    if (!bytes) return platform::fail(platform::errorf("read interchange file %s: %w", *archivePath, bytes.error()));
    checksums[*archivePath] = platform::sha256Hex(*bytes);
    files.push_back({*archivePath, std::move(*bytes)});
  }
  if (files.empty()) return platform::fail(platform::Error("the model has no .sysml files to interchange"));
  std::sort(files.begin(), files.end(), [](const kparFile& a, const kparFile& b) { return a.name < b.name; });

  std::map<std::string, std::string> packageFiles;
  for (const manifest::Package& pkg : index->packages) {
    if (pkg.fqn.empty() || pkg.file.empty()) continue;
    auto archivePath = safeArchiveModelPath(pkg.file);
    if (!archivePath) return platform::fail(archivePath.error());
    packageFiles[pkg.fqn] = *archivePath;
  }

  Json project = platform::ObjectWriter()
                     .field("name", index->modelName)
                     .field("version", index->version)
                     .put("usage", Json::array())
                     .take();
  Json packageIndex = Json::object();
  for (const auto& [fqn, path] : packageFiles) packageIndex[fqn] = path;
  Json checksum = Json::object();
  for (const auto& [path, digest] : checksums) {
    checksum[path] = platform::ObjectWriter().field("value", digest).field("algorithm", "SHA256").take();
  }
  Json meta = platform::ObjectWriter()
                  .put("index", std::move(packageIndex))
                  .field("metamodel", kKPARMetamodel)
                  .put("checksum", std::move(checksum))
                  .take();

  std::vector<kparFile> entries;
  entries.reserve(files.size() + 2);
  entries.push_back({".project.json", descriptor(project)});
  entries.push_back({".meta.json", descriptor(meta)});
  for (kparFile& f : files) entries.push_back(std::move(f));
  return writeKPAR(entries);
}

std::string kparDownloadName(const std::string& modelName, const std::string& version) {
  return sanitizeFileComponent(modelName) + "-" + sanitizeFileComponent(version) + ".kpar";
}

InterchangeAnswer interchangeArchive(const std::string& projectRoot, std::string_view file) {
  auto refuse = [](int httpStatus, std::string status, std::string message) {
    InterchangeAnswer a;
    a.httpStatus = httpStatus;
    a.status = std::move(status);
    a.message = std::move(message);
    return a;
  };
  std::string target(platform::trimSpace(file));
  if (!target.empty()) {
    auto local = resolveModelFileTarget(target);
    if (!local) return refuse(400, "invalid_file", publicDetail(local.error()));
    target = *local;
  }
  auto dir = locateManifestDir(projectRoot, target);
  if (!dir) {
    return refuse(400, "manifest_required", "a manifest-defined SysML model is required for project interchange");
  }
  auto loaded = manifest::Load(*dir);
  if (!loaded) return refuse(400, "manifest_invalid", publicDetail(loaded.error()));
  auto index = manifest::Discover(*loaded);
  if (!index) return refuse(500, "interchange_discovery_failed", publicDetail(index.error()));
  auto archive = buildKPAR(&*index);
  if (!archive) return refuse(422, "interchange_not_conformant", publicDetail(archive.error()));
  InterchangeAnswer answer;
  answer.archive = std::move(*archive);
  answer.downloadName = kparDownloadName(loaded->modelName, loaded->version);
  return answer;
}

server::Handler Interchange(std::shared_ptr<Project> project) {
  return [project](server::Request& req, server::Response& res) {
    InterchangeAnswer answer = interchangeArchive(project->root(), req.queryValue("file").value_or(""));
    if (answer.httpStatus != 200) {
      writeExportError(res, answer.httpStatus, answer.status, answer.message);
      return;
    }
    res.headers.set("Content-Type", "application/zip");
    res.headers.set("Content-Disposition", "attachment; filename=\"" + answer.downloadName + "\"");
    res.status = 200;
    res.body = std::move(answer.archive);
  };
}

}  // namespace kavor::handlers
