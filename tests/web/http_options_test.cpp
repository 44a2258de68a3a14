// --http [ADDR:]PORT: this machine only unless an address is given.
#include "web/http_options.h"

#include <gtest/gtest.h>

namespace vornel::web {
namespace {

struct AddressCase {
  const char* name;
  const char* text;
  const char* address;  // nullptr: refused
  int port;
};

class HttpAddress : public testing::TestWithParam<AddressCase> {};

TEST_P(HttpAddress, IsReadOrRefused) {
  HttpOptions options;
  const std::string why = ParseHttpAddress(GetParam().text, options);
  if (GetParam().address == nullptr) {
    EXPECT_NE(why, "");
    EXPECT_FALSE(options.enabled());
  } else {
    EXPECT_EQ(why, "");
    EXPECT_EQ(options.address, GetParam().address);
    EXPECT_EQ(options.port, GetParam().port);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, HttpAddress,
    testing::Values(AddressCase{"PortAloneIsLoopback", "9108", "127.0.0.1", 9108},
                    AddressCase{"AnyFreePort", "0", "127.0.0.1", 0},
                    AddressCase{"EveryInterface", "0.0.0.0:80", "0.0.0.0", 80},
                    AddressCase{"Localhost", "localhost:8080", "127.0.0.1", 8080},
                    AddressCase{"IPv6", "[::1]:8080", "[::1]", 8080},
                    AddressCase{"IPv6Any", "[::]:65535", "[::]", 65535},
                    AddressCase{"PortTooLarge", "65536", nullptr, 0},
                    AddressCase{"NegativePort", "-1", nullptr, 0},
                    AddressCase{"NoPort", "127.0.0.1:", nullptr, 0},
                    AddressCase{"HostName", "example.org:80", nullptr, 0},
                    AddressCase{"IPv6WithoutBrackets", "::1:80", nullptr, 0},
                    AddressCase{"BracketsWithoutPort", "[::1]", nullptr, 0},
                    AddressCase{"Words", "eighty", nullptr, 0},
                    AddressCase{"OptionInjection", "127.0.0.1:80,8443s", nullptr, 0}),
    [](const auto& row) { return row.param.name; });

TEST(HttpAddress, MakesTheUrlToOpen) {
  HttpOptions options;
  ASSERT_EQ(ParseHttpAddress("[::1]:0", options), "");
  EXPECT_EQ(HttpUrl(options, 4321), "http://[::1]:4321/");
}

}  // namespace
}  // namespace vornel::web
