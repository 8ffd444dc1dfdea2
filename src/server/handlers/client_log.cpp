/*
 * Takes batches of log entries from the page and appends them as JSON lines to one file. The
 * handler cuts the request body into compact entry texts, and the append step stamps each with the
 * receive time, rotates the file when it has grown too large and writes the batch. Entries are
 * spliced as text all the way, so their own bytes reach the log unparsed. Rotation and writing
 * share one mutex, which has to cover both.
 */
#include "server/handlers/client_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "atomicfile/lock.h"
#include "platform/engine_path.h"
#include "platform/json.h"
#include "platform/path.h"
#include "platform/scope_exit.h"
#include "platform/unicode.h"
#include "server/handlers/public_detail.h"
#include "server/handlers/respond.h"

namespace kavor::handlers {

using platform::fail;

namespace {

// One lock for the whole process: rotation and append never interleave.
std::mutex& clientLogMutex() {
  static std::mutex mu;
  return mu;
}

// The members of a compact JSON array, each as its own text. The array's
// bytes are kept: no value is read into a document and written again.
std::vector<std::string> splitCompactArray(std::string_view a) {
  std::vector<std::string> out;
  // "[]" has no members; without this return the last append below would add one empty entry for
  // it.
  if (a.size() <= 2) return out;
  size_t start = 1;
  int depth = 0;
  bool inString = false;
  // The bounds leave out the outer brackets, so depth 0 means between top-level members.
  // [1,{"a":[2,3]},"x,y"] gives three texts: the comma in the inner array is met at depth 2 and
  // the one in the string is skipped.
  for (size_t i = 1; i + 1 < a.size(); ++i) {
    char c = a[i];
    if (inString) {
      if (c == '\\') {
        // Steps over the escaped character, so an escaped quote does not end the string.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ',' && depth == 0) {
      out.emplace_back(a.substr(start, i - start));
      start = i + 1;
    }
  }
  // The last member has no comma after it and runs up to the closing bracket: for [1,2] start is 3
  // and the length is 5 - 1 - 3 = 1.
  out.emplace_back(a.substr(start, a.size() - 1 - start));
  return out;
}

platform::Status writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(platform::pathError("write", std::string(platform::kPageLogName), errno));
    }
    // A write may take only part of the data; the loop goes on with what is left.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

std::string clientLogDir() {
  if (const char* env = std::getenv("KAVOR_LOG_DIR")) {
    // A variable holding only blanks counts as unset.
    std::string_view dir = platform::trimSpace(env);
    if (!dir.empty()) return std::string(dir);
  }
  return std::string(platform::kLogsDir);
}

platform::Result<std::vector<std::string>> clientLogEntries(std::string_view body) {
  // A bare null body, an absent "entries" and a null "entries" all count as an empty batch, not as
  // an error.
  if (platform::trimSpace(body) == "null") return std::vector<std::string>{};
  auto object = platform::RawObject::scan(body);
  if (!object) return fail(object.error());
  std::string_view raw = object->get("entries");
  if (raw.empty()) return std::vector<std::string>{};
  auto compacted = platform::compact(raw);
  if (!compacted) return fail(compacted.error());
  if (*compacted == "null") return std::vector<std::string>{};
  if (compacted->empty() || compacted->front() != '[') return fail("entries: expected an array");
  return splitCompactArray(*compacted);
}

std::string clientLogLine(std::string_view entry, std::string_view recv) {
  std::string line = "{\"recv\":";
  platform::appendJSONString(line, recv);
  // With recv "T", {"a":1} becomes {"recv":"T","a":1}: the entry's own closing brace ends the
  // line. An empty object must take the other branch, since splicing it would leave a comma before
  // the brace; it becomes {"recv":"T","raw":{}}.
  if (entry.size() > 2 && entry.front() == '{') {
    line += ',';
    line.append(entry.substr(1));
  } else {
    line += ",\"raw\":";
    line.append(entry);
    line += '}';
  }
  return line;
}

platform::Status appendClientLog(const std::string& dir, const std::vector<std::string>& entries,
                                 platform::Instant now) {
  // The default folder lies below the working folder, which may be a model
  // folder that came with links: it is reached without following any. A
  // folder named in the environment is the user's own choice; only the log
  // file in it must not be a link.
  const bool below = !platform::posix::isAbs(dir);
  const std::string anchor = below ? "." : dir;
  const std::string rel = below ? dir : ".";
  if (!below) {
    if (auto s = atomicfile::mkdirAll(dir, 0755); !s) return s;
  }
  // Held from the size check until the function returns. Otherwise two requests could both find
  // the file too large, and the second would move the fresh file over the previous one just kept.
  std::lock_guard lock(clientLogMutex());
  auto folder = platform::openEngineFolder(anchor, rel, true);
  if (!folder) return fail(folder.error());
  platform::ScopeExit closeFolder([fd = *folder] { ::close(fd); });
  const std::string name(platform::kPageLogName);
  const std::string previous = name + ".1";
  struct stat st {};
  // The size is judged before this batch is added, so the file can pass the limit by one batch,
  // and a file of exactly 2097152 bytes is not yet rotated. A missing file fails the stat and
  // skips rotation.
  if (::fstatat(*folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) > kClientLogRotateBytes) {
    // Both names are replaced themselves, never what a link there leads to.
    (void)::unlinkat(*folder, previous.c_str(), 0);
    (void)::renameat(*folder, name.c_str(), *folder, previous.c_str());
  }
  const std::string file = platform::posix::join(dir, name);
  // O_CREAT starts the new file after a rotation. If the rename failed, its result is ignored and
  // the entries go on the end of the old file, so a failed rotation loses no entries.
  auto opened = platform::openEngineFile(anchor, platform::posix::join(rel, name), O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (!opened) return fail(opened.error());
  int fd = *opened;
  const std::string recv = platform::rfc3339Local(now, platform::TimePrecision::nanoseconds);
  std::string lines;
  for (const std::string& entry : entries) {
    lines += clientLogLine(entry, recv);
    lines += '\n';
  }
  platform::Status written = writeAll(fd, lines);
  // The file is closed whether or not the write succeeded, but a write error takes precedence over
  // a close error.
  if (::close(fd) != 0 && written) return fail(platform::pathError("close", file, errno));
  return written;
}

server::Handler ClientLog(std::function<std::string()> dir) {
  return [dir = std::move(dir)](server::Request& req, server::Response& res) {
    setJSONContentType(res);
    if (req.method != "POST") {
      writeJSONStatus(res, 405, "method_not_allowed", "");
      return;
    }
    if (req.bodyError || req.body.size() > kClientLogBodyLimit) {
      writeJSONStatus(res, 400, "invalid_request", "invalid JSON body");
      return;
    }
    auto entries = clientLogEntries(req.body);
    if (!entries) {
      writeJSONStatus(res, 400, "invalid_request", "invalid JSON body");
      return;
    }
    // An empty batch answers "ok" without touching the folder or the file.
    if (!entries->empty()) {
      auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
      // The folder is asked for on each such request, so with the default a changed environment
      // value counts from the next batch.
      if (auto s = appendClientLog(dir(), *entries, now); !s) {
        writeJSONStatus(res, 500, "write_failed", publicDetail(s.error()));
        return;
      }
    }
    writeJSONStatus(res, 200, "ok", "");
  };
}

}  // namespace kavor::handlers
