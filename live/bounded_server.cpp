#include "live/bounded_server.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace barwise::live {

using Clock = std::chrono::steady_clock;

struct BoundedServer::Connection {
    int fd = -1;
    std::string in;  // read and not yet answered: a head, or the start of one
    enum class State { Idle, Head, Closing } state = State::Idle;
    Clock::time_point deadline;  // of the state
    bool peer_done = false;      // the client sends nothing more
    std::size_t head_size = 0;   // of the whole head handed to a worker
    std::size_t dropped = 0;     // read while closing
    bool failed = false;         // a read failed, or a closing client sent too much
    bool unread = false;         // handed back with the next request's bytes, not looked at yet
};

// ------------------------------------------------------------------ heads

namespace {

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool token_char(unsigned char c) {
    return std::isalnum(c) || (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool range_header(std::string_view line) {
    const std::string_view name = line.substr(0, line.find(':'));
    return same_name(name, "Range") || same_name(name, "If-Range");
}

}  // namespace

HeadCheck check_head(std::string_view bytes, std::size_t limit) {
    HeadCheck out;
    auto refused = [&](int status) {
        out.verdict = HeadCheck::Verdict::Refused;
        out.status = status;
        return out;
    };
    const std::size_t end = bytes.find("\r\n\r\n");
    const std::string_view head = bytes.substr(0, end == std::string_view::npos ? limit + 1 : end + 4);
    // Lines end in CR LF, each CR begins one such end, and there is no NUL: seen as soon as they come.
    for (std::size_t i = 0; i < head.size(); ++i) {
        const char c = head[i];
        if (c == '\0' || (c == '\n' && (i == 0 || head[i - 1] != '\r')) ||
            (c == '\r' && i + 1 < head.size() && head[i + 1] != '\n'))
            return refused(400);
    }
    if (end == std::string_view::npos) return head.size() > limit ? refused(431) : out;
    if (head.size() > limit) return refused(431);
    out.head_size = head.size();

    // The request line: METHOD SP /target SP HTTP/1.x.
    std::string_view lines = head.substr(0, head.size() - 2);
    const std::string_view line = lines.substr(0, lines.find("\r\n"));
    lines.remove_prefix(line.size() + 2);
    const std::size_t a = line.find(' '), b = a == std::string_view::npos ? a : line.find(' ', a + 1);
    if (b == std::string_view::npos || line.find(' ', b + 1) != std::string_view::npos) return refused(400);
    const std::string_view method = line.substr(0, a), target = line.substr(a + 1, b - a - 1),
                           version = line.substr(b + 1);
    if (method.empty() || method.size() > 16 ||
        !std::all_of(method.begin(), method.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
        return refused(400);
    if (target.empty() || target.front() != '/' ||
        !std::all_of(target.begin(), target.end(), [](char c) { return c > ' ' && c < 0x7f; }))
        return refused(400);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        const bool versioned = version.size() == 8 && version.starts_with("HTTP/") && std::isdigit(version[5]) &&
                               version[6] == '.' && std::isdigit(version[7]);
        return refused(versioned ? 505 : 400);
    }

    bool body = false;
    while (!lines.empty()) {
        const std::string_view field = lines.substr(0, lines.find("\r\n"));
        lines.remove_prefix(field.size() + 2);
        const std::size_t colon = field.find(':');
        // No folded lines: a name, a colon and a value.
        if (colon == 0 || colon == std::string_view::npos ||
            !std::all_of(field.begin(), field.begin() + static_cast<long>(colon),
                         [](char c) { return token_char(static_cast<unsigned char>(c)); }))
            return refused(400);
        const std::string_view name = field.substr(0, colon), value = trimmed(field.substr(colon + 1));
        if (same_name(name, "Content-Length")) {
            if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return refused(400);
            body = body || value.find_first_not_of('0') != std::string_view::npos;
        } else if (same_name(name, "Transfer-Encoding")) {
            body = true;
        } else if (range_header(field)) {
            out.ranges = true;
        }
    }
    if (method != "GET" && method != "HEAD") return refused(405);
    if (body) return refused(413);
    out.verdict = HeadCheck::Verdict::Whole;
    return out;
}

namespace {

// The head without the lines that ask for a part of the answer.
std::string without_ranges(std::string_view head) {
    std::string out;
    out.reserve(head.size());
    for (std::size_t at = 0; at < head.size();) {
        const std::size_t end = head.find("\r\n", at) + 2;
        const std::string_view line = head.substr(at, end - at);
        if (at == 0 || !range_header(line)) out.append(line);
        at = end;
    }
    return out;
}

const char* reason(int status) {
    switch (status) {
        case 400: return "Bad Request";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 413: return "Content Too Large";
        case 431: return "Request Header Fields Too Large";
        case 503: return "Service Unavailable";
        case 505: return "HTTP Version Not Supported";
    }
    return "Error";
}

const char* explanation(int status) {
    switch (status) {
        case 405: return "only GET and HEAD are served\n";
        case 408: return "the request's head did not come in time\n";
        case 413: return "a request here has no body\n";
        case 431: return "the request's head is too long\n";
        case 503: return "too many requests at once: try again in a moment\n";
        case 505: return "HTTP/1.1 and HTTP/1.0 are served\n";
    }
    return "not a request this server reads\n";
}

std::string refusal(int status) {
    const std::string text = explanation(status);
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
                      "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(text.size()) +
                      "\r\nConnection: close\r\n";
    if (status == 405) out += "Allow: GET, HEAD\r\n";
    if (status == 503) out += "Retry-After: 1\r\n";
    return out + "\r\n" + text;
}

// httplib hands each accepted connection over at once, on its listening thread.
class HandOver final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

// Whether the answer being written said that its connection ends with it.
thread_local bool* answer_closes = nullptr;

// One answer's reads (of its head, read already) and writes, on the worker
// that writes it: a write that the client does not take within its time, or
// one under way when the server stops, fails.
class AnswerStream final : public httplib::Stream {
public:
    AnswerStream(int fd, std::string_view head, std::chrono::milliseconds write_time, const std::atomic<bool>& stopping)
        : fd_(fd), head_(head), write_time_(write_time), stopping_(stopping) {}

    bool failed() const { return failed_; }

    bool is_readable() const override { return read_ < head_.size(); }
    bool is_writable() const override {
        if (!wait_writable(Clock::now() + write_time_)) return false;
        // A client that has gone reads as the end of its input.
        char byte;
        return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) != 0;
    }
    ssize_t read(char* ptr, std::size_t size) override {
        const std::size_t n = std::min(size, head_.size() - read_);
        std::memcpy(ptr, head_.data() + read_, n);
        read_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, std::size_t size) override {
        std::size_t done = 0;
        // The time runs from the last byte the client took.
        auto deadline = Clock::now() + write_time_;
        while (done < size) {
            const ssize_t n = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                deadline = Clock::now() + write_time_;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!wait_writable(deadline)) return fail();
            } else {
                return fail();
            }
        }
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { address(::getpeername, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address(::getsockname, ip, port); }
    socket_t socket() const override { return fd_; }

private:
    // In short waits, so that a stop is seen at once.
    bool wait_writable(Clock::time_point deadline) const {
        while (!stopping_ && !failed_) {
            pollfd p{fd_, POLLOUT, 0};
            const int ready = ::poll(&p, 1, 50);
            if (ready > 0) return (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
            if (ready < 0 && errno != EINTR) return false;
            if (Clock::now() >= deadline) return false;
        }
        return false;
    }
    ssize_t fail() {
        failed_ = true;
        return -1;
    }
    void address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
        sockaddr_storage storage{};
        socklen_t size = sizeof storage;
        char host[NI_MAXHOST], service[NI_MAXSERV];
        if (get(fd_, reinterpret_cast<sockaddr*>(&storage), &size) != 0 ||
            ::getnameinfo(reinterpret_cast<sockaddr*>(&storage), size, host, sizeof host, service, sizeof service,
                          NI_NUMERICHOST | NI_NUMERICSERV) != 0)
            return;
        ip = host;
        port = std::atoi(service);
    }

    int fd_;
    std::string_view head_;
    std::size_t read_ = 0;
    std::chrono::milliseconds write_time_;
    const std::atomic<bool>& stopping_;
    bool failed_ = false;
};

// How long a closing connection's further input is read and dropped, so that
// the client reads its answer rather than a reset; and how much of it.
constexpr std::chrono::milliseconds kLinger{1'000};
constexpr std::size_t kLingerBytes = 1 << 20;

}  // namespace

// ------------------------------------------------------------------ the server

BoundedServer::BoundedServer(ServerLimits limits) : limits_(limits) {
    new_task_queue = [] { return new HandOver; };
    set_logger([](const httplib::Request&, const httplib::Response& response) {
        if (answer_closes && response.get_header_value("Connection") == "close") *answer_closes = true;
    });
    // What went wrong stays in the server: httplib would name it in a header.
    set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        response.status = 500;
        response.set_content("the server could not answer\n", "text/plain");
    });
}

BoundedServer::~BoundedServer() {
    stop();
    if (wake_ >= 0) ::close(wake_);
}

int BoundedServer::start(const std::string& host, int port) {
    const int bound = port == 0 ? bind_to_any_port(host) : (bind_to_port(host, port) ? port : -1);
    if (bound < 0) return -1;
    // httplib listens with a backlog of 5: clients that come together would wait for their connections
    // to be tried again, a second and more later. The connections themselves are bounded above.
    ::listen(svr_sock_, SOMAXCONN);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) return -1;
    reader_ = std::thread([this] { read_heads(); });
    for (int i = 0; i < limits_.workers; ++i) workers_.emplace_back([this] { answer_requests(); });
    listener_ = std::thread([this] {
        listen_after_bind();
        listening_ended_ = true;
    });
    // A stop before the listening loop runs would be lost (the loop marks itself running as it starts).
    while (!is_running() && !listening_ended_) std::this_thread::yield();
    return bound;
}

