#include "support/log_capture.h"

namespace kavor::test {

namespace {
// "YYYY/MM/DD HH:MM:SS "
constexpr std::size_t kPrefixSize = 20;
}  // namespace

LogCapture::LogCapture() {
  previous_ = platform::setLogSink([this](std::string_view line) {
    std::lock_guard<std::mutex> lock(mu_);
    writes_.emplace_back(line);
  });
}

LogCapture::~LogCapture() { platform::setLogSink(std::move(previous_)); }

std::string LogCapture::text() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::string all;
  for (const std::string& w : writes_) all += w;
  return all;
}

std::vector<std::string> LogCapture::lines() const {
  const std::string all = text();
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    out.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::vector<std::string> LogCapture::messages() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  for (const std::string& w : writes_) {
    std::string m = w.size() >= kPrefixSize ? w.substr(kPrefixSize) : w;
    if (!m.empty() && m.back() == '\n') m.pop_back();
    out.push_back(std::move(m));
  }
  return out;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  writes_.clear();
}

}  // namespace kavor::test
