#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace barwise::live {

// What one server lets its clients hold.
struct ServerLimits {
    int workers = 40;           // threads that answer requests, one request each
    int waiting = 64;           // whole requests waiting for a worker; one more is told to try later
    int connections = 256;      // open at once; one more is closed as it comes
    std::size_t head_bytes = 16 * 1024;
    std::chrono::milliseconds head_time{5'000};   // from a request's first byte to the end of its head
    std::chrono::milliseconds idle_time{5'000};   // a connection waiting for its next request
    std::chrono::milliseconds write_time{5'000};  // a write of an answer that the client does not take
};

// What the head of a request asks, as far as the server must know before it
// gives the request a worker: answered at once when it is not served.
struct HeadCheck {
    enum class Verdict { Incomplete, Refused, Whole } verdict = Verdict::Incomplete;
    int status = 0;             // of a refusal
    std::size_t head_size = 0;  // of a whole head, its empty line included
    bool ranges = false;        // it asks for a part of the answer
};
// The head at the start of `bytes`: only GET and HEAD, with no body, over
// HTTP/1.0 or 1.1, in lines ended by CR LF with no NUL, at most `limit` bytes.
HeadCheck check_head(std::string_view bytes, std::size_t limit);

// An HTTP server routed as httplib routes (GET and HEAD), whose clients
// cannot hold it: one thread reads the heads of every connection as they
// come, each within its time, and answers at once what is not served; only
// a whole head takes a worker, which answers it and hands the connection
// back to wait for the next. Requests have no body, and ranges are not
// served (the whole answer is). Stopping ends every connection at once.
class BoundedServer : private httplib::Server {
public:
    explicit BoundedServer(ServerLimits limits = {});
    ~BoundedServer() override;
    BoundedServer(const BoundedServer&) = delete;
    BoundedServer& operator=(const BoundedServer&) = delete;

    using httplib::Server::Get;
    using httplib::Server::set_pre_routing_handler;
    using HandlerResponse = httplib::Server::HandlerResponse;

    // Listens on host:port (port 0: any free one); the port, or -1.
    int start(const std::string& host, int port);
    // Ends the connections and the threads, whatever the clients do.
    void stop();
    bool stopping() const { return stopping_; }

private:
    struct Connection;

    bool process_and_close_socket(socket_t sock) override;

    using Clock = std::chrono::steady_clock;
    void read_heads();
    // What the client sent; whether anything of a request came.
    bool take_input(Connection& c, Clock::time_point now);
    // After input or a while: `c` stays, goes to the workers or is closed (null then).
    void look_at(std::unique_ptr<Connection>& c, bool arrived, Clock::time_point now);
    void answer_requests();
    // A refusal written at once; the connection then closes.
    void refuse(Connection& c, int status);
    // The connection ends: told so, with what the client still sends read and dropped a moment.
    void end(std::unique_ptr<Connection> c);
    void hand_to_reader(std::unique_ptr<Connection> c);
    void close_now(Connection& c);

    const ServerLimits limits_;
    std::atomic<bool> stopping_ = false, listening_ended_ = false;
    std::atomic<int> open_ = 0;
    int wake_ = -1;  // an eventfd that wakes the head reader

    std::thread listener_, reader_;
    std::vector<std::thread> workers_;

    std::mutex inbox_mutex_;
    std::vector<std::unique_ptr<Connection>> inbox_;  // for the head reader

    std::mutex ready_mutex_;
    std::condition_variable ready_changed_;
    std::deque<std::unique_ptr<Connection>> ready_;  // whole heads, for the workers
};

}  // namespace barwise::live
