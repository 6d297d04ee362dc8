// The live page server under hostile and careless clients on this machine:
// requests it does not serve are answered at once and their connections
// closed, slow or many clients leave the pages reachable, a page far behind
// the feed reloads rather than replays, and SIGTERM ends it whatever the
// clients do. Every wait is bounded by a few seconds.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/engine.h"
#include "host/sample.h"
#include "live/page_server.h"
#include "tests/child_process.h"
#include "tests/command.h"

namespace barwise {
namespace {

using Clock = std::chrono::steady_clock;
using testing::Child;
using testing::read_file;
using testing::temp_path;

Clock::time_point after_seconds(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// A connection of the test's own to the server: bytes in and out as written.
class RawClient {
public:
    explicit RawClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
        if (fd_ >= 0) ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    }
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return fd_ >= 0; }

    // False once the server no longer takes what is sent (it may have answered and closed).
    bool send(std::string_view bytes, double seconds = 2) {
        const auto deadline = after_seconds(seconds);
        while (!bytes.empty() && fd_ >= 0 && Clock::now() < deadline) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd p{fd_, POLLOUT, 0};
                ::poll(&p, 1, 50);
            } else {
                return false;
            }
        }
        return bytes.empty();
    }

    // What the server sent until `until` is seen, it closed the connection,
    // `limit` bytes came or the deadline passed.
    std::string read(Clock::time_point deadline, std::string_view until = {}, std::size_t limit = 16 << 20) {
        while (fd_ >= 0 && !closed_ && received_.size() < limit && Clock::now() < deadline) {
            if (!until.empty() && received_.find(until) != std::string::npos) break;
            pollfd p{fd_, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 100))) <= 0) continue;
            char buffer[65536];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) received_.append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR)) closed_ = true;
        }
        return received_;
    }
    std::string read_all(double seconds) { return read(after_seconds(seconds)); }
    // The server closed the connection (or reset it).
    bool closed() const { return closed_; }
    std::string status_line() const { return received_.substr(0, received_.find("\r\n")); }

private:
    int fd_ = -1;
    std::string received_;
    bool closed_ = false;
};

// `barwise serve` on a port of its own, once it said where it listens.
struct Served {
    explicit Served(std::vector<std::string> args, bool input = false)
        : errors(temp_path("page_server.err")),
          child(
              [&] {
                  args.insert(args.begin(), {BARWISE_CLI, "serve"});
                  args.insert(args.end(), {"--port", "0"});
                  return args;
              }(),
              testing::ChildOptions{{}, input, errors}) {
        const std::string url = child.first_line(30);
        if (url.starts_with("http://127.0.0.1:")) port = std::stoi(url.substr(17));
    }
    std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }
    // The document once the instance is shown (the page is served before it is computed).
    std::string shown_document() const {
        for (auto deadline = after_seconds(10); Clock::now() < deadline;
             std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
            const auto [status, body] = get("/data.json");
            if (status == 200 && body != "null\n") return body;
        }
        return "";
    }
    // A plain GET of the path, answered within `seconds`; its status and body.
    std::pair<int, std::string> get(const std::string& path, double seconds = 2) const {
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(std::chrono::duration<double>(seconds));
        client.set_read_timeout(std::chrono::duration<double>(seconds));
        auto result = client.Get(path);
        return result ? std::pair{result->status, result->body} : std::pair{-1, std::string()};
    }

    std::string errors;
    Child child;
    int port = -1;
};

std::string fixture(const std::string& name) { return std::string(BARWISE_SOURCE_DIR) + "/tests/data/" + name; }

