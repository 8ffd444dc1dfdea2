#include "server/handlers/model_layout.h"

#include "manifest/manifest.h"
#include "platform/path.h"

namespace kavor::handlers {

namespace {

bool keptInFileName(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// The length of the UTF-8 sequence at `i`, or 1 for a byte that starts none.
std::size_t sequenceLength(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  std::size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 1;
  if (len == 1 || i + len > text.size()) return 1;
  for (std::size_t k = 1; k < len; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  return len;
}

// The position of the last element's ".", or npos.
std::size_t extensionDot(std::string_view path) {
  const std::size_t sep = path.find_last_of("/\\");
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return std::string_view::npos;
  return dot;
}

}  // namespace

std::string sanitizeFileComponent(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(keptInFileName(c) ? static_cast<char>(c) : '_');
      ++i;
    } else {
      // One "_" per character, or per byte that is not part of one.
      out.push_back('_');
      i += sequenceLength(text, i);
    }
  }
  const std::size_t first = out.find_first_not_of("._-");
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of("._-") - first + 1);
}

std::string stripModelExt(std::string_view path) {
  const std::size_t dot = extensionDot(path);
  return std::string(dot == std::string_view::npos ? path : path.substr(0, dot));
}

std::string canonicalLayoutPath(const std::string& modelFile) {
  auto dir = manifest::Find(modelFile);
  if (!dir) return modelFile;
  auto m = manifest::Load(*dir);
  if (!m) return modelFile;
  std::string name = sanitizeFileComponent(m->modelName);
  return platform::posix::join(*dir, name.empty() ? std::string("model") : name);
}

std::string variantsSidecarPath(const std::string& modelFile) {
  std::string path = canonicalLayoutPath(modelFile);
  const std::size_t dot = extensionDot(path);
  if (dot != std::string::npos) {
    const std::string_view ext = std::string_view(path).substr(dot);
    if (ext == ".sysml" || ext == ".kerml") path.resize(dot);
  }
  return path + ".variants.yaml";
}

}  // namespace kavor::handlers
