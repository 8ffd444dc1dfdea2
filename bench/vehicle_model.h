#pragma once
// A generated single-package model of 1,581 lines in the proportions of a
// typical vehicle model: part, port and state definitions, usages with
// ports, connections and a state machine. The graph benchmarks share it.
#include <sstream>
#include <string>

namespace kavor::bench {

inline constexpr int kModelLines = 1581;

// One package: per subsystem a port definition, a part definition with
// attributes and ports, usages wired by connections; a controller with a
// state machine; filled to kModelLines with attribute lines of the vehicle.
// Its attributes are typed by ScalarValues::Real, which only
// `importsScalarValues` makes resolvable.
inline std::string vehicleModel(bool importsScalarValues = false) {
  std::ostringstream out;
  int lines = 0;
  auto line = [&](const std::string& text) {
    out << text << "\n";
    ++lines;
  };
  line("package Vehicle {");
  // Without it every "Real" is unresolved: a warning for most lines.
  if (importsScalarValues) line("    private import ScalarValues::*;");
  const int subsystems = 36;
  for (int i = 0; i < subsystems; ++i) {
    std::string n = std::to_string(i);
    line("    port def Signal" + n + " {");
    line("        out attribute value" + n + " : Real;");
    line("    }");
    line("    part def Unit" + n + " {");
    line("        attribute mass" + n + " : Real;");
    line("        attribute power" + n + " : Real;");
    line("        port output" + n + " : Signal" + n + ";");
    line("        port input" + n + " : ~Signal" + n + ";");
    line("    }");
  }
  line("    part def Car {");
  for (int i = 0; i < subsystems; ++i) line("        part unit" + std::to_string(i) + " : Unit" + std::to_string(i) + ";");
  for (int i = 0; i + 1 < subsystems; ++i) {
    std::string a = std::to_string(i), b = std::to_string(i + 1);
    line("        connect unit" + a + ".output" + a + " to unit" + b + ".input" + a + ";");
  }
  line("    }");
  line("    part def Controller {");
  line("        state def Modes {");
  line("            entry; then off;");
  const int states = 12;
  for (int s = 0; s < states; ++s) line("            state mode" + std::to_string(s) + ";");
  line("            state off;");
  for (int s = 0; s < states; ++s) {
    std::string from = s == 0 ? "off" : "mode" + std::to_string(s - 1);
    line("            transition t" + std::to_string(s) + " first " + from + " then mode" + std::to_string(s) + ";");
  }
  line("        }");
  line("    }");
  line("    part def Fleet {");
  int extra = 0;
  while (lines < kModelLines - 2) {
    line("        attribute load" + std::to_string(extra) + " : Real;");
    ++extra;
  }
  line("    }");
  line("}");
  return out.str();
}

}  // namespace kavor::bench
