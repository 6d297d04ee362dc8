#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace barwise {

struct HttpLimits {
    std::chrono::milliseconds connect_timeout{10'000};
    // The whole request, connection included.
    std::chrono::milliseconds total_timeout{60'000};
    // A body larger than this makes the request unsuccessful.
    std::size_t max_body_bytes = 32u << 20;
    // How long release waits for a request in flight before abandoning it.
    std::chrono::milliseconds release_wait{1'000};
};

// One HTTP GET at a time, run on a worker thread of its own; the host thread
// asks whether it is still loading and, once it is not, for the outcome.
// Redirects are not followed, no proxy is used, and nothing is logged: the
// query may carry a credential.
class HttpClient {
public:
    explicit HttpClient(HttpLimits limits = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Starts a GET of http://host:port followed by the path and query. With
    // `background` it returns at once, otherwise when the request has ended.
    // `on_end`, when given, is called on the worker thread once the outcome
    // is final, also for a request that was abandoned. Refused (false) while
    // a request is in flight.
    bool start(const std::string& host, int port, const std::string& path_and_query, bool background,
               std::function<void()> on_end = {});

    bool loading() const;
    // The last request ended with a 2xx answer whose body is within the limit.
    bool successful() const;
    // The body of the last request that has ended ("" while loading).
    const std::string& body() const;
    // Why the last request was not successful, without its address ("" if it was).
    const std::string& error() const;

    // Waits for a request in flight up to the release wait, then abandons it;
    // true when nothing was left running.
    bool release();

    struct Request;  // shared with the worker thread

private:
    HttpLimits limits_;
    std::shared_ptr<Request> request_;
};

}  // namespace barwise
