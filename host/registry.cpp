#include "host/registry.h"

namespace barwise {

// Each indicator file defines one of these.
const Module& mva_module();
const Module& ema_module();
const Module& lwma_module();
const Module& smma_module();
const Module& wma_module();

const std::vector<const Module*>& all_modules() {
    static const std::vector<const Module*> modules{
        // Basic averages
        &mva_module(),
        &ema_module(),
        &lwma_module(),
        &smma_module(),
        &wma_module(),
    };
    return modules;
}

}  // namespace barwise
