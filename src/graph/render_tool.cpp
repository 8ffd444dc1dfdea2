/*
 * Runs a command that turns a graph JSON, with an optional options JSON, into SVG text, handing
 * back a status, the output and an error message instead of printing them. Arguments are sorted
 * first, then the graph and options are read, then either one named sequence or the whole graph is
 * rendered, and a report file is written last. The options pass through tables that pair a key
 * with a setter; a setter holds a reference into the record being filled, so a table is built and
 * used while that record is alive. The first failure ends the run and discards what was gathered
 * so far.
 */
#include "graph/render_tool.h"

#include <fstream>
#include <functional>
#include <optional>

#include "platform/file.h"
#include "platform/format.h"
#include "platform/json.h"

namespace kavor::graph {

namespace {

using platform::Json;

constexpr const char* kUsage = "usage: kavor-devtool render GRAPH.json [OPTIONS.json] [--sequence NAME] [--report REPORT.json]";

// Binds one JSON object member by member; a member no field claims fails,
// naming its key.
class Binder {
 public:
  using Field = std::function<platform::Status(const Json&, const std::string&)>;
  // The key is kept as a view, not copied, so its characters must outlive the binder; the callers
  // here pass string literals.
  Binder& field(std::string_view key, Field bind) {
    fields_.emplace_back(key, std::move(bind));
    return *this;
  }
  // Walks the members of the input, not the registered fields, so a field missing from the input
  // is no error and keeps its earlier value. `where` grows on the way down: "notes" at the top,
  // "notes[0]" from the list setter, then "notes[0].x" here, which is how a message names the
  // exact spot.
  platform::Status bind(const Json& j, const std::string& where) const {
    if (!j.is_object()) return platform::fail(where + ": expected an object");
    for (const auto& [key, value] : j.items()) {
      const Field* found = nullptr;
      for (const auto& [name, bind] : fields_) {
        // The search does not stop at a match, so if two registered names equal the key, the later
        // one is used.
        if (platform::jsonKeyEqual(name, key)) found = &bind;
      }
      const std::string path = where.empty() ? key : where + "." + key;
      if (found == nullptr) return platform::fail("unknown key \"" + key + "\" in " + (where.empty() ? "options" : where));
      // This comes after the unknown-key check, so a misspelt key fails even when its value is
      // null.
      if (value.is_null()) continue;  // null stands for absent
      if (auto s = (*found)(value, path); !s) return s;
    }
    return {};
  }

