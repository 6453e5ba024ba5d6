/*
 * Exercises the admin HTTP server over real loopback connections: the account list, the errors for
 * other paths and methods, connection reuse, shutdown, time limits, the connection bound and a
 * shortage of descriptors. A test adds its accounts and changes limits first, then calls
 * startServer(), and only then sends requests. Direct calls that store a snapshot, close a server
 * or start serving go through io.call(), while the requests themselves are made from the test's
 * own thread.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/admin_server_fixture.h"
#include "support/http_connection.h"
#include "support/http_request.h"
#include "support/stderr_capture.h"

namespace sandbox {
namespace {

using namespace std::chrono_literals;
using AdminAccountsTest = test::AdminServerFixture;
using test::HttpConnection;
using test::httpRequest;

TEST_F(AdminAccountsTest, ListsTheSnapshotsByAccountID) {
  // Added out of order on purpose. The list is sorted by byte value, so the capital in "Zed" puts
  // it before "alpha"; "delta" has no snapshot yet and must be left out.
  for (const char* id : {"beta", "alpha", "gamma", "Zed"}) addAccount(id, true);
  addAccount("delta", false);
  startServer();
  const auto reply = httpRequest(port, "GET", "/sandbox/accounts");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers.at("content-type"), "application/json");
  std::string want;
  for (const char* id : {"Zed", "alpha", "beta", "gamma"}) {
    want += (want.empty() ? "[" : ",") + snapshotJson(id);
  }
  want += "]\n";
  EXPECT_EQ(reply.body, want);
}

TEST_F(AdminAccountsTest, AListThatCannotBeEncodedIsAnErrorNotAnEmptySuccess) {
  addAccount("alpha", true);
  addAccount("beta", true);
  io.call(
      [this] {
        // HUGE_VAL is infinity, which JSON cannot express. "alpha" could still be encoded, but the
        // whole list fails instead of silently lacking an account.
        AccountPayload broken{.AccountID = "beta", .Balance = HUGE_VAL};
        handles.at("beta")->store(cfg, broken, trackers["beta"]);
        return 0;
      },
      5s, "store a snapshot without a JSON form");
  startServer();
  const auto reply = httpRequest(port, "GET", "/sandbox/accounts");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, R"({"error":"the answer cannot be encoded"})"
                        "\n");
}

TEST_F(AdminAccountsTest, ListsNothingBeforeTheFirstSnapshot) {
  addAccount("alpha", false);
  startServer();
  const auto reply = httpRequest(port, "GET", "/sandbox/accounts");
  EXPECT_EQ(reply.status, 200);
  // An account without a snapshot is skipped, and the empty result is still an array, not null.
  EXPECT_EQ(reply.body, "[]\n");
}

TEST_F(AdminAccountsTest, AnswersOtherPathsAndMethodsWithTheirErrors) {
  addAccount("alpha", true);
  startServer();
  // A path without a route gives 404 whatever the method; a known path with the wrong method gives
  // 405 and names the right one in Allow. The method is judged before the account is looked up, so
  // PUT on the deposit of "nobody" is 405. An empty id, as in accounts//deposit, matches no route.
  const struct {
    std::string method;
    std::string target;
    int status;
    std::string allow;  // empty: no Allow header
  } cases[] = {
      {"GET", "/sandbox/accounts?limit=1&x", 200, ""},
      {"GET", "/", 404, ""},
      {"GET", "/sandbox", 404, ""},
      {"GET", "/sandbox/accounts/", 404, ""},
      {"GET", "/sandbox/accounts/alpha", 404, ""},
      {"POST", "/sandbox/accounts//deposit", 404, ""},
      {"POST", "/sandbox/accounts/alpha/deposit/more", 404, ""},
      {"POST", "/sandbox/accounts", 405, "GET"},
      {"DELETE", "/sandbox/accounts?x=1", 405, "GET"},
      {"GET", "/sandbox/accounts/alpha/deposit", 405, "POST"},
      {"PUT", "/sandbox/accounts/nobody/deposit", 405, "POST"},
      {"POST", "/sandbox/accounts//reset", 404, ""},
      {"POST", "/sandbox/accounts/alpha/reset/all", 404, ""},
      {"GET", "/sandbox/accounts/alpha/reset", 405, "POST"},
      {"GET", "/metrics", 404, ""},  // a server given no metrics page
  };
  for (const auto& c : cases) {
    const std::string what = c.method + " " + c.target;
    const auto reply = httpRequest(port, c.method, c.target);
    EXPECT_EQ(reply.status, c.status) << what;
    // Other tests check the list's body; here the status is enough.
    if (c.status == 200) continue;
    EXPECT_EQ(reply.headers.at("content-type"), "text/plain; charset=utf-8") << what;
    EXPECT_EQ(reply.body, c.status == 404 ? "404 page not found\n" : "Method Not Allowed\n")
        << what;
    EXPECT_EQ(reply.headers.contains("allow") ? reply.headers.at("allow") : "", c.allow) << what;
  }
}

TEST_F(AdminAccountsTest, KeepsTheConnectionForTheNextRequest) {
  addAccount("alpha", true);
  startServer();
  HttpConnection connection(port);
  const struct {
    std::string method;
    std::string target;
    std::string body;
    int status;
  } requests[] = {
      {"GET", "/sandbox/accounts", "", 200},
      // Bodies that nobody reads are consumed all the same.
      {"POST", "/sandbox/accounts", std::string(5000, 'x'), 405},
      {"GET", "/nowhere", "{}", 404},
      {"GET", "/sandbox/accounts", "", 200},
  };
  // Bytes left over from the 5000-byte body would be read as the start of the next request, so the
  // right answers after it show that the body was consumed.
  for (const auto& r : requests) {
    EXPECT_EQ(connection.request(r.method, r.target, r.body).status, r.status) << r.target;
  }
}

TEST_F(AdminAccountsTest, CloseRefusesNewConnectionsAndDropsOpenOnes) {
  addAccount("alpha", true);
  startServer();
  HttpConnection open(port);
  // An answered request proves that the server has accepted the connection before close() runs.
  EXPECT_EQ(open.request("GET", "/sandbox/accounts").status, 200);
  io.call([this] { server->close(); }, 5s, "close the admin server");
  EXPECT_TRUE(open.closedByServer(5s));
  // With the listener gone the helper cannot connect, and it reports that by throwing.
  EXPECT_THROW(httpRequest(port, "GET", "/sandbox/accounts"), std::runtime_error);
}

TEST_F(AdminAccountsTest, NamesTheReasonWhenItCannotListen) {
  startServer();
  const auto second = newAdminServer(run, handles);
  // The port is already bound by the fixture's server. The failure comes back as an error value
  // from serve(), not as an exception.
  const auto served = io.call([&] { return second->serve(port); }, 5s, "serve on a taken port");
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error().text,
            "admin listen 127.0.0.1:" + std::to_string(port) + ": Address already in use");
}

TEST_F(AdminAccountsTest, DropsAConnectionWhoseHeaderOrBodyDoesNotComeWithinTheLimit) {
  addAccount("alpha", true);
  limits.header = 300ms;
  limits.body = 300ms;
  startServer();
  // The first request lacks the blank line that ends a header, so the header limit applies. The
  // second promises 20 body bytes and sends 9, so the body limit applies. The 10 s below is only
  // the test's patience, far above either 300 ms limit.
  for (const char* request : {"GET /sandbox/accounts HTTP/1.1\r\nHost: 127.0.0.1\r\n",
                              "POST /sandbox/accounts/alpha/deposit HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Content-Length: 20\r\n\r\n{\"amount\""}) {
    HttpConnection slow(port);
    slow.send(request);
    EXPECT_TRUE(slow.closedByServer(10s)) << request;
  }
  EXPECT_EQ(deposited("alpha"), 0);
}

TEST_F(AdminAccountsTest, ServesAtMostItsBoundOfConnectionsAndTheNextWhenOneEnds) {
  addAccount("alpha", true);
  limits.connections = 2;
  startServer();
  // Held by pointer so that the test can end this connection midway while the second stays open.
  auto first = std::make_unique<HttpConnection>(port);
  HttpConnection second(port);
  // Answers on both connections show that both places are taken, which a mere connect would not
  // prove.
  EXPECT_EQ(first->request("GET", "/sandbox/accounts").status, 200);
  EXPECT_EQ(second.request("GET", "/sandbox/accounts").status, 200);
  // A third waits unaccepted, its request unanswered.
  HttpConnection third(port);
  // The kernel completes a connection before the server accepts it, so connecting and sending
  // succeed here. Because of "Connection: close" an answer would end the connection, which is what
  // the next check would notice.
  third.send("GET /sandbox/accounts HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_FALSE(third.closedByServer(500ms));
  // Once one ends, the next is served.
  first.reset();
  // The third connection, queued earlier, gets the free place, is answered and closes, which makes
  // room for this request. The second still holds its own place.
  EXPECT_EQ(httpRequest(port, "GET", "/sandbox/accounts").status, 200);
}

// The descriptors this process has open now.
std::size_t openDescriptors() {
  // The iterator's own descriptor for the directory is counted too.
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++n;
  }
  return n;
}

TEST_F(AdminAccountsTest, OutlivesAcceptsThatFindNoDescriptorLeft) {
  const test::StderrCapture log;
  addAccount("alpha", true);
  startServer();
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Only the soft limit is lowered, so the process may raise it again without privileges.
  rlimit low = saved;
  // Client and server ends live in this same process, so each accepted connection uses two
  // descriptors. The 16 spare ones are gone after about eight connections, well before the 64
  // attempts end.
  low.rlim_cur = openDescriptors() + 16;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // Connections until no descriptor is left, for the clients here or the server's accepts.
  std::vector<int> clients;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < 64; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) break;
    clients.push_back(fd);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }
  const auto failed = [&] {
    return log.text().find("sandbox: admin server: accept: Too many open files — retrying") !=
           std::string::npos;
  };
  // Waits up to 100 * 20 ms = 2 s for the message, since the server logs it in its own time.
  for (int i = 0; i < 100 && !failed(); ++i) std::this_thread::sleep_for(20ms);
  for (const int fd : clients) ::close(fd);
  // Restored before the checks, because the request below needs descriptors for both of its ends.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_TRUE(failed()) << log.text();
  // The listener is still there.
  EXPECT_EQ(httpRequest(port, "GET", "/sandbox/accounts").status, 200);
  EXPECT_NE(log.text().find("sandbox: admin server: accepting again"), std::string::npos)
      << log.text();
}

}  // namespace
}  // namespace sandbox
