#pragma once
// GET /api/export: one diagram of a model file as a standalone SVG
// document, drawn with the presentation the user saved in the rendering
// sidecar. POST /api/export draws the same diagram with the arrangement in
// its body instead (the page's, as on screen), in the sidecar's own format. It draws a declared sequence, the internal structure of a
// definition, the state machine or activity of a definition or usage, or
// the file's diagram narrowed to a declared view. Export
// only reads. What cannot be drawn as saved comes back as warnings in the
// "X-Kavor-Export-Warnings" header and in the log.
#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/behaviour_view.h"
#include "graph/graph.h"
#include "graph/svg.h"
#include "lsp/analyzer.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"
#include "server/handlers/model_layout.h"
#include "server/handlers/project.h"
#include "server/http/http.h"

namespace kavor::handlers {

// ---------------------------------------------------------------------------
// Answers shared with the report and the interchange archive.

// The refusal of the download endpoints: unlike writeJSONStatus, the
// message is always present, so a client that saves the body can always
// show why. Sets "Content-Type: application/json" and `status`, then writes
// {"message","status"} (keys sorted, the message through
// redactPublicDetail, present even when empty) and a newline.
void writeExportError(server::Response& res, int status, std::string_view code, std::string_view message);

// 200 with "image/svg+xml; charset=utf-8"; a non-blank `download` (trimmed)
// makes the answer an attachment of that name, quoted with backslash
// escapes so that it can never end the header field.
void writeSVG(server::Response& res, std::string_view svg, std::string_view download);

// A query parameter read as a boolean: absent is {false, not present};
// otherwise the last value, trimmed: 1 t T TRUE true True, 0 f F FALSE false
// False. Anything else, the empty text included, fails with
// `query parameter "<name>" must be true or false`.
struct OptionalBool {
  bool value = false;
  bool present = false;
};
platform::Result<OptionalBool> optionalBoolQuery(const server::Request& req, std::string_view name);

// The warnings as the header carries them: a JSON array of strings with
// every character outside ASCII (and every control character) as a \u
// escape, so the field stays ASCII and a JSON reader gets the texts back.
std::string exportWarningsHeader(const std::vector<std::string>& warnings);

// ---------------------------------------------------------------------------
// Presentation from a sidecar document, for one view key. Positions,
// colours and styles come from the per-view map when the key is non-empty
// and its map has an entry, else from the shared map; notes, note
// placements and pictures from the per-view entry whenever the key is
// present there (even empty), else from the shared one.

struct ExportLayout {
  graph::PositionMap positions;
  graph::PositionMap containerPositions;
  std::map<std::string, graph::NodeSize, std::less<>> containerSizes;
};
// Package boxes only for a package overview: "viewPackages" under the key
// when not null, else "packages".
ExportLayout selectExportLayout(std::string_view viewKey, bool packageOverview, const layoutDocument& doc);
// The layout given to the renderer. Boxes saved inside another box are
// placed only in the nested drawing: when there are such places, every box
// is placed from them (the top level's saved places among them, for the
// boxes that have no place inside another) and the free positions are
// left empty, so the renderer draws the diagram nested; otherwise the free
// positions stand.
void applyExportLayout(graph::SVGOptions& options, ExportLayout layout);

struct ExportPresentation {
  std::map<std::string, std::string, std::less<>> nodeColours;
  std::map<std::string, std::string, std::less<>> edgeColours;  // entries with a non-empty "color" only
  std::map<std::string, graph::ElementStyle, std::less<>> elementStyles;
  graph::ElementStyle defaultStyle;  // "viewDefaultStyles" under the key; none without one
};
ExportPresentation layoutPresentation(std::string_view viewKey, const layoutDocument& doc);

std::vector<graph::SVGNote> layoutNotes(std::string_view viewKey, const layoutDocument& doc);
std::map<std::string, graph::ModelNotePresentation, std::less<>> layoutModelNotePresentations(
    std::string_view viewKey, const layoutDocument& doc);
// Each picture's data is read whole from under `pictureRoot`; a refused or
// unreadable path leaves the data empty and the renderer draws a
// placeholder.
std::vector<graph::SVGImage> layoutImages(std::string_view viewKey, const std::string& pictureRoot,
                                          const layoutDocument& doc);
// "corners", "weight", "smoothing" of an object; empty for anything else.
graph::ElementStyle decodeElementStyle(const platform::Json& value);
// The saved positions of an internal-structure diagram: "viewNodes" under
// "internal structure:" + the context's simple name, never the shared map,
// with the places of the boxes inside the definition's frame ("nodes" of
// "viewPackages" under the same key, relative to the frame) over them: the
// frame is the diagram's own, so they are the boxes' places on it.
graph::PositionMap internalStructurePositions(const layoutDocument& doc, std::string_view context);

// ---------------------------------------------------------------------------
// Graph steps.

// The graph without the definition's own node ("(self)", drawn as the
// frame) and its edges; views, sequences and warnings are kept.
graph::Graph dropIBDContextNode(const graph::Graph& graph, std::string_view context);
// `filtered` with the package and boundary ancestors of its nodes added from
// `full` (walking through ancestors of other kinds). Each walk stops at a
// node it already passed, so a parent chain that loops ends.
graph::Graph retainContainerAncestors(const graph::Graph& filtered, const graph::Graph& full);
// "grid view" for a table or grid rendering, "browser view" for a tree or
// browser, else "general view".
std::string exportFrameBadge(std::string_view rendering);
// The name of the first package node, else the file's base name without its
// extension.
std::string rootPackageName(const graph::Graph* graph, std::string_view path);
std::size_t countNonPackageNodes(const graph::Graph& graph);
bool hasPackageNode(const graph::Graph& graph);
// The text after the last "::".
std::string simpleName(std::string_view name);

// ---------------------------------------------------------------------------
// The export itself.

struct ExportRequest {
  std::string target;       // the model file, a local path
  std::string projectRoot;  // the active project's root; may be empty
  std::string sequence;     // trimmed
  std::string context;      // trimmed
  // A state machine or activity to draw: the kind named by its parameter
  // ("state", "activity") and its subject, trimmed.
  std::optional<graph::BehaviourKind> behaviourKind;
  std::string behaviour;
  std::string view;         // as received
  std::string viewKey;      // trimmed
  std::string rendering;    // trimmed
  OptionalBool packageOverview;
  // The arrangement to draw in place of the saved one; nothing is written.
  std::optional<layoutDocument> arrangement;
};

struct ExportDrawing {
  std::string svg;
  std::vector<std::string> warnings;  // in the order they arose
};

struct ExportRefusal {
  int status = 500;
  std::string code;
  std::string message;
};

std::expected<ExportDrawing, ExportRefusal> buildExport(const platform::Context& ctx, lsp::Analyzer& analyzer,
                                                        const ExportRequest& request);

server::Handler Export(std::shared_ptr<lsp::Analyzer> analyzer, std::shared_ptr<Project> project,
                       std::chrono::steady_clock::duration deadline = std::chrono::seconds(120));

}  // namespace kavor::handlers
