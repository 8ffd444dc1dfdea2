#pragma once
// The findings that need the workspace: unresolved references in
// declarative roles, unresolved imports and duplicate declarations. All of
// them are warnings; a lookup that passed something unresolved (an opaque
// outcome) never produces one.
#include <map>
#include <vector>

#include "sema/element.h"
#include "sema/resolve.h"

namespace sysmlls::sema {

// Unresolved typings, specialisations, import and alias targets, metadata
// types and satisfied or verified requirements of one unit.
std::vector<Finding> resolutionFindings(const Index& index, const Unit& unit);

// Duplicate declared names among the open units, reported on the later
// declaration (URI order, then source order) only. Keyed by unit.
std::map<const Unit*, std::vector<Finding>> duplicateFindings(const Index& index);

}  // namespace sysmlls::sema