void BoundedServer::stop() {
    if (stopping_.exchange(true)) return;
    httplib::Server::stop();
    if (wake_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    }
    ready_changed_.notify_all();
    if (listener_.joinable()) listener_.join();
    if (reader_.joinable()) reader_.join();
    for (std::thread& w : workers_) w.join();
    workers_.clear();
    for (auto& c : ready_) close_now(*c);
    ready_.clear();
    for (auto& c : inbox_) close_now(*c);
    inbox_.clear();
}

bool BoundedServer::process_and_close_socket(socket_t sock) {
    if (stopping_ || open_ >= limits_.connections) {
        ::close(sock);
        return false;
    }
    ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
    ++open_;
    auto c = std::make_unique<Connection>();
    c->fd = sock;
    c->deadline = Clock::now() + limits_.idle_time;
    hand_to_reader(std::move(c));
    return true;
}

void BoundedServer::hand_to_reader(std::unique_ptr<Connection> c) {
    {
        std::lock_guard lock(inbox_mutex_);
        inbox_.push_back(std::move(c));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
}

void BoundedServer::close_now(Connection& c) {
    if (c.fd < 0) return;
    ::close(c.fd);
    c.fd = -1;
    --open_;
}

void BoundedServer::refuse(Connection& c, int status) {
    const std::string answer = refusal(status);
    // A few hundred bytes into an empty send buffer: taken whole, or the client is gone anyway.
    [[maybe_unused]] const ssize_t n = ::send(c.fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(c.fd, SHUT_WR);
    c.in.clear();
    c.state = Connection::State::Closing;
    c.deadline = Clock::now() + kLinger;
}

void BoundedServer::end(std::unique_ptr<Connection> c) {
    if (stopping_ || c->peer_done) {
        close_now(*c);
        return;
    }
    ::shutdown(c->fd, SHUT_WR);
    c->in.clear();
    c->state = Connection::State::Closing;
    c->deadline = Clock::now() + kLinger;
    hand_to_reader(std::move(c));
}

bool BoundedServer::take_input(Connection& c, Clock::time_point now) {
    using State = Connection::State;
    char buffer[16384];
    bool arrived = false;
    while (!c.peer_done) {
        // Up to the head's limit: more waits in the socket until this head is answered.
        const std::size_t room = c.state == State::Closing ? sizeof buffer
                                 : c.in.size() > limits_.head_bytes ? 0
                                 : std::min(sizeof buffer, limits_.head_bytes + 1 - c.in.size());
        if (room == 0) break;
        const ssize_t n = ::recv(c.fd, buffer, room, 0);
        if (n == 0) {
            c.peer_done = true;
        } else if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) c.failed = true;
            break;
        } else if (c.state == State::Closing) {
            c.dropped += static_cast<std::size_t>(n);
            if (c.dropped > kLingerBytes) c.failed = true;
        } else {
            if (c.state == State::Idle) {
                c.state = State::Head;
                c.deadline = now + limits_.head_time;
            }
            c.in.append(buffer, static_cast<std::size_t>(n));
            arrived = true;
        }
    }
    return arrived;
}

