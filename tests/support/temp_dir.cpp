#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace kavor::test {
namespace fs = std::filesystem;

namespace {

// Gives the owner full rights on `root` and everything below, so that a
// test that made something read-only cannot keep it from being removed.
void makeRemovable(const fs::path& root) {
  std::error_code ec;
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
  if (!fs::is_directory(fs::symlink_status(root, ec))) return;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_symlink(ec)) continue;
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
}

}  // namespace

TempDir::TempDir() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string templ = (base / "kavor-test-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << templ << " failed: " << std::strerror(errno);
  }
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
  if (ec) {
    makeRemovable(path_);
    ec.clear();
    fs::remove_all(path_, ec);
  }
  if (ec) ADD_FAILURE() << "could not remove temporary folder " << path_ << ": " << ec.message();
}

std::string TempDir::join(std::string_view rel) const {
  std::string out = path_;
  out += '/';
  out += rel;
  return out;
}

std::string TempDir::write(std::string_view rel, std::string_view content) const {
  const std::string p = join(rel);
  std::error_code ec;
  fs::create_directories(fs::path(p).parent_path(), ec);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) ADD_FAILURE() << "could not write " << p;
  return p;
}

std::string TempDir::read(std::string_view rel) const {
  const std::string p = join(rel);
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "could not read " << p;
    return {};
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string TempDir::mkdir(std::string_view rel) const {
  const std::string p = join(rel);
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) ADD_FAILURE() << "could not create " << p << ": " << ec.message();
  return p;
}

void TempDir::touch(std::string_view rel, int seconds) const {
  std::string file = join(rel);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
  struct timeval times[2] = {{st.st_atim.tv_sec, 0}, {st.st_mtim.tv_sec + seconds, 0}};
  ASSERT_EQ(::utimes(file.c_str(), times), 0) << file;
}

std::map<std::string, std::string> treeSnapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = fs::relative(it->path(), dir).string();
    std::error_code kind;
    if (it->is_symlink(kind)) {
      out[rel] = "-> " + fs::read_symlink(it->path(), kind).string();
    } else if (it->is_regular_file(kind)) {
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      out[rel] = in ? bytes.str() : "<unreadable>";
    } else {
      out[rel] = "<folder>";
    }
  }
  return out;
}

}  // namespace kavor::test
