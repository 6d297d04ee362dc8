/*
 * Turns raw values into text fit to show or store: secrets masked, control characters escaped,
 * malformed UTF-8 replaced, dates formatted. Each function builds and returns a new string and
 * leaves its input alone. Only the concealer reads state, the secrets added to it beforehand, and
 * JSON quoting first passes its text through the UTF-8 repair.
 */
#include "formats/text.h"

#include <cstdio>

#include "formats/out_buffer.h"

namespace barwise {

std::string Concealer::operator()(std::string_view text) const {
    std::string out(text);
    // The search resumes after the three asterisks just written, so a replacement is not itself
    // searched for the same secret. It ends only because add() refuses empty secrets, which would
    // match everywhere.
    for (const std::string& secret : secrets_)
        for (auto at = out.find(secret); at != std::string::npos; at = out.find(secret, at + 3))
            out.replace(at, secret.size(), "***");
    return out;
}

std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        // Bytes from 0x80 up pass unchanged, so multibyte UTF-8 characters stay readable.
        if (byte >= 0x20 && byte != 0x7f) {
            out += ch;
        } else if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\r') {
            out += "\\r";
        } else if (ch == '\t') {
            out += "\\t";
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            out += escape;
        }
    }
    return out;
}

std::string valid_utf8(std::string_view text) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The length of the sequence and the range its second byte must lie in
        // (which excludes overlong forms, surrogates and code points past U+10FFFF).
        std::size_t length = 1;
        unsigned char low = 0x80, high = 0xBF;
        if (lead < 0x80) length = 1;
        else if (lead >= 0xC2 && lead <= 0xDF) length = 2;
        else if (lead == 0xE0) length = 3, low = 0xA0;
        else if (lead >= 0xE1 && lead <= 0xEC) length = 3;
        else if (lead == 0xED) length = 3, high = 0x9F;
        else if (lead >= 0xEE && lead <= 0xEF) length = 3;
        else if (lead == 0xF0) length = 4, low = 0x90;
        else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
        else if (lead == 0xF4) length = 4, high = 0x8F;
        else length = 0;
        // Counts the bytes that fit so far. For E2 82 41 it stops at 2 of 3: one replacement is
        // written, and 41 is read again as the letter A.
        std::size_t good = length == 0 ? 0 : 1;
        while (good > 0 && good < length && i + good < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + good]);
            if (next < (good == 1 ? low : 0x80) || next > (good == 1 ? high : 0xBF)) break;
            ++good;
        }
        if (length > 0 && good == length) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            // A bad lead byte, or a sequence cut short: one replacement for what was read of it.
            out.append(kReplacement);
            // A bad lead byte has good == 0, and without the minimum of 1 the loop would never
            // advance.
            i += std::max<std::size_t>(good, 1);
        }
    }
    return out;
}

std::string json_text(std::string_view raw) {
    std::string out = "\"";
    for (char ch : valid_utf8(raw)) {
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // Where char is signed, bytes of multibyte characters are negative; without the
                // cast they would be escaped as control characters.
                if (static_cast<unsigned char>(ch) < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(ch));
                    out += escape;
                } else {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

std::string date_text(double ole) {
    char text[48];
    detail::DayText day;
    // The result of write_date delimits the text, so the buffer needs no terminating null.
    return std::string(text, detail::write_date(text, ole, day));
}

}  // namespace barwise
