#include <gtest/gtest.h>

#include <csignal>

#include "support/free_port.h"
#include "support/process.h"

namespace sandbox {
namespace {

using namespace std::chrono_literals;
using test::freePort;
using test::Process;
using test::TempDir;

constexpr auto kWait = 20s;

// A self-signed certificate and its key, for one subject alternative name.
void makeCertificate(const TempDir& dir, const std::string& name, const std::string& san) {
  Process openssl(
      "/usr/bin/openssl",
      {.args = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                "/CN=" + name, "-addext", "subjectAltName=" + san, "-keyout",
                dir.path() + "/" + name + ".key", "-out", dir.path() + "/" + name + ".pem"}});
  ASSERT_EQ(openssl.wait(kWait), 0) << openssl.stderrText();
}

struct TlsCase {
  std::string served;   // certificate the server presents
  std::string trusted;  // certificate the service trusts
  std::string want;     // line the service logs
};

TEST(HubTls, ChecksTheCertificateAndTheHostName) {
  const TempDir dir;
  makeCertificate(dir, "127.0.0.1", "IP:127.0.0.1");
  makeCertificate(dir, "other.example", "DNS:other.example");
  const TlsCase cases[] = {
      // Not signed by anything the service trusts.
      {"127.0.0.1", "other.example", "sandbox: dial: tls: certificate verify failed"},
      // Trusted, but for another name.
      {"other.example", "other.example", "sandbox: dial: tls: certificate verify failed"},
      // Trusted and for this host: TLS is done, and the plain web server refuses the upgrade.
      {"127.0.0.1", "127.0.0.1", "sandbox: dial: websocket: bad handshake (HTTP 200)"},
  };
  for (const auto& c : cases) {
    const std::string port = std::to_string(freePort());
    Process server("/usr/bin/openssl",
                   {.args = {"s_server", "-quiet", "-www", "-accept", "127.0.0.1:" + port, "-cert",
                             dir.path() + "/" + c.served + ".pem", "-key",
                             dir.path() + "/" + c.served + ".key"}});
    const std::string config =
        dir.write("sandbox.yml", "lumora_ws_url: wss://127.0.0.1:" + port +
                                     "/ws\nreconnect_base_ms: 100\nreconnect_max_ms: 200\n");
    Process service(SANDBOX_BINARY,
                    {.args = {"-config", config},
                     .env = {{"SSL_CERT_FILE", dir.path() + "/" + c.trusted + ".pem"},
                             {"SSL_CERT_DIR", dir.path()}}});
    EXPECT_TRUE(service.waitForLine(c.want, kWait)) << c.served << "\n" << service.stderrText();
    service.signal(SIGINT);
    EXPECT_EQ(service.wait(kWait), 0);
  }
}

}  // namespace
}  // namespace sandbox