// Clients that send their request's head a line at a time, slowly, until told to stop.
class Tricklers {
public:
    Tricklers(int port, int count, std::chrono::milliseconds every) {
        for (int i = 0; i < count; ++i) {
            clients_.push_back(std::make_unique<RawClient>(port));
            clients_.back()->send("GET /data.json HTTP/1.1\r\n");
        }
        thread_ = std::thread([this, every] {
            for (int line = 0; !stop_; ++line) {
                for (auto& c : clients_) c->send("X-Slow-" + std::to_string(line) + ": a\r\n", 0.01);
                for (auto waited = std::chrono::milliseconds(0); waited < every && !stop_; waited += std::chrono::milliseconds(10))
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~Tricklers() {
        stop_ = true;
        thread_.join();
    }
    const std::vector<std::unique_ptr<RawClient>>& clients() const { return clients_; }

private:
    std::vector<std::unique_ptr<RawClient>> clients_;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

// ------------------------------------------------------------------ requests it does not serve

TEST(PageServer, RequestsItDoesNotServeAreAnsweredAtOnceAndTheirConnectionClosed) {
    Served served({"MVA", "--data", fixture("bars.csv")});
    ASSERT_GT(served.port, 0) << read_file(served.errors);
    const std::string document = served.shown_document();
    ASSERT_NE(document, "");
    const std::string host = served.host();
    std::string ranges = "bytes=0-";
    for (int i = 1; i < 2000; ++i) ranges += ",0-";
    struct Case {
        std::string what, request, status;
    };
    const Case cases[] = {
        // Ranges are not served: the whole document, not two thousand copies of it.
        {"many ranges", "GET /data.json HTTP/1.1\r\n" + host + "Range: " + ranges + "\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 200 OK"},
        {"a large body posted", "POST /data.json HTTP/1.1\r\n" + host + "Content-Length: 300000000\r\n\r\n" +
                                    std::string(65536, 'x'),
         "HTTP/1.1 405 "},
        {"a large body with a GET", "GET /data.json HTTP/1.1\r\n" + host + "Content-Length: 300000000\r\n\r\n",
         "HTTP/1.1 413 "},
        {"a body of no told length", "GET /data.json HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n5\r\n",
         "HTTP/1.1 413 "},
        {"PUT without a body", "PUT /data.json HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 405 "},
        {"HTTP/9.9", "GET / HTTP/9.9\r\n" + host + "\r\n", "HTTP/1.1 505 "},
        {"bare line feeds", "GET / HTTP/1.1\n" + host.substr(0, host.size() - 2) + "\n\n", "HTTP/1.1 400 "},
        {"line feeds alone", "\n\n\n\n", "HTTP/1.1 400 "},
        {"a NUL in the path", std::string("GET /\0x HTTP/1.1\r\n", 18) + host + "\r\n", "HTTP/1.1 400 "},
        {"a head too long", "GET / HTTP/1.1\r\n" + host + "X-Long: " + std::string(40000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawClient client(served.port);
        ASSERT_TRUE(client.connected());
        client.send(c.request);
        const std::string answer = client.read_all(2);
        EXPECT_TRUE(client.closed()) << "the connection was still open after 2 s";
        EXPECT_EQ(client.status_line().substr(0, c.status.size()), c.status) << answer.substr(0, 200);
        if (c.what == "many ranges") {
            const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
            EXPECT_TRUE(body == document) << body.size() << " bytes, not the document's " << document.size();
        }
    }
    // The server is none the worse.
    EXPECT_TRUE(served.get("/data.json") == std::pair(200, document));
}

// ------------------------------------------------------------------ slow and many clients

TEST(PageServer, PagesStayReachableWhileSlowClientsTrickleTheirHeads) {
    Served served({"MVA", "--data", fixture("bars.csv")});
    ASSERT_GT(served.port, 0) << read_file(served.errors);
    Tricklers slow(served.port, 45, std::chrono::milliseconds(500));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const char* path : {"/data.json", "/", "/data.json"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(served.get(path).first, 200);
    }
}

TEST(PageServer, AHundredEventClientsLeaveThePagesReachable) {
    Served served({"MVA", "--data", fixture("bars.csv")});
    ASSERT_GT(served.port, 0) << read_file(served.errors);
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 100; ++i) {
        clients.push_back(std::make_unique<RawClient>(served.port));
        clients.back()->send("GET /events?after=0 HTTP/1.1\r\n" + served.host() + "\r\n");
    }
    // Each is answered: a stream of events, or 503 on a connection that then closes.
    const auto deadline = after_seconds(3);
    int streams = 0, refused = 0;
    for (auto& c : clients) {
        c->read(deadline, "\r\n\r\n");
        const std::string status = c->status_line();
        if (status == "HTTP/1.1 200 OK") {
            ++streams;
        } else if (status.starts_with("HTTP/1.1 503 ")) {
            ++refused;
            c->read(deadline);
            EXPECT_TRUE(c->closed()) << "a 503 left its connection open";
        }
    }
    EXPECT_EQ(streams, 32);
    EXPECT_EQ(refused, 68);
    // The streams follow the events: the page, which has one, is told to reload.
    EXPECT_NE(clients.front()->read(after_seconds(2), "event: reload").find("event: reload"), std::string::npos);
    for (const char* path : {"/data.json", "/"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(served.get(path).first, 200);
    }
}

TEST(PageServer, SigtermEndsItWithinTwoSecondsWhateverTheClientsDo) {
    Served served({"MVA", "--follow", "--bar-size", "H1"}, true);
    ASSERT_GT(served.port, 0) << read_file(served.errors);
    served.child.write_input("date,open,high,low,close,volume\n2024-03-04 00:00,99.5,101,98.5,100,1000\n");
    Tricklers slow(served.port, 30, std::chrono::milliseconds(300));
    std::vector<std::unique_ptr<RawClient>> followers;
    for (int i = 0; i < 5; ++i) {
        followers.push_back(std::make_unique<RawClient>(served.port));
        followers.back()->send("GET /events?after=0 HTTP/1.1\r\n" + served.host() + "\r\n");
    }
    // A page asked for and never read.
    RawClient unread(served.port);
    unread.send("GET / HTTP/1.1\r\n" + served.host() + "\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    served.child.send_signal(SIGTERM);
    EXPECT_EQ(served.child.exit_status(2), 0) << read_file(served.errors);
}

// ------------------------------------------------------------------ a page far behind

TEST(PageServer, APageFarBehindTheFeedReloadsRatherThanReplaysIt) {
    Served served({"MVA", "--follow", "--bar-size", "H1", "--param", "N=2"}, true);
    ASSERT_GT(served.port, 0) << read_file(served.errors);
    // Some 60,000 rows, read in many blocks: many megabytes of events.
    std::string rows = "date,open,high,low,close,volume\n";
    constexpr int kRows = 60'000;
    for (int p = 0; p < kRows; ++p) {
        // Hourly from 2000-01-01.
        const std::time_t when = 946'684'800 + std::time_t{3600} * p;
        std::tm fields{};
        gmtime_r(&when, &fields);
        char row[96];
        const std::size_t date = std::strftime(row, sizeof row, "%Y-%m-%d %H:%M", &fields);
        std::snprintf(row + date, sizeof row - date, ",1.%04d,1.%04d,1.%04d,1.%04d,%d\n", p % 9000, p % 9000 + 5,
                      p % 9000, p % 9000 + 2, p);
        rows += row;
    }
    ASSERT_TRUE(served.child.write_input(rows));
    served.child.close_input();
    // The feed's end is told with a reload once its final state is there.
    int version = -1;
    for (auto deadline = after_seconds(20); Clock::now() < deadline && version < 0;) {
        const auto [status, document] = served.get("/data.json", 5);
        if (status == 200 && document.find("\"periods\":" + std::to_string(kRows) + ",") != std::string::npos) {
            const std::string page = served.get("/", 5).second;
            const std::size_t at = page.find("window.barwiseLive = {version: ");
            if (at != std::string::npos) version = std::stoi(page.substr(at + 31));
        }
        if (version < 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_GT(version, 3);
    // From the start: a reload, not megabytes of rows.
    RawClient far(served.port);
    far.send("GET /events?after=1 HTTP/1.1\r\n" + served.host() + "\r\n");
    const std::string told = far.read(after_seconds(3), "\n\n", 1 << 20);
    const std::size_t body = told.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << told.substr(0, 200);
    EXPECT_NE(told.find("event: reload\n", body), std::string::npos) << told.substr(0, 300);
    EXPECT_EQ(told.find("event: rows", body), std::string::npos) << told.substr(0, 300);
    // Just behind: the rows it lacks, then the reload of the end.
    RawClient near(served.port);
    near.send("GET /events?after=" + std::to_string(version - 2) + " HTTP/1.1\r\n" + served.host() + "\r\n");
    // (A backlog goes in batches of up to a megabyte of rows: an event of their JSON rows is a few.)
    const std::string caught_up = near.read(after_seconds(3), "event: reload\n", 16 << 20);
    EXPECT_NE(caught_up.find("id: " + std::to_string(version - 1) + "\nevent: rows\n"), std::string::npos)
        << caught_up.substr(0, 300);
    EXPECT_NE(caught_up.find("id: " + std::to_string(version) + "\nevent: reload\n"), std::string::npos)
        << caught_up.substr(0, 300);
}


// ------------------------------------------------------------------ in this process, with short limits

// A live page of MVA over the sample, shown as computed once, with the limits given.
class ShownPage {
public:
    explicit ShownPage(live::LivePage::Limits limits) : page_(state_, conceal_, limits) {
        data_ = sample_bars(200);
        instance_ = &engine_.create("MVA", data_);
        instance_->recalculate();
        port_ = page_.start("127.0.0.1", 0);
        page_.show(*instance_, *data_, true, conceal_);
    }
    int port() const { return port_; }
    std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }
    live::LivePage& page() { return page_; }

private:
    std::mutex state_;
    Concealer conceal_;
    Engine engine_;
    std::shared_ptr<PriceData> data_;
    HostedInstance* instance_ = nullptr;
    live::LivePage page_;
    int port_ = -1;
};

live::LivePage::Limits short_limits() {
    live::LivePage::Limits limits;
    limits.server.head_time = std::chrono::milliseconds(500);
    limits.server.idle_time = std::chrono::milliseconds(500);
    return limits;
}

TEST(LivePage, AHeadThatDoesNotComeInTimeIsCutOffAndAnIdleConnectionClosed) {
    ShownPage shown(short_limits());
    ASSERT_GT(shown.port(), 0);
    RawClient idle(shown.port());
    {
        // A line every 100 ms: the head is never whole within its half second.
        Tricklers slow(shown.port(), 3, std::chrono::milliseconds(100));
        for (const auto& c : slow.clients()) {
            c->read_all(2);
            EXPECT_TRUE(c->closed());
            EXPECT_EQ(c->status_line(), "HTTP/1.1 408 Request Timeout");
        }
    }
    idle.read_all(2);
    EXPECT_TRUE(idle.closed());
    EXPECT_EQ(idle.read_all(0), "") << "an idle connection is closed without a word";
    // A connection kept alive between requests is served again, then closed once idle.
    RawClient again(shown.port());
    const std::string request = "GET /favicon.ico HTTP/1.1\r\n" + shown.host() + "\r\n";
    again.send(request);
    EXPECT_TRUE(again.read(after_seconds(2), "\r\n\r\n").starts_with("HTTP/1.1 204 No Content\r\n"));
    EXPECT_FALSE(again.closed());
    again.send(request);
    const std::string answers = again.read_all(2);
    EXPECT_NE(answers.find("HTTP/1.1 204 No Content\r\n", 1), std::string::npos) << answers;
    EXPECT_TRUE(again.closed());
}

TEST(LivePage, AFullPoolRefusesRatherThanQueuesWithoutBound) {
    live::LivePage::Limits limits;
    limits.server.workers = 1;
    limits.server.waiting = 1;
    ShownPage shown(limits);
    ASSERT_GT(shown.port(), 0);
    // The one worker follows the events; one request waits for it, and the next is refused.
    RawClient follower(shown.port()), waiting(shown.port()), refused(shown.port());
    follower.send("GET /events?after=0 HTTP/1.1\r\n" + shown.host() + "\r\n");
    EXPECT_NE(follower.read(after_seconds(2), "event: reload").find("event: reload"), std::string::npos);
    waiting.send("GET /data.json HTTP/1.1\r\n" + shown.host() + "\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    refused.send("GET /data.json HTTP/1.1\r\n" + shown.host() + "\r\n");
    refused.read_all(2);
    EXPECT_EQ(refused.status_line(), "HTTP/1.1 503 Service Unavailable");
    EXPECT_TRUE(refused.closed());
    EXPECT_EQ(waiting.read_all(0.2), "");
    // Stopping ends them all at once, the stream included.
    const auto start = Clock::now();
    shown.page().stop();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    follower.read_all(2);
    EXPECT_TRUE(follower.closed());
}

}  // namespace
}  // namespace barwise
