// barwise-market-server: the reference market-summary server, for trying the
// server-data indicators by hand and for the tests.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "server/market_server.h"

namespace {

// Called once the port is bound. When stdout is a pipe it is fully buffered, so without the flush
// a program waiting for this line would not see it while the server runs.
void announce(int port) {
    std::printf("listening on port %d\n", port);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace barwise::server;
    Options options;
    // Collected in a list first, then merged below with the identifiers from the environment into
    // one set, where duplicates vanish.
    std::vector<std::string> sessions;
    CLI::App app{"The reference market-summary server (loopback only)"};
    app.add_option("--host", options.host, "Loopback address to listen on")->capture_default_str();
    app.add_option("--port", options.port, "Port to listen on; 0 picks a free one and prints it")
        ->capture_default_str()
        ->check(CLI::Range(0, 65535));
    app.add_option("--session", sessions,
                   "A session identifier the server accepts (repeatable; also BARWISE_SERVER_SESSIONS, comma-separated)");
    app.add_option("--csv", options.csv_path,
                   "Serve the rows of this file (interval,offerID,YYYYMMDDHHMM,soa,soq,boa,boq,sca,scq,bca,bcq) "
                   "instead of generated ones")
        ->check(CLI::ExistingFile);
    app.add_option("--delay-ms", options.knobs.delay_ms, "Wait this long before each answer")->check(CLI::Range(0, 600000));
    app.add_flag("--fail-500", options.knobs.fail_500, "Answer every request with HTTP 500");
    app.add_flag("--truncate", options.knobs.truncate, "Cut each body inside its last row");
    app.add_flag("--malformed", options.knobs.malformed, "Mix unreadable rows into each body");
    app.add_flag("--out-of-range", options.knobs.out_of_range, "Add a row before and after the requested range");
    app.add_flag("--no-body", options.knobs.no_body, "Answer with a page that has no <body>");
    app.add_flag("--no-rows", options.knobs.no_rows, "Answer with a body that holds no rows");
    app.add_flag("--unreadable", options.knobs.unreadable, "Cut every row short, so that none can be read");
    app.add_flag("--closed-weekends", options.knobs.closed_weekends,
                 "Send no rows for bars that begin on a Saturday or Sunday (UTC), as a closed market");
    app.add_option("--required-version", options.knobs.required_version,
                   "Answer a lower ver with the update-required text")
        ->capture_default_str();
    bool lf = false;
    app.add_flag("--lf", lf, "End lines with LF instead of CR LF");
    // Returns from main on a bad option and also for --help, so nothing below runs then.
    CLI11_PARSE(app, argc, argv);
    // The option is stated the other way round from the knob: without --lf, lines end in CR LF.
    options.knobs.crlf = !lf;

    for (auto& s : sessions) options.sessions.insert(s);
    // Adds to the identifiers given with --session and does not replace them.
    if (const char* env = std::getenv("BARWISE_SERVER_SESSIONS")) {
        std::string list = env;
        std::size_t start = 0;
        // Empty items are skipped: "a,,b" gives "a" and "b", and a trailing comma adds nothing.
        // The search for the last item finds no comma, so its end is set to the length and the
        // next start lies past it, which ends the loop.
        while (start <= list.size()) {
            std::size_t end = list.find(',', start);
            if (end == std::string::npos) end = list.size();
            if (end > start) options.sessions.insert(list.substr(start, end - start));
            start = end + 1;
        }
    }
    // With no identifier each request would be refused, so the program ends here. Exit code 2
    // tells this apart from a server that failed, which gives 1.
    if (options.sessions.empty()) {
        std::cerr << "no session identifier: give --session or BARWISE_SERVER_SESSIONS\n";
        return 2;
    }
    try {
        MarketSummaryServer server(std::move(options));
        // Blocks while the server listens. A port that cannot be bound arrives below as an
        // exception, as do a refused host and an unreadable CSV file from the constructor.
        server.run(announce);
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
