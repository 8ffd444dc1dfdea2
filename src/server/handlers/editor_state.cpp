/*
 * Captures the layout file of one view and puts it back later. Absence is part of the captured
 * state: a snapshot taken when no file existed removes the file on restore.
 */
#include "server/handlers/editor_state.h"

#include <filesystem>
#include <system_error>

#include "atomicfile/atomicfile.h"
#include "atomicfile/lock.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/path.h"
#include "server/handlers/model_layout.h"
#include "server/handlers/rendering_schema.h"
#include "server/handlers/source_edits.h"

namespace kavor::handlers {

using platform::fail;
using platform::Result;

Result<editorSnapshot> readLayoutSnapshot(const std::string& layoutPath, const std::string& view) {
  editorSnapshot snap;
  snap.View = normalizeLayoutViewName(view);
  auto bytes = atomicfile::ReadFile(layoutReadPathForView(layoutPath, snap.View), platform::FileKind::sidecar);
  if (!bytes) {
    // A missing file is a valid snapshot with LayoutExists false; other read errors fail, so an
    // unreadable layout is not mistaken for an absent one.
    if (platform::is(bytes.error(), platform::errNotExist())) return snap;
    return fail(bytes.error());
  }
  snap.Layout = std::move(*bytes);
  snap.LayoutExists = true;
  return snap;
}

editorSnapshot cloneSnapshot(const editorSnapshot& snapshot) {
  editorSnapshot copy;
  copy.View = snapshot.View;
  copy.LayoutExists = snapshot.LayoutExists;
  if (snapshot.LayoutExists) copy.Layout = snapshot.Layout;
  return copy;
}

std::string layoutSnapshotDigest(const editorSnapshot& snapshot) {
  return snapshot.LayoutExists ? sourceDigest(snapshot.Layout) : std::string();
}

platform::Status writeLayoutSnapshot(const std::string& layoutPath, const editorSnapshot& snapshot) {
  std::string path = renderingSidecarPathForView(layoutPath, snapshot.View);
  // Checked before either branch, so a refused path is neither written nor removed.
  if (auto s = checkRenderingPath(layoutPath, path); !s) return s;
  if (snapshot.LayoutExists) {
    if (auto s = atomicfile::mkdirAll(platform::posix::dir(path), 0755); !s) return s;
    if (auto s = atomicfile::WriteFile(path, snapshot.Layout, 0644); !s) return s;
    platform::logf("[audit] wrote rendering sidecar (snapshot restore, %d bytes): %s", snapshot.Layout.size(), path);
    ensureRenderingSchema(layoutPath);
  } else {
    std::error_code ec;
    // Removing a file that is already gone sets no error, so restoring absence twice succeeds.
    std::filesystem::remove(path, ec);
    if (ec) return std::unexpected(platform::Error(platform::format("remove %s: %s", path, ec.message())));
  }
  // Reached only after the write or removal has succeeded; a restore that fails earlier leaves the
  // legacy layout untouched.
  removeLegacyLayout(layoutPath, snapshot.View);
  return {};
}

}  // namespace kavor::handlers
