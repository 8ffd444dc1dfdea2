#pragma once
// Raw snapshots of one view's sidecar: what a transaction keeps from before
// and after a change, and the arrangement revision clients send back when
// they save.
#include <string>

#include "platform/error.h"

namespace kavor::handlers {

struct editorSnapshot {
  std::string Layout;         // the bytes; empty when no file existed
  bool LayoutExists = false;  // false: the view had no sidecar
  std::string View;           // normalised view name
};

// The bytes at the view's read path (an older form counts as existing).
platform::Result<editorSnapshot> readLayoutSnapshot(const std::string& layoutPath, const std::string& view);

editorSnapshot cloneSnapshot(const editorSnapshot& snapshot);

// Lowercase hex SHA-256 of the bytes, or "" when no file existed: the
// arrangement revision ("sha256" of the API).
std::string layoutSnapshotDigest(const editorSnapshot& snapshot);

// Puts the snapshot back as the view's current sidecar, bytes unchanged (a
// snapshot without a file deletes the sidecar), then removes older forms.
platform::Status writeLayoutSnapshot(const std::string& layoutPath, const editorSnapshot& snapshot);

}  // namespace kavor::handlers
