#include "formats/csv_writer.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

#include "formats/out_buffer.h"
#include "formats/rows.h"
#include "framework/format.h"

namespace barwise {

using detail::Out;

namespace {

// A value is shown from the series' first period on: the wave indicators keep
// state below it that is not for display.
bool shown(const OutputSeries& s, int p) { return p >= s.first_period() && s.has_value(p); }

// A text field, quoted where a separator, a quote or a line break would split it.
std::string csv_text(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char ch : text) {
        if (ch == '"') out += '"';
        out += ch;
    }
    return out + "\"";
}

// The header and the rows of instances side by side over the same data;
// with several, each column says whose it is ("ID:SERIES").
void csv_header(Out& out, const std::vector<const HostedInstance*>& instances, bool colors,
                const Concealer& conceal) {
    out << "period,date";
    for (const HostedInstance* in : instances) {
        const std::string whose = instances.size() > 1 ? in->declaration().identifier() + ":" : std::string();
        for (const auto& s : in->outputs()) {
            out << ',' << conceal(whose + s->identifier());
            if (colors && s->has_period_colors()) out << ',' << conceal(whose + s->identifier()) << ".color";
        }
        for (const auto& m : in->marker_outputs())
            out << ',' << csv_text(conceal(whose + m->style().label)) << ','
                << csv_text(conceal(whose + m->style().label)) << ".text";
    }
    out << '\n';
}

// `gathered`, when given, holds the row's values of the output series in
// order (no value where one is not shown), read ahead by csv_rows.
void csv_row(Out& out, const std::vector<const HostedInstance*>& instances, const PriceData& data, int p,
             bool colors, const Concealer& conceal, const double* gathered = nullptr) {
    out << p << ',';
    if (p < data.size()) out.date(data.date(p));
    else if (auto date = period_date(data, p)) out.date(*date);
    for (const HostedInstance* in : instances) {
        for (const auto& s : in->outputs()) {
            const double value = gathered ? *gathered++ : shown(*s, p) ? (*s)[p] : kNoValue;
            const bool has = is_value(value);
            out << ',';
            if (has) out.number(value);
            if (colors && s->has_period_colors()) {
                out << ',';
                if (has) out << to_hex(s->color_at(p));
            }
        }
        for (const auto& m : in->marker_outputs()) {
            const Marker* marker = m->at(p);
            out << ',';
            if (marker) out.number(marker->price);
            out << ',';
            if (marker) out << csv_text(conceal(marker->text));
        }
    }
    out << '\n';
}

// The rows from `from` to `to`, a block at a time: the block's values are
// first read series by series, since a row reads one value from every series
// and a hundred series read across at once outrun the cache.
void csv_rows(Out& out, const std::vector<const HostedInstance*>& instances, const PriceData& data, int from, int to,
              bool colors, const Concealer& conceal) {
    constexpr int kBlock = 256;
    std::vector<const OutputSeries*> series;
    for (const HostedInstance* in : instances)
        for (const auto& s : in->outputs()) series.push_back(s.get());
    const std::size_t width = series.size();
    std::vector<double> block(width * kBlock);
    for (int start = from; start < to; start += kBlock) {
        const int end = std::min(to, start + kBlock);
        for (std::size_t k = 0; k < width; ++k) {
            const OutputSeries& s = *series[k];
            for (int p = start; p < end; ++p)
                block[static_cast<std::size_t>(p - start) * width + k] = shown(s, p) ? s[p] : kNoValue;
        }
        for (int p = start; p < end; ++p)
            csv_row(out, instances, data, p, colors, conceal, block.data() + static_cast<std::size_t>(p - start) * width);
    }
}
}  // namespace

void write_csv_header(std::ostream& stream, const HostedInstance& instance, bool colors, const Concealer& conceal,
                      const RowLabel* label) {
    Out out(stream);
    if (label) out << csv_text(conceal(label->column)) << ',';
    csv_header(out, {&instance}, colors, conceal);
}

void write_csv_row(std::ostream& stream, const HostedInstance& instance, const PriceData& data, int p, bool colors,
                   const Concealer& conceal) {
    Out out(stream);
    csv_row(out, {&instance}, data, p, colors, conceal);
}

void write_csv_rows(std::ostream& stream, const HostedInstance& instance, const PriceData& data,
                    const std::vector<int>& periods, bool colors, const Concealer& conceal, const RowLabel* label) {
    Out out(stream);
    const std::vector<const HostedInstance*> one{&instance};
    const std::string labelled = label ? csv_text(conceal(label->value)) + "," : std::string();
    for (int p : periods) {
        out << labelled;
        csv_row(out, one, data, p, colors, conceal);
    }
}

void write_csv(std::ostream& stream, const std::vector<const HostedInstance*>& instances, const PriceData& data,
               bool colors, const Concealer& conceal, unsigned threads) {
    int rows = 0;
    for (const HostedInstance* in : instances) rows = std::max(rows, row_count(*in, data));
    {
        Out out(stream);
        csv_header(out, instances, colors, conceal);
    }
    // Rows are formatted a chunk at a time on the threads, and written in order
    // as each chunk is done; a few chunks of about 256 KiB ahead at most, so
    // that the text in flight stays a few MiB whatever the size of the output.
    std::size_t width = 0;
    for (const HostedInstance* in : instances) width += in->outputs().size() + 2 * in->marker_outputs().size();
    const int chunk_rows = static_cast<int>(std::clamp<std::size_t>((1 << 18) / (24 + 20 * width), 64, 4096));
    const int chunks = (rows + chunk_rows - 1) / chunk_rows;
    auto format = [&](int chunk, Out& out) {
        csv_rows(out, instances, data, chunk * chunk_rows, std::min(rows, (chunk + 1) * chunk_rows), colors, conceal);
    };
    threads = std::min<unsigned>(std::max(threads, 1u), static_cast<unsigned>(std::max(chunks, 1)));
    if (threads == 1) {
        Out out(stream);
        for (int c = 0; c < chunks; ++c) format(c, out);
        return;
    }
    const int ahead = 2 * static_cast<int>(threads);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<std::string>> done(static_cast<std::size_t>(chunks));
    std::vector<std::string> spare;  // texts written, whose room the next chunks take
    int next = 0, written = 0;
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            std::unique_lock lock(mutex);
            while (true) {
                changed.wait(lock, [&] { return next >= chunks || next < written + ahead; });
                if (next >= chunks) return;
                const int chunk = next++;
                std::string text;
                if (!spare.empty()) {
                    text = std::move(spare.back());
                    spare.pop_back();
                }
                lock.unlock();
                {
                    Out out(text);
                    format(chunk, out);
                }
                lock.lock();
                done[static_cast<std::size_t>(chunk)] = std::move(text);
                changed.notify_all();
            }
        });
    for (int c = 0; c < chunks; ++c) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return done[static_cast<std::size_t>(c)].has_value(); });
        std::string text = std::move(*done[static_cast<std::size_t>(c)]);
        done[static_cast<std::size_t>(c)].reset();
        lock.unlock();
        stream.write(text.data(), static_cast<std::streamsize>(text.size()));
        lock.lock();
        spare.push_back(std::move(text));
        written = c + 1;
        changed.notify_all();
    }
    for (std::thread& w : workers) w.join();
}

void write_csv(std::ostream& out, const HostedInstance& instance, const PriceData& data, bool colors,
               const Concealer& conceal, unsigned threads) {
    write_csv(out, std::vector<const HostedInstance*>{&instance}, data, colors, conceal, threads);
}

}  // namespace barwise
