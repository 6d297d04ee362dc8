/*
 * Keeps the instrument table and converts times between the price data's zone and UTC. The table
 * starts from the built-in rows, and load_instruments feeds each parsed line through
 * set_instrument, so a file can both override and extend it. server_time takes a UTC moment from
 * the host's clock or the system's and passes it through convert_time, which goes by way of Unix
 * seconds.
 */
#include "framework/host_services.h"

#include <charconv>
#include <fstream>

#include <date/tz.h>

#include "framework/dates.h"
#include "framework/failure.h"

namespace barwise {

namespace {

// Turns an exception from the zone lookup into a Stop, the failure the host can show. The
// time-zone database owns the returned zone.
const date::time_zone* zone_named(const std::string& name) {
    try {
        return date::locate_zone(name);
    } catch (const std::exception&) {
        throw Stop("unknown time zone \"" + name + "\"");
    }
}

// Returns a view into the caller's characters, so it must not outlive them. A trailing carriage
// return goes too, which lets files with Windows line ends load.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

// Pairs quoted in JPY have a pip of 0.01 and 3 decimals, the others 0.0001 and 5, so prices carry
// one digit beyond the pip.
std::vector<Instrument> HostServices::builtin_instruments() {
    // Offer identifiers of the reference market-summary server.
    return {
        {"EUR/USD", "1", 0.0001, 5},  {"USD/JPY", "2", 0.01, 3},    {"GBP/USD", "3", 0.0001, 5},
        {"EUR/JPY", "4", 0.01, 3},    {"AUD/USD", "5", 0.0001, 5},  {"GBP/JPY", "6", 0.01, 3},
        {"USD/CAD", "7", 0.0001, 5},  {"AUD/JPY", "8", 0.01, 3},    {"USD/CHF", "9", 0.0001, 5},
        {"EUR/CHF", "10", 0.0001, 5}, {"NZD/USD", "11", 0.0001, 5}, {"EUR/AUD", "12", 0.0001, 5},
        {"EUR/GBP", "13", 0.0001, 5}, {"EUR/CAD", "14", 0.0001, 5}, {"GBP/CHF", "15", 0.0001, 5},
        {"CHF/JPY", "16", 0.01, 3},   {"CAD/JPY", "17", 0.01, 3},   {"NZD/JPY", "18", 0.01, 3},
        {"AUD/CAD", "19", 0.0001, 5}, {"AUD/NZD", "20", 0.0001, 5}, {"EUR/NZD", "21", 0.0001, 5},
        {"GBP/AUD", "22", 0.0001, 5},
    };
}

// The name must match exactly; an unknown one gives null. The pointer is into the table, so a
// later set_instrument may change the row or leave the pointer dangling.
const Instrument* HostServices::instrument(std::string_view name) const {
    for (const Instrument& row : instruments_)
        if (row.name == name) return &row;
    return nullptr;
}

void HostServices::set_instrument(Instrument row) {
    for (Instrument& existing : instruments_)
        if (existing.name == row.name) {
            existing = std::move(row);
            return;
        }
    instruments_.push_back(std::move(row));
}

void HostServices::load_instruments(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw Stop("cannot read the instrument file " + path);
    std::string line;
    // Blank and comment lines are counted too, so the number in the message is the line's place in
    // the file. Rows read before a bad line stay in the table.
    for (int number = 1; std::getline(in, line); ++number) {
        std::string_view text = trimmed(line);
        if (text.empty() || text.front() == '#') continue;
        auto fields = split_text(text, ';');
        Instrument row;
        bool ok = fields.size() == 4;
        if (ok) {
            row.name = std::string(trimmed(fields[0]));
            row.offer_id = std::string(trimmed(fields[1]));
            std::string_view pip = trimmed(fields[2]), precision = trimmed(fields[3]);
            // from_chars does not skip leading spaces, hence the trimming, and it stops quietly at
            // the first character it cannot use. Comparing the end pointer below therefore refuses
            // "5x".
            auto p = std::from_chars(pip.data(), pip.data() + pip.size(), row.pip_size);
            auto q = std::from_chars(precision.data(), precision.data() + precision.size(), row.precision);
            ok = !row.name.empty() && !row.offer_id.empty() && p.ec == std::errc() && p.ptr == pip.data() + pip.size() &&
                 q.ec == std::errc() && q.ptr == precision.data() + precision.size() && row.pip_size > 0 &&
                 row.precision >= 0;
        }
        if (!ok)
            throw Stop(path + ":" + std::to_string(number) + ": expected name;offer_id;pip_size;precision");
        set_instrument(std::move(row));
    }
}

double HostServices::convert_time(double when, TimeZone from, TimeZone to) const {
    // Returned untouched, fraction included; a real conversion rounds to the whole second.
    if (from == to) return when;
    using namespace std::chrono;
    // OLE day 0 is 1899-12-30; the zone rules work on the Unix scale.
    const long long unix_offset = 25569LL * 86400;
    // For example, 25569.5 becomes 43200, noon on 1970-01-01.
    const long long secs = ole_to_seconds(when) - unix_offset;
    const date::time_zone* zone = zone_named(price_zone_);
    long long out;
    if (from == TimeZone::PriceData) {
        date::local_seconds local{seconds{secs}};
        // Naming a choice keeps to_sys from throwing on a local time that a clock change skips or
        // repeats.
        out = zone->to_sys(local, date::choose::earliest).time_since_epoch().count();
    } else {
        date::sys_seconds sys{seconds{secs}};
        out = zone->to_local(sys).time_since_epoch().count();
    }
    return seconds_to_ole(out + unix_offset);
}

double HostServices::server_time(TimeZone zone) const {
    return convert_time(server_clock_ ? server_clock_() : now(), TimeZone::Utc, zone);
}

// Neighbouring separators give empty fields, and a trailing one gives an empty last field: "a;;b"
// yields "a", "", "b" and "a;" yields "a", "".
std::vector<std::string> HostServices::split_text(std::string_view text, char separator) {
    std::vector<std::string> fields;
    if (text.empty()) return fields;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(separator, start);
        fields.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return fields;
}

}  // namespace barwise
