#pragma once
// Errors as values. An Error has a message, zero or more causes and an
// optional typed payload. Identity (not text) decides what an error "is":
// `is(err, sentinel)` walks the whole cause tree comparing identities, so two
// sentinels with the same text are still different errors.
#include <cassert>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

namespace kavor::platform {

class Error {
 public:
  // A leaf error. Each call makes a new identity; sentinels are just Errors
  // kept in a static and compared by identity.
  explicit Error(std::string message);
  // An error whose causes are `causes` (what errorf's %w arguments become).
  Error(std::string message, std::vector<Error> causes);

  // An error carrying a record of type T, found later with as<T>(). It also
  // counts as each of `alsoIs` (e.g. a missing-file error counts as
  // errNotExist()).
  template <class T>
  static Error typed(std::string message, T payload, std::vector<Error> causes = {},
                     std::vector<Error> alsoIs = {}) {
    Error e(std::move(message), std::move(causes));
    auto node = std::make_shared<Node>(*e.node_);
    node->payload = std::make_shared<const T>(std::move(payload));
    node->payloadType = std::type_index(typeid(T));
    node->alsoIs = std::move(alsoIs);
    e.node_ = std::move(node);
    return e;
  }

  const std::string& message() const { return node_->message; }
  const std::vector<Error>& causes() const { return node_->causes; }

  // True when both are the very same error value (copies share identity).
  bool sameAs(const Error& other) const { return node_ == other.node_; }

  // The payload of this error alone (not its causes), or nullptr.
  template <class T>
  const T* payload() const {
    if (!node_->payload || node_->payloadType != std::type_index(typeid(T))) return nullptr;
    return static_cast<const T*>(node_->payload.get());
  }

  const std::vector<Error>& alsoIs() const { return node_->alsoIs; }

 private:
  struct Node {
    std::string message;
    std::vector<Error> causes;
    std::shared_ptr<const void> payload;
    std::type_index payloadType = std::type_index(typeid(void));
    std::vector<Error> alsoIs;
  };
  std::shared_ptr<const Node> node_;
};

// Whether `err`, or anything in its cause tree, is `sentinel` (or declares
// that it counts as it).
bool is(const Error& err, const Error& sentinel);

// The first payload of type T found in the cause tree, depth first.
template <class T>
const T* as(const Error& err) {
  if (const T* p = err.payload<T>()) return p;
  for (const Error& c : err.causes()) {
    if (const T* p = as<T>(c)) return p;
  }
  return nullptr;
}

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string message) { return std::unexpected<Error>(Error(std::move(message))); }

// "prefix: cause" with `cause` as the one cause.
Error wrap(std::string_view prefix, const Error& cause);

// File-system sentinels.
const Error& errNotExist();
const Error& errPermission();
const Error& errExist();

// The payload of file-system failures.
struct PathError {
  std::string op;
  std::string path;
  int errnum = 0;
};

// "op path: reason", reason being strerror's text with its first letter
// lower-cased; counts as the matching sentinel.
Error pathError(std::string_view op, std::string_view path, int errnum);

// The system's text for errno `errnum`, first letter lower-cased.
std::string errnoText(int errnum);

}  // namespace kavor::platform
