#include "second_reader.h"

#include <cstddef>
#include <sstream>

#include "files.h"
#include "platform/process.h"
#include "run_program.h"
#include "temp_dir.h"

namespace kavor::test {

std::expected<std::vector<SecondReading>, std::string> readWithSecondReader(
    const std::vector<std::string>& texts, const std::string& schemaPath) {
  TempDir dir;
  platform::ProcessOptions o;
  o.program = "python3";
  o.args = {sourceDir() + "/tests/support/second_reader.py"};
  if (!schemaPath.empty()) o.args.insert(o.args.end(), {"--schema", schemaPath});
  for (std::size_t i = 0; i < texts.size(); ++i) o.args.push_back(dir.write("text" + std::to_string(i) + ".yaml", texts[i]));
  o.env = {{"PYTHONIOENCODING", "utf-8"}, {"PYTHONDONTWRITEBYTECODE", "1"}};
  auto run = runProgram(o);
  if (!run) return std::unexpected(run.error());
  if (run->status.code != 0) return std::unexpected("second_reader.py " + run->status.text() + ": " + run->err);
  const std::string& out = run->out;
  const std::string& err = run->err;
  std::vector<SecondReading> readings;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded()) return std::unexpected("second_reader.py wrote a line that is not JSON: " + line);
    SecondReading r;
    if (j.contains("error")) {
      r.error = j["error"].get<std::string>();
    } else {
      r.value = j["value"];
      if (j.contains("schemaErrors")) r.schemaErrors = j["schemaErrors"].get<std::vector<std::string>>();
    }
    readings.push_back(std::move(r));
  }
  if (readings.size() != texts.size()) {
    return std::unexpected("second_reader.py read " + std::to_string(readings.size()) + " of " +
                           std::to_string(texts.size()) + " texts: " + err);
  }
  return readings;
}

}  // namespace kavor::test
