#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace barwise {

// Hides secrets (the session identifier) in every text barwise shows.
class Concealer {
public:
    void add(std::string secret) {
        if (!secret.empty()) secrets_.push_back(std::move(secret));
    }
    std::string operator()(std::string_view text) const;

private:
    std::vector<std::string> secrets_;
};

// The text on one line, for an error message: control characters written as
// escapes (\n, \x01), so that a name holding a line end cannot split it.
std::string one_line(std::string_view text);

// The text as valid UTF-8: each byte that does not belong to a well-formed
// sequence becomes U+FFFD.
std::string valid_utf8(std::string_view text);

// The text as a JSON string: quoted, as valid UTF-8, with escapes for quotes,
// backslashes and control characters.
std::string json_text(std::string_view text);

// "YYYY-MM-DD HH:MM:SS", with ".fff" (trailing zeros dropped) when the date
// has a fraction of a second; the second is never rounded up.
std::string date_text(double ole);

}  // namespace barwise
