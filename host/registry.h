#pragma once

#include <vector>

#include "framework/module.h"

namespace barwise {

// Every module of the pack, in the order the lists show them.
const std::vector<const Module*>& all_modules();

}  // namespace barwise
