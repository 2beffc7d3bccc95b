#include "platform/proxysettings/ov_proxy_endpoint.h"

#include <gtest/gtest.h>

namespace ovplatform {
namespace {

TEST(ProxyEndpointTest, ParsesTheFormsUsersWrite) {
  struct Case {
    const char* text;
    const char* socks_key;  // nullptr: refused
    const char* host_port;
  };
  const Case cases[] = {
      {"http://user:secret@proxy.corp:8080/", "", "proxy.corp:8080"},
      {"  http://proxy.corp  ", "", "proxy.corp:80"},
      {"HTTPS://proxy.corp", "", "proxy.corp:443"},
      {"socks5://[::1]:1080", "socks5", "[::1]:1080"},
      {"socks4a://gw", "socks4", "gw:1080"},
      {"http://kde.proxy 8080", "", "kde.proxy:8080"},
      // Refused: nothing that could add entries to a proxy string, no
      // impossible ports, no unknown schemes.
      {"http://a;https=evil:1", nullptr, nullptr},
      {"http://h:0", nullptr, nullptr},
      {"http://::1:80", nullptr, nullptr},
      {"http://[::1", nullptr, nullptr},
      // Brackets hold what an address literal may: the record would drop
      // this entry silently.
      {"http://[::auto_pro0]:1080", nullptr, nullptr},
      {"ftp://h:21", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto endpoint = ParseProxyEndpoint(c.text);
    if (c.socks_key == nullptr) {
      EXPECT_FALSE(endpoint.has_value()) << endpoint->host_port;
      continue;
    }
    ASSERT_TRUE(endpoint.has_value());
    EXPECT_EQ(endpoint->socks_key, c.socks_key);
    EXPECT_EQ(endpoint->host_port, c.host_port);
  }
}

}  // namespace
}  // namespace ovplatform
