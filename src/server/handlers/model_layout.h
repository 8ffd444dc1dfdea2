#pragma once
// Rendering sidecars: the presentation of one view of a model (positions,
// sizes, routing, colours, styles, notes, pictures, per-diagram buckets),
// kept in a YAML file of its own beside the model and never in the SysML
// text. This file holds the document, the file names, and reading and
// writing one view.
//
// Layout of a model's presentation, with A the canonical layout path without
// its last extension, B its last element and D its folder:
//   D/Rendering/<view>.dazuzavuvarovi          the current form, the only one written
//   D/Rendering/dazuzavuvarovi.v2.schema.json  the shipped schema
//   D/Rendering/<view>/B.dazuzavuvarovi,
//   D/Rendering/B.<view>.dazuzavuvarovi,
//   A.layout[.<view>].yaml                     older forms, read and removed only
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/json.h"

namespace kavor::handlers {

// The presentation of one view. "version", "modelRevision" and "viewpoint"
// are typed; every other key holds its value as JSON, checked against its
// shape when read (positions {"x","y"} and sizes {"width","height"} as
// doubles, colour and placement maps of strings, "extractLevels" of
// integers, the three lists of strings, free-form values as given). Null
// means absent. Keys the format does not know are not kept.
struct layoutDocument {
  std::int64_t version = 0;
  std::string modelRevision;
  std::string viewpoint;
  platform::Json nodes, edges, locked, colors, packages, sizes, frames, extracted, extractLevels, expanded,
      portPlacements, portLabelOffsets, portColors, viewPortColors, viewNodes, viewColors, viewSizes, viewEdges,
      viewElementIds, viewRelationSignatures, viewPackages, viewSurfaces, elementStyles, viewElementStyles,
      viewDefaultStyles, notes, viewNotes, modelNotePresentations, viewModelNotePresentations, codeBoxes,
      viewCodeBoxes, images, viewImages;
};

// The Json-valued keys of the document in the format's order, with the
// member that holds each. "version", "modelRevision" and "viewpoint" stand
// before them in the file.
struct LayoutField {
  std::string_view key;
  platform::Json layoutDocument::*member;
};
const std::vector<LayoutField>& layoutFields();

// The document of a view that has no sidecar: version 2, empty "nodes" and
// "edges".
layoutDocument freshLayoutDocument();

// The document in a YAML (or JSON) text. Keys bind exactly; a value of the
// wrong kind, a non-finite number or a repeated key fails with
// "parse layout sidecar: line N: ...". A text without a document reads as
// an empty one. "version" 0 (absent) becomes 1; absent "nodes" and "edges"
// become empty maps.
platform::Result<layoutDocument> parseLayoutDocument(std::string_view text);

// The document in a request body's JSON value; keys bind without regard to
// case, like every record of the wire layer. Nothing is defaulted.
platform::Result<layoutDocument> layoutDocumentFromJSON(const platform::Json& value);

// The JSON of the API: keys in the format's order, empty ones left out but
// "version" and "nodes", map keys sorted by bytes.
platform::Json layoutDocumentToJSON(const layoutDocument& doc);

// ---------------------------------------------------------------------------
// Names and paths. Both "/" and "\" end a path element.

// ASCII letters, digits, ".", "_" and "-" kept, everything else one "_";
// then ".", "_" and "-" trimmed from both ends. May be empty.
std::string sanitizeFileComponent(std::string_view text);
// The path without the extension of its last element.
std::string stripModelExt(std::string_view path);
// Where a model's presentation is anchored: its manifest folder joined with
// the sanitised model name ("model" when that is empty), or the model file
// itself when no manifest holds it.
std::string canonicalLayoutPath(const std::string& modelFile);
// The canonical layout path without a final ".sysml" or ".kerml" (exact
// case), then ".variants.yaml".
std::string variantsSidecarPath(const std::string& modelFile);
// The same with ".dizudururazi": where the front end's session state of the
// model is kept.
std::string sessionSidecarPath(const std::string& modelFile);

// Trimmed; "/"-separated segments keeping ASCII letters, digits, "-", "_"
// and "%", spaces made "-", every other character dropped, "-" and "_"
// trimmed, empty segments dropped; "default" when nothing is left.
std::string normalizeLayoutViewName(std::string_view view);
// The last segment of the normalised name.
std::string renderingNameOfView(std::string_view view);
// Whether the last segment is "default": the working arrangement.
bool isWorkingArrangement(std::string_view view);

std::string renderingDir(const std::string& layoutPath);
// Whether `path` (a sidecar, its folder or the schema file) belongs to the
// model anchored at `layoutPath`: it lies below the model file's folder and
// no element on the way from there is a link, so a linked Rendering folder
// or sidecar carries no write outside the model. checkRenderingPath gives
// the refusal ("… leads outside the model folder (a link); nothing was
// written").
platform::Status checkRenderingPath(const std::string& layoutPath, const std::string& path);
bool renderingPathConfined(const std::string& layoutPath, const std::string& path);
std::string renderingSidecarPathForView(const std::string& layoutPath, std::string_view view);
std::string folderRenderingSidecarPathForView(const std::string& layoutPath, std::string_view view);
std::string flatRenderingSidecarPathForView(const std::string& layoutPath, std::string_view view);
std::string legacyLayoutSidecarPathForView(const std::string& layoutPath, std::string_view view);
// The current sidecar when it exists; else (not for a working arrangement)
// the first older form that exists; else the current sidecar's path.
std::string layoutReadPathForView(const std::string& layoutPath, std::string_view view);

// The three comment lines that open every sidecar: the schema for editors,
// what the file is, and where its format is described.
std::string renderingHeader(std::string_view view);

// ---------------------------------------------------------------------------
// Reading and writing one view.

// The view's document at its read path; the fresh document when there is
// no file. Other read failures are returned unchanged.
platform::Result<layoutDocument> readLayoutDocumentForView(const std::string& layoutPath, std::string_view view);

// The bytes a write of `doc` stores: transient keys and empty routing
// dropped, view keys that differ only in letter case merged, version 2,
// block YAML after the header. `doc` itself is not changed.
platform::Result<std::string> serializeLayoutDocumentForView(std::string_view view, const layoutDocument& doc);

// Serialises and writes the current sidecar atomically (folders 0755, file
// 0644), logs the audit line, then ensures the schema file and removes the
// older forms. A failed write returns before any of those.
platform::Result<std::string> writeLayoutDocumentForView(const std::string& layoutPath, std::string_view view,
                                                         const layoutDocument& doc);

// Deletes the older forms of a view and then its folder under Rendering
// when empty. Nothing for a working arrangement; failures are ignored.
void removeLegacyLayout(const std::string& layoutPath, std::string_view view);

}  // namespace kavor::handlers
