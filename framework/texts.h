#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace barwise {

// Raised when a module asks for a key that has no text: a fault of the
// module's resource table, caught by the tests, never papered over.
class MissingText : public std::logic_error {
public:
    explicit MissingText(std::string_view key) : std::logic_error("no text for the resource key \"" + std::string(key) + "\"") {}
};

// The texts of one module, by key. A text whose key contains PARAM holds one
// "{}" placeholder, filled with the text of a second key.
class TextTable {
public:
    TextTable(std::initializer_list<std::pair<std::string_view, std::string_view>> entries) : entries_(entries) {}
    // A module's texts over the texts its family shares: its own first, then the family's.
    TextTable(const TextTable& family, std::initializer_list<std::pair<std::string_view, std::string_view>> entries)
        : entries_(entries), family_(&family) {}

    // nullptr when the key is not in this table (nor in its base).
    const std::string_view* find(std::string_view key) const;

private:
    std::vector<std::pair<std::string_view, std::string_view>> entries_;
    const TextTable* family_ = nullptr;
};

// The keys every module may use: the shared labels and formats of the
// declaration conventions.
const TextTable& shared_texts();

// Looks the key up in the module's table, then in the shared table.
std::string lookup_text(const TextTable* module, std::string_view key);

// Fills the one placeholder of a format text.
std::string fill_placeholder(std::string_view format, std::string_view value);

}  // namespace barwise