 private:
  std::vector<std::pair<std::string_view, Field>> fields_;
};

// The setter keeps a reference to `out` and writes only after the type check, so a value of the
// wrong type leaves the target as it was.
Binder::Field number(double& out) {
  return [&out](const Json& j, const std::string& where) -> platform::Status {
    if (!j.is_number()) return platform::fail(where + ": expected a number");
    out = j.get<double>();
    return {};
  };
}
Binder::Field text(std::string& out) {
  return [&out](const Json& j, const std::string& where) -> platform::Status {
    if (!j.is_string()) return platform::fail(where + ": expected a string");
    out = j.get<std::string>();
    return {};
  };
}
Binder::Field flag(bool& out) {
  return [&out](const Json& j, const std::string& where) -> platform::Status {
    if (!j.is_boolean()) return platform::fail(where + ": expected true or false");
    out = j.get<bool>();
    return {};
  };
}
// Appends without clearing first, so two spellings of one key that differ in case add up in the
// same list. A null inside the list fails as a non-string, unlike a null member, which is skipped.
Binder::Field texts(std::vector<std::string>& out) {
  return [&out](const Json& j, const std::string& where) -> platform::Status {
    if (!j.is_array()) return platform::fail(where + ": expected a list");
    for (const Json& item : j) {
      if (!item.is_string()) return platform::fail(where + ": expected a list of strings");
      out.push_back(item.get<std::string>());
    }
    return {};
  };
}

// A map from id to a record bound by `bindOne`.
template <class Map, class BindOne>
Binder::Field mapOf(Map& out, BindOne bindOne) {
  // `bindOne` is copied into the setter, while the map is held by reference and must outlive it.
  return [&out, bindOne](const Json& j, const std::string& where) -> platform::Status {
    if (!j.is_object()) return platform::fail(where + ": expected an object");
    for (const auto& [id, value] : j.items()) {
      typename Map::mapped_type v{};
      // The entry is built in `v` and stored only once it has bound fully, so a half-read record
      // never enters the map. A null entry is handed to `bindOne` instead of being skipped.
      if (auto s = bindOne(value, where + "[" + platform::quote(id) + "]", v); !s) return s;
      out[id] = std::move(v);
    }
    return {};
  };
}
// The list counterpart of `mapOf`: order is kept, and the zero-based index goes into the path, so
// a bad third item is reported under "[2]".
template <class T, class BindOne>
Binder::Field listOf(std::vector<T>& out, BindOne bindOne) {
  return [&out, bindOne](const Json& j, const std::string& where) -> platform::Status {
    if (!j.is_array()) return platform::fail(where + ": expected a list");
    for (std::size_t i = 0; i < j.size(); ++i) {
      T v{};
      if (auto s = bindOne(j[i], where + "[" + std::to_string(i) + "]", v); !s) return s;
      out.push_back(std::move(v));
    }
    return {};
  };
}

// No member is required: {"x": 3} sets X to 3 and leaves Y as the caller's record had it.
platform::Status bindPosition(const Json& j, const std::string& where, NodePosition& p) {
  return Binder().field("x", number(p.X)).field("y", number(p.Y)).bind(j, where);
}
platform::Status bindSize(const Json& j, const std::string& where, NodeSize& s) {
  return Binder().field("width", number(s.Width)).field("height", number(s.Height)).bind(j, where);
}
platform::Status bindStyle(const Json& j, const std::string& where, ElementStyle& s) {
  return Binder()
      .field("corners", text(s.Corners))
      .field("weight", text(s.Weight))
      .field("smoothing", text(s.Smoothing))
      .bind(j, where);
}
// Gives `text` the three-parameter shape that `mapOf` calls, so plain strings can be map values
// too.
platform::Status bindColour(const Json& j, const std::string& where, std::string& s) { return text(s)(j, where); }
platform::Status bindNote(const Json& j, const std::string& where, SVGNote& n) {
  return Binder()
      .field("id", text(n.ID))
      .field("x", number(n.X))
      .field("y", number(n.Y))
      .field("width", number(n.Width))
      .field("height", number(n.Height))
      .field("text", text(n.Text))
      .field("color", text(n.Color))
      .field("links", texts(n.Links))
      .field("annotationKind", text(n.AnnotationKind))
      .field("shortName", text(n.ShortName))
      .field("name", text(n.Name))
      .field("locale", text(n.Locale))
      .field("language", text(n.Language))
      .field("explicitKeyword", flag(n.ExplicitKeyword))
      .bind(j, where);
}
platform::Status bindPresentation(const Json& j, const std::string& where, ModelNotePresentation& p) {
  return Binder()
      .field("x", number(p.X))
      .field("y", number(p.Y))
      .field("width", number(p.Width))
      .field("height", number(p.Height))
      .field("color", text(p.Color))
      .bind(j, where);
}
// `data` and `path` are both optional and may both be given; they are stored as text, and no file
// is opened here.
platform::Status bindImage(const Json& j, const std::string& where, SVGImage& i) {
  return Binder()
      .field("id", text(i.ID))
      .field("x", number(i.X))
      .field("y", number(i.Y))
      .field("width", number(i.Width))
      .field("height", number(i.Height))
      .field("data", text(i.Data))
      .field("path", text(i.Path))
      .field("alt", text(i.Alt))
      .bind(j, where);
}

// Leaves the output empty and adds the prefix and final newline, so messages are passed without
// either.
RenderToolResult failure(std::string message) { return {1, "", "kavor-devtool render: " + message + "\n"}; }

}  // namespace

platform::Result<SVGOptions> readSVGOptionsJSON(std::string_view textIn) {
  platform::Result<Json> parsed = platform::parseJSON(textIn);
  if (!parsed) return platform::fail(parsed.error());
  SVGOptions o;
  // A document that is just null means default options; without this the binder would refuse it as
  // a non-object.
  if (parsed->is_null()) return o;
  // The setters refer to the local `o`, and the binder lives only until the end of this statement.
  // The empty path keeps top-level names free of a leading dot and makes unknown-key messages say
  // "options".
  platform::Status s = Binder()
                           .field("positions", mapOf(o.Positions, bindPosition))
                           .field("title", text(o.Title))
                           .field("frame", flag(o.Frame))
                           .field("frameSubtitle", text(o.FrameSubtitle))
                           .field("frameKindLabel", text(o.FrameKindLabel))
                           .field("rendering", text(o.Rendering))
                           .field("packageOverview", flag(o.PackageOverview))
                           .field("containerPositions", mapOf(o.ContainerPositions, bindPosition))
                           .field("containerSizes", mapOf(o.ContainerSizes, bindSize))
                           .field("nodeColours", mapOf(o.NodeColours, bindColour))
                           .field("edgeColours", mapOf(o.EdgeColours, bindColour))
                           .field("elementStyles", mapOf(o.ElementStyles, bindStyle))
                           .field("defaultStyle",
                                  [&o](const Json& j, const std::string& where) { return bindStyle(j, where, o.DefaultStyle); })
                           .field("notes", listOf(o.Notes, bindNote))
                           .field("modelNotePresentations", mapOf(o.ModelNotePresentations, bindPresentation))
                           .field("images", listOf(o.Images, bindImage))
                           .bind(*parsed, "");
  if (!s) return platform::fail(s.error());
  return o;
}

std::string writeSVGReportJSON(const SVGRenderReport& report) {
  Json j = Json::object();
  // Both lists are created before they are filled, so an empty report still carries both keys.
  j["leftOut"] = Json::array();
  for (const std::string& s : report.LeftOut) j["leftOut"].push_back(s);
  j["undrawnContainers"] = Json::array();
  for (const std::string& s : report.UndrawnContainers) j["undrawnContainers"].push_back(s);
  return platform::writeJSON(j, platform::WriteOptions{.indent = true});
}

// Options and file names may be mixed in any order; the first file name is the graph and the
// second the options. When an option is repeated, its last value wins.
RenderToolResult runRenderTool(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  std::optional<std::string> sequenceName;
  std::optional<std::string> reportPath;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--sequence" || a == "--report") {
      // The next argument is taken as the value whatever it looks like: "--sequence --report" asks
      // for a sequence named "--report".
      if (i + 1 >= args.size()) return failure(a + " needs a value; " + kUsage);
      (a == "--sequence" ? sequenceName : reportPath) = args[++i];
    } else if (a.starts_with("--")) {
      return failure("unknown argument " + a + "; " + kUsage);
    } else {
      files.push_back(a);
    }
  }
  if (files.empty() || files.size() > 2) return failure(kUsage);

  platform::Result<std::string> graphText = platform::readFile(files[0]);
  if (!graphText) return failure("read graph " + files[0] + ": " + graphText.error().message());
  platform::Result<Json> graphJSON = platform::parseJSON(*graphText);
  if (!graphJSON) return failure("read graph " + files[0] + ": " + graphJSON.error().message());
  std::optional<Graph> graph;
  // The text is parsed once just to tell null from a graph, as `readGraphJSON` is given the text
  // itself and is called only for a non-null document.
  if (!graphJSON->is_null()) {
    platform::Result<Graph> decoded = readGraphJSON(*graphText);
    if (!decoded) return failure("read graph " + files[0] + ": " + decoded.error().message());
    graph = std::move(*decoded);
  }

  SVGOptions options;
  // The options file is read and checked with --sequence too, so a bad one fails the run there as
  // well.
  if (files.size() == 2) {
    platform::Result<std::string> optionsText = platform::readFile(files[1]);
    if (!optionsText) return failure("read options " + files[1] + ": " + optionsText.error().message());
    platform::Result<SVGOptions> decoded = readSVGOptionsJSON(*optionsText);
    if (!decoded) return failure("read options " + files[1] + ": " + decoded.error().message());
    options = std::move(*decoded);
  }

  RenderToolResult result;
  // Stays at its default when a sequence is rendered, since only the whole-graph branch fills it.
  SVGRenderReport report;
  if (sequenceName) {
    if (!graph) return failure("no graph to render");
    const Sequence* found = nullptr;
    std::string known;
    static const std::vector<Sequence> kNone;
    // Both choices are existing vectors, so this binds without copying and `found` points into
    // `graph`, which must stay unchanged until the sequence is rendered.
    const std::vector<Sequence>& sequences = graph->Sequences ? *graph->Sequences : kNone;
    for (const Sequence& s : sequences) {
      // The first of several sequences with the same name is chosen; the loop still runs on to
      // collect the names for the error message.
      if (found == nullptr && s.Name == *sequenceName) found = &s;
      known += (known.empty() ? "" : ", ") + platform::quote(s.Name);
    }
    if (found == nullptr) {
      return failure("unknown sequence " + platform::quote(*sequenceName) + " (known: " +
                     (known.empty() ? "none" : known) + ")");
    }
    platform::Result<std::string> svg = RenderSequenceSVG(*found);
    if (!svg) return failure(svg.error().message());
    result.out = std::move(*svg);
  } else {
    // A null graph is passed on as a null pointer here, whereas the sequence branch refuses it.
    platform::Result<SVGRendering> rendering = RenderSVGWithReport(graph ? &*graph : nullptr, options);
    if (!rendering) return failure(rendering.error().message());
    result.out = std::move(rendering->SVG);
    report = std::move(rendering->Report);
  }
  if (reportPath) {
    // Opened only after rendering has succeeded, so a failed render does not truncate an existing
    // report. Binary mode keeps line ends as written.
    std::ofstream file(*reportPath, std::ios::binary | std::ios::trunc);
    std::string json = writeSVGReportJSON(report);
    file.write(json.data(), static_cast<std::streamsize>(json.size()));
    file.close();
    // Closing flushes the buffer first, so this one test covers opening, writing and flushing. On
    // failure the finished SVG is dropped too.
    if (!file) return failure("write report " + *reportPath);
  }
  return result;
}

}  // namespace kavor::graph