void BoundedServer::look_at(std::unique_ptr<Connection>& c, bool arrived, Clock::time_point now) {
    using State = Connection::State;
    if (!c->failed && c->state == State::Head && arrived) {
        const HeadCheck check = check_head(c->in, limits_.head_bytes);
        if (check.verdict == HeadCheck::Verdict::Refused) {
            refuse(*c, check.status);
        } else if (check.verdict == HeadCheck::Verdict::Whole) {
            c->head_size = check.head_size;
            if (check.ranges) {
                const std::string head = without_ranges(std::string_view(c->in).substr(0, check.head_size));
                c->in.replace(0, check.head_size, head);
                c->head_size = head.size();
            }
            std::unique_lock lock(ready_mutex_);
            if (static_cast<int>(ready_.size()) < limits_.waiting) {
                ready_.push_back(std::move(c));
                lock.unlock();
                ready_changed_.notify_one();
                return;
            }
            lock.unlock();
            refuse(*c, 503);
        }
    }
    const bool late = now >= c->deadline;
    if (!c->failed && c->state == State::Head && late && !c->peer_done) {
        refuse(*c, 408);
    } else if (c->failed || c->peer_done || late) {
        // A closing connection has lingered; an idle one is done with; a head cut off by its client is dropped.
        close_now(*c);
        c.reset();
    }
}

