#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/color.h"
#include "framework/parameters.h"
#include "framework/price_source.h"
#include "framework/texts.h"

namespace barwise {

enum class Placement { OverPrices, OwnPane };

// Identifiers of a style triplet (colour, width, line style); an empty one
// leaves it out.
struct StyleIds {
    std::string_view color, width, style;
};

// What a module declares once in Init: who it is, what it reads, where it is
// drawn and which parameters it takes, in the order the user sees them.
class Declaration {
public:
    Declaration(std::string identifier, const TextTable* texts) : identifier_(std::move(identifier)), texts_(texts) {}

    // Declaration services.
    void set_name(std::string name) { name_ = std::move(name); }
    void set_description(std::string text) { description_ = std::move(text); }
    void set_required_source(SourceKind kind) { source_ = kind; }
    void set_placement(Placement placement) { placement_ = placement; }
    void set_group_tag(std::string group) { group_ = std::move(group); }
    void set_accepts_any_source() { accepts_any_source_ = true; }
    void set_replaces_source() { replaces_source_ = true; }
    void add_group(std::string_view title) { current_group_ = std::string(title); }
    void add_integer(std::string id, std::string label, std::string description, int value,
                     std::optional<int> minimum = std::nullopt, std::optional<int> maximum = std::nullopt);
    void add_real(std::string id, std::string label, std::string description, double value, double minimum,
                  double maximum);
    void add_boolean(std::string id, std::string label, std::string description, bool value);
    void add_choice(std::string id, std::string label, std::string description, std::string value);
    void add_alternative(std::string_view id, std::string shown, std::string description, std::string stored);
    void add_color(std::string id, std::string label, std::string description, Color value);
    void set_flag(std::string_view id, ParameterFlag flag);
    // The module's text for a key (its own table, then the shared keys).
    std::string text(std::string_view key) const { return lookup_text(texts_, key); }

    // What was declared.
    const std::string& identifier() const { return identifier_; }
    const std::string& name() const { return name_; }
    const std::string& description() const { return description_; }
    SourceKind required_source() const { return source_; }
    Placement placement() const { return placement_; }
    const std::string& group_tag() const { return group_; }
    bool accepts_any_source() const { return accepts_any_source_; }
    bool replaces_source() const { return replaces_source_; }
    const std::vector<Parameter>& parameters() const { return parameters_; }
    // Index of a parameter, or -1.
    int find(std::string_view id) const;
    const TextTable* texts() const { return texts_; }

private:
    Parameter& add(std::string id, ParameterKind kind, std::string label, std::string description, ParamValue value);
    Parameter& get(std::string_view id);

    std::string identifier_;
    const TextTable* texts_;
    std::string name_, description_, group_, current_group_;
    SourceKind source_ = SourceKind::Tick;
    Placement placement_ = Placement::OverPrices;
    bool accepts_any_source_ = false;
    bool replaces_source_ = false;
    std::vector<Parameter> parameters_;
};

// A declaration's parameters with values: the defaults unless changed.
class ParameterSet {
public:
    explicit ParameterSet(const Declaration& declaration);

    const Declaration& declaration() const { return *declaration_; }
    const ParamValue& value(std::string_view id) const;
    const ParamValue& at(std::size_t index) const { return values_[index]; }
    std::size_t size() const { return values_.size(); }

    // Each refuses an unknown identifier or a value of the wrong kind (a Stop);
    // an integer given for a real parameter is taken as a real.
    void set(std::string_view id, ParamValue value);
    void set_at(std::size_t index, ParamValue value);
    void set_integer(std::string_view id, int value) { set(id, value); }
    void set_text(std::string_view id, std::string value) { set(id, std::move(value)); }

private:
    const Declaration* declaration_;
    std::vector<ParamValue> values_;
};

}  // namespace barwise
