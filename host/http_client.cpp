/*
 * Fetches one URL at a time with libcurl on a detached thread. start checks the address, builds
 * the URL and hands perform a shared Request; perform drives the transfer and passes the outcome
 * to finish, which publishes it to the host's accessors. Host and worker each hold a reference to
 * the Request, so either may let go first. The accessors read the outcome only after loading()
 * turns false.
 */
#include "host/http_client.h"

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <curl/curl.h>

namespace barwise {

struct HttpClient::Request {
    std::atomic<bool> cancel{false};
    std::mutex mutex;
    std::condition_variable ended_signal;
    bool ended = false;  // under mutex; body and error are final once set
    std::atomic<bool> done{false};
    bool ok = false;
    std::string body, error;
    std::size_t cap = 0;
    bool over_cap = false;
    std::function<void()> on_end;
};

namespace {

const std::string kEmpty;

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A host name or address literal; anything else could change the URL.
bool plain_host(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    for (unsigned char c : host)
        if (!(std::isalnum(c) || c == '.' || c == '-' || c == ':')) return false;
    return true;
}

bool plain_path(const std::string& path) {
    // The path is put right after the port, so without the slash "1/x" behind port 80 would read
    // as port 801. A # would cut off the rest as a fragment, and a space or line break would split
    // the request line.
    if (path.empty() || path.front() != '/') return false;
    for (unsigned char c : path)
        if (c <= 32 || c >= 127 || c == '#') return false;
    return true;
}

using Request = HttpClient::Request;

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* request = static_cast<Request*>(user);
    const std::size_t n = size * count;
    // A chunk is taken whole or not at all: with a cap of 100 and 90 bytes held, 20 more are
    // refused. libcurl then reports a mere write error, so the flag tells perform the real cause.
    if (request->body.size() + n > request->cap) {
        request->over_cap = true;
        return 0;  // aborts the transfer
    }
    request->body.append(data, n);
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Request*>(user)->cancel.load() ? 1 : 0;
}

void finish(Request& request, bool ok, std::string error) {
    {
        std::lock_guard lock(request.mutex);
        request.ok = ok;
        request.error = std::move(error);
        if (!ok) request.body.clear();
        request.ended = true;
        // Release order pairs with the acquire in loading(): a host that sees done also sees the
        // final ok, body and error without the mutex.
        request.done.store(true, std::memory_order_release);
        request.ended_signal.notify_all();
    }
    // Called outside the lock and after the signal, so a foreground start may return while this
    // still runs.
    if (request.on_end) request.on_end();
}

void perform(std::shared_ptr<Request> request, std::string url, HttpLimits limits) {
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    if (!easy || !multi) {
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        finish(*request, false, "the HTTP client could not start");
        return;
    }
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // An empty string switches off proxies, those from environment variables included.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    // Keeps libcurl from using signals for time-outs, which does not work well with several
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
    // Stops early when the server announces too great a length; write_body catches the answers
    // that announce none.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body_bytes));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, request.get());
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, request.get());
    // Without this libcurl does not call on_progress.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "barwise");
    curl_multi_add_handle(multi, easy);

    int running = 1;
    while (running && !request->cancel.load()) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) break;
        // Returns after 50 ms at the latest, so that cancel is looked at even on a silent
        // connection.
        if (running) curl_multi_poll(multi, nullptr, 0, 50, nullptr);
    }
    // Stands when the loop is left without a finished transfer, by cancel or a multi error.
    CURLcode code = CURLE_ABORTED_BY_CALLBACK;
    int left = 0;
    // Messages belong to the multi handle, so they are read before the handles are removed and
    // freed.
    while (CURLMsg* message = curl_multi_info_read(multi, &left))
        if (message->msg == CURLMSG_DONE) code = message->data.result;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);

    if (request->over_cap || code == CURLE_FILESIZE_EXCEEDED)
        finish(*request, false, "the answer is larger than " + std::to_string(limits.max_body_bytes) + " bytes");
    else if (code != CURLE_OK)
        finish(*request, false, curl_easy_strerror(code));
    else if (status < 200 || status > 299)
        finish(*request, false, "the server answered with HTTP status " + std::to_string(status));
    else
        finish(*request, true, "");
}

}  // namespace

HttpClient::HttpClient(HttpLimits limits) : limits_(limits) {}

HttpClient::~HttpClient() { release(); }

bool HttpClient::start(const std::string& host, int port, const std::string& path_and_query, bool background,
                       std::function<void()> on_end) {
    if (loading()) return false;
    request_ = std::make_shared<Request>();
    request_->cap = limits_.max_body_bytes;
    request_->on_end = std::move(on_end);
    // An unusable address still counts as a started request: it ends at once with an error, and
    // on_end runs on the calling thread.
    if (!plain_host(host) || port <= 0 || port > 65535 || !plain_path(path_and_query)) {
        finish(*request_, false, "the request address is not usable");
        return true;
    }
    init_curl_once();
    // An IPv6 literal needs brackets, or its own colons would be confused with the one before the
    // port.
    const bool literal_v6 = host.find(':') != std::string::npos;
    std::string url = "http://" + (literal_v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + path_and_query;
    // Detached: an abandoned request ends on its own and owns what it uses.
    std::thread(perform, request_, std::move(url), limits_).detach();
    if (!background) {
        std::unique_lock lock(request_->mutex);
        request_->ended_signal.wait(lock, [&] { return request_->ended; });
    }
    return true;
}

bool HttpClient::loading() const { return request_ && !request_->done.load(std::memory_order_acquire); }

bool HttpClient::successful() const { return request_ && !loading() && request_->ok; }

// The reference lasts until the next start replaces the request or the client is destroyed.
const std::string& HttpClient::body() const { return request_ && !loading() ? request_->body : kEmpty; }

const std::string& HttpClient::error() const { return request_ && !loading() ? request_->error : kEmpty; }

bool HttpClient::release() {
    if (!loading()) return true;
    {
        std::unique_lock lock(request_->mutex);
        if (request_->ended_signal.wait_for(lock, limits_.release_wait, [&] { return request_->ended; }))
            return true;
    }
    // Set before the host's reference goes, the last chance to reach the request. From here the
    // accessors answer as if no request had been made, and start is free again.
    request_->cancel.store(true);
    request_.reset();
    return false;
}

}  // namespace barwise
