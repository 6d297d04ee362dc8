// The reference market-summary server as its own program: started by the test
// on an ephemeral loopback port, asked once, and stopped again.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "host/http_client.h"
#include "tests/child_process.h"

namespace barwise {
namespace {

TEST(MarketServerProgram, AnswersOnTheLoopbackPortItPrints) {
    // Port 0 leaves the choice of a free port to the system, so the test can learn it only from
    // the line the server prints.
    testing::Child server({BARWISE_MARKET_SERVER, "--port", "0", "--session", "s-1", "--lf"});
    ASSERT_TRUE(server.started());
    const std::string line = server.first_line(testing::kAnswerSeconds);
    ASSERT_EQ(line.rfind("listening on port ", 0), 0u) << line;
    // The prefix checked above is 18 characters long, so the number starts at index 18; std::stoi
    // would throw if some other text stood there.
    const int port = std::stoi(line.substr(18));

    HttpClient client;
    ASSERT_TRUE(client.start("127.0.0.1", port,
                             "/vemrasa/servlet?RT=VEMRA&ver=2&sid=s-1&interval=H1&offerID=1&timeFrom=202401010000"
                             "&timeTo=202401010100",
                             false));
    ASSERT_TRUE(client.successful()) << client.error();
    const std::string& body = client.body();
    EXPECT_EQ(body.find("\r"), std::string::npos);
    const auto rows_at = body.find("<body>\n");
    // Without this assertion a missing body tag would leave npos in the substr() below, whose 7
    // skips the six characters of the tag and its line feed.
    ASSERT_NE(rows_at, std::string::npos);
    // Two rows of 34 fields for 00:00 and 01:00.
    const std::string first = body.substr(rows_at + 7, body.find('\n', rows_at + 7) - rows_at - 7);
    EXPECT_EQ(std::count(first.begin(), first.end(), ';'), 33) << first;
    EXPECT_EQ(first.rfind("R100202401010000", 0), 0u) << first;
    EXPECT_NE(body.find("R100202401010100"), std::string::npos);
    EXPECT_NE(body.find("</body>"), std::string::npos);
}

TEST(MarketServerProgram, RefusesAnAddressThatIsNotLoopbackAndAStartWithoutSessions) {
    testing::Child outside({BARWISE_MARKET_SERVER, "--host", "192.0.2.1", "--port", "0", "--session", "s-1"});
    ASSERT_TRUE(outside.started());
    // The two refusals end with different statuses: 1 for an address the server will not listen
    // on, 2 for a command line that names no session.
    EXPECT_EQ(outside.exit_status(testing::kAnswerSeconds), 1);
    testing::Child nobody({BARWISE_MARKET_SERVER, "--port", "0"});
    ASSERT_TRUE(nobody.started());
    EXPECT_EQ(nobody.exit_status(testing::kAnswerSeconds), 2);
}

}  // namespace
}  // namespace barwise
