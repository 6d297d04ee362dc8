#pragma once

#include <memory>
#include <string_view>

#include "framework/declaration.h"
#include "framework/instance.h"
#include "framework/texts.h"

namespace barwise {

struct ModuleTraits {
    // A name-only preparation sets the name and creates no series.
    bool honours_name_only = false;
    // Set, with the reason, when the module's own semantics differ from the
    // generic streaming and recalculation contract the tests hold every module to.
    std::string_view contract_exception = {};
};

// One indicator module: its identifier, its texts, its declaration entry
// point and a factory for its instances.
struct Module {
    std::string_view identifier;
    const TextTable* texts;
    void (*Init)(Declaration&);
    std::unique_ptr<Instance> (*create)();
    ModuleTraits traits;
};

// The module for an Instance class T with a static Init(Declaration&).
template <class T>
Module make_module(std::string_view identifier, const TextTable& texts, ModuleTraits traits = {}) {
    return Module{identifier, &texts, &T::Init, [] { return std::unique_ptr<Instance>(new T()); }, traits};
}

}  // namespace barwise
