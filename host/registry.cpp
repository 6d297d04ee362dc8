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
const Module& tma_module();
const Module& kama_module();
const Module& vidya_module();
const Module& regression_module();
const Module& ppma_module();
const Module& md_module();
const Module& macd_module();
const Module& tmacd_module();
const Module& osc_module();
const Module& kri_module();
const Module& obos_module();

// Momentum and bands
const Module& rsi_module();
const Module& arsi_module();
const Module& cmo_module();
const Module& roc_module();
const Module& rlw_module();
const Module& bb_module();
const Module& bb_percentages_module();
const Module& mae_module();
const Module& dnc_module();

// Trend strength, stochastics and classic oscillators
const Module& dmi_module();
const Module& adx_module();
const Module& atr_module();
const Module& sfk_module();
const Module& ssd_module();
const Module& stochastic_module();
const Module& cci_module();
const Module& tsi_module();
const Module& aroon_module();
const Module& asi_module();

// Volume and the Alligator family
const Module& ad_module();
const Module& cho_module();
const Module& cmf_module();
const Module& obv_module();
const Module& ao_module();
const Module& ac_module();
const Module& alligator_module();
const Module& gator_module();

// Stops and overlays
const Module& sar_module();
const Module& ha_module();
const Module& ich_module();

// Swings and waves
const Module& fractal_module();
const Module& zigzag_module();
const Module& ewo_module();
const Module& ew_module();
const Module& ewn_module();

// Server data
const Module& real_volume_module();
const Module& transactions_module();
const Module& directional_real_volume_module();
const Module& on_balance_real_volume_module();
const Module& market_movers_index_module();

// Session levels and chart annotations
const Module& pivot_module();
const Module& showtimetoend_module();
const Module& news_module();

const std::vector<const Module*>& all_modules() {
    static const std::vector<const Module*> modules{
        // Basic averages
        &mva_module(),
        &ema_module(),
        &lwma_module(),
        &smma_module(),
        &wma_module(),
        // Derived averages and the MACD family
        &tma_module(),
        &kama_module(),
        &vidya_module(),
        &regression_module(),
        &ppma_module(),
        &md_module(),
        &macd_module(),
        &tmacd_module(),
        &osc_module(),
        &kri_module(),
        &obos_module(),
        // Momentum and bands
        &rsi_module(),
        &arsi_module(),
        &cmo_module(),
        &roc_module(),
        &rlw_module(),
        &bb_module(),
        &bb_percentages_module(),
        &mae_module(),
        &dnc_module(),
        // Trend strength, stochastics and classic oscillators
        &dmi_module(),
        &adx_module(),
        &atr_module(),
        &sfk_module(),
        &ssd_module(),
        &stochastic_module(),
        &cci_module(),
        &tsi_module(),
        &aroon_module(),
        &asi_module(),
        // Volume and the Alligator family
        &ad_module(),
        &cho_module(),
        &cmf_module(),
        &obv_module(),
        &ao_module(),
        &ac_module(),
        &alligator_module(),
        &gator_module(),
        // Stops and overlays
        &sar_module(),
        &ha_module(),
        &ich_module(),
        // Swings and waves
        &fractal_module(),
        &zigzag_module(),
        &ewo_module(),
        &ew_module(),
        &ewn_module(),
        // Server data
        &real_volume_module(),
        &transactions_module(),
        &directional_real_volume_module(),
        &on_balance_real_volume_module(),
        &market_movers_index_module(),
        // Session levels and chart annotations
        &pivot_module(),
        &showtimetoend_module(),
        &news_module(),
    };
    return modules;
}

}  // namespace barwise
