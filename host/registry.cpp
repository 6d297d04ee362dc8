#include "host/registry.h"

namespace barwise {

// Each indicator file defines one of these.

// Basic averages
const Module& mva_module();
const Module& ema_module();
const Module& lwma_module();
const Module& smma_module();
const Module& wma_module();

// Derived averages and the MACD family

// Momentum and bands

// Trend strength, stochastics and classic oscillators

// Server data

const std::vector<const Module*>& all_modules() {
    static const std::vector<const Module*> modules{
        // Basic averages
        &mva_module(),
        &ema_module(),
        &lwma_module(),
        &smma_module(),
        &wma_module(),
        // Derived averages and the MACD family
        // Momentum and bands
        // Trend strength, stochastics and classic oscillators
        // Server data
    };
    return modules;
}

}  // namespace barwise
