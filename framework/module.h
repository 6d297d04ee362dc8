#pragma once

#include <algorithm>
#include <memory>
#include <string_view>
#include <type_traits>

#include "framework/declaration.h"
#include "framework/instance.h"
#include "framework/run_output.h"
#include "framework/texts.h"

namespace barwise {

struct ModuleTraits {
    // A name-only preparation sets the name and creates no series.
    bool honours_name_only = false;
    // Set, with the reason, when the module's own semantics differ from the
    // generic streaming and recalculation contract the tests hold every module to.
    std::string_view contract_exception = {};
    // Set when Update writes (or clears) every value and colour of every series
    // from the series' first period on, at every period: a full recalculation
    // then overwrites everything and need not clear the series first.
    bool rewrites_every_period = false;
    // What the module shows is its status text, not series values.
    bool status_is_output = false;
};

// One indicator module: its identifier, its texts, its declaration entry
// point, a factory for its instances and the loop that updates a run of
// periods of one of them.
struct Module {
    std::string_view identifier;
    const TextTable* texts;
    void (*Init)(Declaration&);
    std::unique_ptr<Instance> (*create)();
    ModuleTraits traits;
    // Calls Update(p, mode) for p from first to last on an instance this module
    // created, through its final class: no virtual call per period; for a
    // module with UpdateRange, runs of it instead.
    void (*update_periods)(Instance&, int first, int last, UpdateMode) = nullptr;
    // The same for one period, the newest-bar change and the nested update.
    void (*update_period)(Instance&, int period, UpdateMode) = nullptr;
};

// A module that also defines UpdateRange(first, last, mode): Update for each
// period from first to last in order, in one call, with the running state in
// locals. Update(p, mode) stays the path of one period by itself (a newest-bar
// change, a recompute, a nested update); both call the same steps and must
// give the same bits.
template <class T>
concept UpdatesRanges = requires(T& t, int first, int last, UpdateMode mode) { t.UpdateRange(first, last, mode); };

// The periods one UpdateRange call of a full recalculation covers: short
// enough that what a module writes and its nested instances read again is
// still in the cache, long enough that a call's setup is nothing beside it.
inline constexpr int kRunPeriods = 1024;

namespace module_detail {
// One run of UpdateRange, a function of its own: its loop is compiled apart
// from the loop of runs around it (which also catches RunFault), so that its
// running state stays in registers.
template <class T>
[[gnu::noinline]] void update_run(T& instance, int first, int last, UpdateMode mode) {
    instance.UpdateRange(first, last, mode);
}
}  // namespace module_detail

// The module for a final Instance class T with a static Init(Declaration&).
template <class T>
Module make_module(std::string_view identifier, const TextTable& texts, ModuleTraits traits = {}) {
    static_assert(std::is_final_v<T>, "the typed update loop calls Update without a virtual call");
    return Module{identifier, &texts, &T::Init, [] { return std::unique_ptr<Instance>(new T()); }, traits,
                  [](Instance& instance, int first, int last, UpdateMode mode) {
                      T& typed = static_cast<T&>(instance);
                      if constexpr (UpdatesRanges<T>) {
                          for (int from = first; from <= last; from += kRunPeriods) {
                              const int to = std::min(last, from + (kRunPeriods - 1));
                              try {
                                  module_detail::update_run(typed, from, to, mode);
                              } catch (const RunFault&) {
                                  for (int p = from; p <= to; ++p) typed.Update(p, mode);
                              }
                          }
                      } else {
                          for (int p = first; p <= last; ++p) typed.Update(p, mode);
                      }
                  },
                  [](Instance& instance, int period, UpdateMode mode) { static_cast<T&>(instance).Update(period, mode); }};
}

}  // namespace barwise
