#include "publish/broker_url.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "publish/secret.h"

namespace vornel::publish {
namespace {

struct UrlCase {
  const char* name;
  std::string url;
  std::string host;
  int port;
  bool tls;
  std::string error;  // a part of the message; "" for a good URL
};

class BrokerUrls : public testing::TestWithParam<UrlCase> {};

TEST_P(BrokerUrls, AreReadOrRefusedWithTheReason) {
  const UrlCase& c = GetParam();
  const ParsedBrokerUrl parsed = ParseBrokerUrl(c.url);
  if (c.error.empty()) {
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.address.host, c.host);
    EXPECT_EQ(parsed.address.port, c.port);
    EXPECT_EQ(parsed.address.tls, c.tls);
  } else {
    EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokerUrls,
    testing::Values(
        UrlCase{"PlainTakesPort1883", "mqtt://127.0.0.1", "127.0.0.1", 1883, false, ""},
        UrlCase{"TlsTakesPort8883", "mqtts://broker.lab", "broker.lab", 8883, true, ""},
        UrlCase{"AGivenPortWins", "mqtt://localhost:11883", "localhost", 11883, false, ""},
        UrlCase{"ATrailingSlashIsFine", "mqtt://h:1/", "h", 1, false, ""},
        UrlCase{"IPv6GoesInBrackets", "mqtts://[::1]:8884", "::1", 8884, true, ""},
        UrlCase{"OtherSchemesAreRefused", "http://h", "", 0, false, "mqtt:// or mqtts://"},
        UrlCase{"ABareHostIsRefused", "localhost:1883", "", 0, false, "mqtt:// or mqtts://"},
        UrlCase{"ThePortMustBeANumber", "mqtt://h:x", "", 0, false, "1 to 65535"},
        UrlCase{"PortZeroIsRefused", "mqtt://h:0", "", 0, false, "1 to 65535"},
        UrlCase{"AnEmptyPortIsRefused", "mqtt://h:", "", 0, false, "1 to 65535"},
        UrlCase{"PortsEndAt65535", "mqtt://h:65536", "", 0, false, "1 to 65535"},
        UrlCase{"TheHostIsNeeded", "mqtt://:1883", "", 0, false, "host is missing"},
        UrlCase{"CredentialsInTheUrlAreRefused", "mqtt://u:p@h", "", 0, false, "no user"},
        UrlCase{"PathsAreRefused", "mqtt://h/topic", "", 0, false, "nothing may follow"},
        UrlCase{"OddHostCharactersAreRefused", "mqtt://h;rm", "", 0, false, "not a host"}),
    [](const auto& row) { return std::string(row.param.name); });

// A password in the URL is refused without being repeated: the message reaches the
// terminal and the journal.
TEST(BrokerUrls, ShowTheUserButNeverThePassword) {
  const struct {
    std::string url;
    std::string shown;  // the URL as the message quotes it
    std::string user;   // the name the hint suggests
  } rows[] = {
      {"mqtt://bench:s3cret@host", "'mqtt://bench:****@host'", "--mqtt-user bench "},
      {"mqtts://bench:s3cret@host:8883/", "'mqtts://bench:****@host:8883/'", "--mqtt-user bench "},
      {"mqtt://bench:s3c@r:et@host", "'mqtt://bench:****@host'", "--mqtt-user bench "},
      {"mqtt://bench@host", "'mqtt://bench@host'", "--mqtt-user bench "},
      {"mqtt://:s3cret@host", "'mqtt://:****@host'", "--mqtt-user NAME "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    const std::string error = ParseBrokerUrl(row.url).error;
    EXPECT_NE(error.find(row.shown), std::string::npos) << error;
    EXPECT_NE(error.find(row.user), std::string::npos) << error;
    EXPECT_EQ(error.find("s3c"), std::string::npos) << error;
  }
}

TEST(BrokerDescription, PutsIPv6InBrackets) {
  EXPECT_EQ(DescribeBroker({"::1", 1883, false}), "[::1]:1883");
  EXPECT_EQ(DescribeBroker({"h", 8883, true}), "h:8883");
}

class Password : public testing::Test {
 protected:
  void SetUp() override { unsetenv(kPasswordEnvVar); }
  void TearDown() override { unsetenv(kPasswordEnvVar); }
};

TEST_F(Password, ComesFromTheFirstLineOfTheFile) {
  char path[] = "/tmp/vornel-pw-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << "hunter2\r\nsecond line\n";
  setenv(kPasswordEnvVar, "from-env", 1);
  const LoadedSecret s = LoadPassword(path);
  std::remove(path);
  EXPECT_TRUE(s.found);
  EXPECT_EQ(s.value, "hunter2");
}

TEST_F(Password, ComesFromTheEnvironmentWithoutAFile) {
  EXPECT_FALSE(LoadPassword("").found);
  setenv(kPasswordEnvVar, "from-env", 1);
  const LoadedSecret s = LoadPassword("");
  EXPECT_TRUE(s.found);
  EXPECT_EQ(s.value, "from-env");
}

TEST_F(Password, AnUnreadableFileIsAnErrorNamingIt) {
  const LoadedSecret s = LoadPassword("/nonexistent/pw");
  EXPECT_FALSE(s.found);
  EXPECT_NE(s.error.find("/nonexistent/pw"), std::string::npos);
  EXPECT_NE(s.error.find("No such file"), std::string::npos);
}

}  // namespace
}  // namespace vornel::publish
