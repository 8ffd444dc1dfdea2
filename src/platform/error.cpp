/*
 * Builds and compares error values. An Error holds a shared pointer to a node that is filled once
 * and then read only, so copies are cheap and share one identity, which `is` searches for through
 * sentinels and causes. `pathError` ties a system error number to the sentinels kept in function
 * statics here.
 */
#include "platform/error.h"

#include <cerrno>
#include <cstring>

namespace kavor::platform {

Error::Error(std::string message) : Error(std::move(message), {}) {}

Error::Error(std::string message, std::vector<Error> causes) {
  auto node = std::make_shared<Node>();
  node->message = std::move(message);
  node->causes = std::move(causes);
  node_ = std::move(node);
}

bool is(const Error& err, const Error& sentinel) {
  if (err.sameAs(sentinel)) return true;
  // `alsoIs` is searched recursively too, so an entry's own causes count as well.
  for (const Error& a : err.alsoIs()) {
    if (is(a, sentinel)) return true;
  }
  for (const Error& c : err.causes()) {
    if (is(c, sentinel)) return true;
  }
  return false;
}

Error wrap(std::string_view prefix, const Error& cause) {
  std::string msg(prefix);
  msg += ": ";
  msg += cause.message();
  return Error(std::move(msg), {cause});
}

const Error& errNotExist() {
  // Built on the first call and kept, so each caller compares against the same identity.
  static const Error e("file does not exist");
  return e;
}
const Error& errPermission() {
  static const Error e("permission denied");
  return e;
}
const Error& errExist() {
  static const Error e("file already exists");
  return e;
}

std::string errnoText(int errnum) {
  std::string text = std::strerror(errnum);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

Error pathError(std::string_view op, std::string_view path, int errnum) {
  std::string msg;
  msg.append(op).append(" ").append(path).append(": ").append(errnoText(errnum));
  std::vector<Error> also;
  switch (errnum) {
    case ENOENT:
    // ENOTDIR means an element on the way is no folder, so nothing can exist at that path.
    case ENOTDIR:
      also.push_back(errNotExist());
      break;
    case EACCES:
    case EPERM:
      also.push_back(errPermission());
      break;
    case EEXIST:
    case ENOTEMPTY:
      also.push_back(errExist());
      break;
    default:
      break;
  }
  // The raw errnum stays in the payload for callers that need more than the sentinel.
  return Error::typed(std::move(msg), PathError{std::string(op), std::string(path), errnum}, {}, std::move(also));
}

}  // namespace kavor::platform