void BoundedServer::read_heads() {
    std::vector<std::unique_ptr<Connection>> open;
    std::vector<pollfd> fds;
    while (!stopping_) {
        {
            std::lock_guard lock(inbox_mutex_);
            for (auto& c : inbox_) open.push_back(std::move(c));
            inbox_.clear();
        }
        auto now = Clock::now();
        auto next = now + std::chrono::seconds(1);
        fds.assign(1, pollfd{wake_, POLLIN, 0});
        bool handed_back = false;  // with the next request read already
        for (const auto& c : open) {
            fds.push_back(pollfd{c->fd, POLLIN, 0});
            next = std::min(next, c->deadline);
            handed_back = handed_back || c->unread;
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
        ::poll(fds.data(), fds.size(), handed_back ? 0 : static_cast<int>(std::clamp<long long>(wait, 0, 1000)));
        if (stopping_) break;
        if (fds[0].revents & POLLIN) {
            std::uint64_t count;
            [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
        }
        now = Clock::now();
        for (std::size_t i = 0; i < open.size(); ++i) {
            const bool arrived = (fds[i + 1].revents != 0 && take_input(*open[i], now)) || open[i]->unread;
            open[i]->unread = false;
            look_at(open[i], arrived, now);
        }
        std::erase(open, nullptr);
    }
    for (auto& c : open) close_now(*c);
}

void BoundedServer::answer_requests() {
    while (true) {
        std::unique_ptr<Connection> c;
        {
            std::unique_lock lock(ready_mutex_);
            ready_changed_.wait(lock, [&] { return stopping_ || !ready_.empty(); });
            if (stopping_) return;
            c = std::move(ready_.front());
            ready_.pop_front();
        }
        bool closes = false, closed = false, answered = false;
        AnswerStream stream(c->fd, std::string_view(c->in).substr(0, c->head_size), limits_.write_time, stopping_);
        answer_closes = &closes;
        try {
            answered = process_request(stream, false, closed, nullptr);
        } catch (...) {
            // The connection ends; the server goes on.
        }
        answer_closes = nullptr;
        c->in.erase(0, c->head_size);
        if (!answered || stream.failed() || closed || closes || stopping_) {
            end(std::move(c));
            continue;
        }
        // The next request, read already or still to come.
        c->state = c->in.empty() ? Connection::State::Idle : Connection::State::Head;
        c->unread = !c->in.empty();
        c->deadline = Clock::now() + (c->in.empty() ? limits_.idle_time : limits_.head_time);
        hand_to_reader(std::move(c));
    }
}

}  // namespace barwise::live
