// The background HTTP client against local servers on loopback ports.
#include <gtest/gtest.h>

#include <chrono>
#include <httplib.h>
#include <thread>

#include "host/http_client.h"

namespace barwise {
namespace {

using namespace std::chrono_literals;

// A loopback server with a few answers that the client must treat with care.
class LocalServer {
public:
    // The handlers are registered before the thread starts, so no request can arrive ahead of
    // them. Binding happens here rather than on the thread, which makes port() valid as soon as
    // the constructor returns.
    LocalServer() {
        http_.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("fine", "text/plain"); });
        http_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(4096, 'x'), "text/plain");
        });
        http_.Get("/big-chunked", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
                // The provider is called with a growing offset until 1 MiB has gone out, in 1024
                // chunks of 1024 bytes. With no length announced, the client can only find the
                // excess by counting what arrives.
                if (offset >= 1 << 20) {
                    sink.done();
                    return true;
                }
                std::string chunk(1024, 'y');
                return sink.write(chunk.data(), chunk.size());
            });
        });
        http_.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            // Sleeps up to 500 times 10 ms, about 5 s, but looks at the flag each turn so that
            // shutdown need not wait for the rest.
            for (int i = 0; i < 500 && !stopping_; ++i) std::this_thread::sleep_for(10ms);
            res.set_content("late", "text/plain");
        });
        http_.Get("/elsewhere", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("http://127.0.0.2:9/ok");
        });
        port_ = http_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { http_.listen_after_bind(); });
    }
    ~LocalServer() {
        // The flag must be set before the join: otherwise a handler still sleeping in /slow could
        // hold the destructor for seconds.
        stopping_ = true;
        http_.stop();
        thread_.join();
    }
    int port() const { return port_; }

private:
    httplib::Server http_;
    std::thread thread_;
    // Atomic because the destructor sets it while a handler on a server thread may be reading it.
    std::atomic<bool> stopping_{false};
    int port_ = 0;
};

// Waits for the end of the request, bounded in count.
void wait(const HttpClient& client) {
    for (int i = 0; i < 1000 && client.loading(); ++i) std::this_thread::sleep_for(5ms);
    // A fatal assertion in a helper leaves only the helper, so the calling test goes on to its own
    // checks even after a failure here.
    ASSERT_FALSE(client.loading());
}

TEST(HttpClient, OutcomesOfARequest) {
    LocalServer server;
    HttpLimits limits;
    // The cap lies between the 4 bytes of /ok and the 4096 of /big, so only the size separates
    // these two outcomes.
    limits.max_body_bytes = 1000;
    limits.total_timeout = 300ms;
    struct Case {
        const char* path;
        bool successful;
        std::string body;
    };
    const Case cases[] = {
        {"/ok", true, "fine"},
        {"/big", false, ""},          // larger than the cap, length announced
        {"/big-chunked", false, ""},  // larger than the cap, length not announced
        {"/slow", false, ""},         // over the total time-out
        {"/elsewhere", false, ""},    // a redirect is not followed
        {"/missing", false, ""},      // 404
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        HttpClient client(limits);
        // A true result means the request was taken on, not that it succeeded: it is required for
        // the failing paths too.
        ASSERT_TRUE(client.start("127.0.0.1", server.port(), c.path, true));
        wait(client);
        EXPECT_EQ(client.successful(), c.successful) << client.error();
        EXPECT_EQ(client.body(), c.body);
        // An error text must be present exactly when the request failed; together with the empty
        // bodies above, no partial answer is left to be mistaken for a whole one.
        EXPECT_EQ(client.error().empty(), c.successful);
    }
}

TEST(HttpClient, OneRequestAtATimeAndAnAddressThatCouldChangeTheUrlIsRefused) {
    LocalServer server;
    HttpClient client;
    ASSERT_TRUE(client.start("127.0.0.1", server.port(), "/slow", true));
    EXPECT_TRUE(client.loading());
    // While /slow is pending the client is busy, and start reports that by returning false.
    EXPECT_FALSE(client.start("127.0.0.1", server.port(), "/ok", true));
    EXPECT_FALSE(client.release());  // abandoned after the release wait

    // Unlike a busy client, a refused address still gives true from start, but the request has
    // already ended as a failure, even in the background. Pasted into a URL, "evil.test/x?" would
    // name another host and push the port and path into the query.
    for (const char* host : {"evil.test/x?", "user@127.0.0.1", "", "127.0.0.1#"}) {
        ASSERT_TRUE(client.start(host, server.port(), "/ok", true));
        EXPECT_FALSE(client.loading()) << host;
        EXPECT_FALSE(client.successful()) << host;
    }
    // The path is checked as well as the host: a space in it ends the request in the same way.
    ASSERT_TRUE(client.start("127.0.0.1", server.port(), "/ok x", true));
    EXPECT_FALSE(client.successful());
}

TEST(HttpClient, ForegroundRequestReturnsWhenItHasEnded) {
    LocalServer server;
    HttpClient client;
    // The last argument is false, so start itself blocks until the end and no wait is needed
    // before reading the result.
    ASSERT_TRUE(client.start("127.0.0.1", server.port(), "/ok", false));
    EXPECT_FALSE(client.loading());
    EXPECT_TRUE(client.successful());
    EXPECT_EQ(client.body(), "fine");
}

}  // namespace
}  // namespace barwise
