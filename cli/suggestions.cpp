#include "cli/suggestions.h"

#include <algorithm>
#include <cctype>

namespace barwise::cli {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

// Edits from a to b: letters inserted, removed or replaced, two neighbours swapped.
std::size_t edits(const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// How many edits still make a slip of the hand: one in a short word, two in a longer one.
std::size_t slip_limit(std::string_view typed) { return typed.size() <= 4 ? 1 : 2; }

// The words of a name in lower case: "moving", "average", "convergence", "divergence".
std::vector<std::string> words_of(std::string_view name) {
    std::vector<std::string> words;
    std::string word;
    for (char ch : name) {
        if (std::isalnum(static_cast<unsigned char>(ch))) {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        } else if (ch != '\'' && !word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

// Whether the typed text abbreviates the name ("sma": Simple Moving Average),
// is one of its words or nearly ("stochastic", "bolinger"), or, long enough
// not to match by chance, a part of it ("moving av").
bool names(std::string_view typed, std::string_view name) {
    const std::string t = lower(typed);
    const std::vector<std::string> words = words_of(name);
    std::string initials;
    for (const auto& w : words) initials += w.front();
    if (t.size() >= 2 && t == initials) return true;
    if (t.size() >= 4 && lower(name).find(t) != std::string::npos) return true;
    return t.size() >= 5 && std::any_of(words.begin(), words.end(), [&](const std::string& w) {
               return w.size() >= 5 && edits(t, w) <= slip_limit(t);
           });
}

}  // namespace

std::vector<std::string> near_words(std::string_view typed, const std::vector<std::string>& known) {
    const std::string t = lower(typed);
    std::vector<std::pair<std::size_t, std::string>> near;
    for (const auto& word : known)
        if (const std::size_t n = edits(t, lower(word)); n <= slip_limit(t)) near.emplace_back(n, word);
    std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (auto& [n, word] : near) out.push_back(word);
    return out;
}

std::vector<const Declaration*> near_indicators(const Engine& engine, std::string_view typed) {
    constexpr std::size_t kAtMost = 6;
    std::vector<const Declaration*> out;
    auto add = [&](const Declaration* d) {
        if (out.size() < kAtMost && std::find(out.begin(), out.end(), d) == out.end()) out.push_back(d);
    };
    for (const Declaration* d : engine.declarations())
        if (names(typed, d->name())) add(d);
    std::vector<std::string> identifiers;
    for (const Declaration* d : engine.declarations()) identifiers.push_back(d->identifier());
    for (const std::string& id : near_words(typed, identifiers)) add(engine.find(id));
    return out;
}

std::string joined_with_or(const std::vector<std::string>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    return text;
}

}  // namespace barwise::cli
