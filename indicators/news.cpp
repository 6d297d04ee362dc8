// NEWS: the declaration of a news display over the chart, a switch and an
// importance filter. An instance is named and does nothing else.
#include "framework/conventions.h"
#include "framework/module.h"

namespace barwise {
namespace {

const TextTable kTexts{
    {"name", "News"},
    {"description", "A place for economic news over the chart; it shows nothing"},
    {"param_T_name", "Show news"},
    {"param_T_description", "Whether the news are shown"},
    {"param_IMP_name", "Importance"},
    {"param_IMP_description", "The least importance of the news shown"},
    {"string_alternative_IMP_All", "All"},
    {"string_alternative_IMP_MedOrAbove", "Medium or above"},
    {"string_alternative_IMP_High", "High"},
};

class News final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Bar, Placement::OverPrices, "");
        d.add_boolean("T", d.text("param_T_name"), d.text("param_T_description"), false);
        d.add_choice("IMP", d.text("param_IMP_name"), d.text("param_IMP_description"), "0");
        d.add_alternative("IMP", d.text("string_alternative_IMP_All"), "", "0");
        d.add_alternative("IMP", d.text("string_alternative_IMP_MedOrAbove"), "", "1");
        d.add_alternative("IMP", d.text("string_alternative_IMP_High"), "", "2");
    }

    // The parameters are declared, not read.
    void Prepare(bool) override { set_name(instance_name(identifier(), "", {source().name()})); }
    void Update(int, UpdateMode) override {}
};

}  // namespace

const Module& news_module() {
    static const Module module = make_module<News>("NEWS", kTexts, ModuleTraits{.honours_name_only = true});
    return module;
}

}  // namespace barwise
