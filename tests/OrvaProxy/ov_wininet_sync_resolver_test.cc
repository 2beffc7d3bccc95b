// ovWininetSyncResolver: from a configuration with PAC text to an answer.
#include "OrvaProxy/ov_wininet_sync_resolver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "OrvaProxy/ov_winet_sync_proxy_resolver_factory.h"
#include "ovtest/log_capture.h"

namespace OVProxy {
namespace {

std::shared_ptr<ovProxyConfig> PacConfig(const std::string& pac_url, const std::string& text) {
  auto config = std::make_shared<ovProxyConfig>(ovProxyConfig::CreateFromCustomPacURL(pac_url));
  config->setPacContent(text);
  return config;
}

constexpr char kPac[] =
    "function FindProxyForURL(url, host) {\n"
    "  if (isPlainHostName(host)) return 'DIRECT';\n"
    "  if (shExpMatch(url, 'https:*')) return 'PROXY secure:443; DIRECT';\n"
    "  return 'PROXY p:8080; SOCKS5 s:1080; DIRECT';\n}\n";

class WininetSyncResolverTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(resolver_.initialize(), e_success); }

  eErrorCode Resolve(const std::string& url, std::shared_ptr<ovProxyConfig> config) {
    return resolver_.resolve("id", url, "", std::move(config), info_);
  }

  ovWininetSyncResolver resolver_;
  ovProxyInfo info_;
  ovtest::LogCapture log_;
};

TEST_F(WininetSyncResolverTest, AnswersFromThePacScript) {
  ASSERT_EQ(Resolve("http://www.example.com/a", PacConfig("http://wpad/proxy.pac", kPac)),
            e_success);
  EXPECT_EQ(info_.ToPacString(), "PROXY p:8080; SOCKS5 s:1080");

  ovProxyInfo secure;
  ASSERT_EQ(resolver_.resolve("id", "https://www.example.com/", "",
                              PacConfig("http://wpad/proxy.pac", kPac), secure),
            e_success);
  EXPECT_EQ(secure.ToPacString(), "PROXY secure:443");

  ovProxyInfo plain;
  ASSERT_EQ(resolver_.resolve("id", "http://intranet/", "",
                              PacConfig("http://wpad/proxy.pac", kPac), plain),
            e_success);
  EXPECT_TRUE(plain.is_empty());  // DIRECT alone adds no server
}

TEST_F(WininetSyncResolverTest, FailureCodes) {
  EXPECT_EQ(Resolve("http://a/", nullptr), e_invalid_argument);
  EXPECT_EQ(Resolve("http://a/", PacConfig("http://wpad/proxy.pac", "")), e_not_supported);
  EXPECT_EQ(Resolve("", PacConfig("http://wpad/proxy.pac", kPac)), e_invalid_argument);
  EXPECT_TRUE(log_.Contains("ovWininetSyncResolver: Invalid parameters", klb::LogLevel::kError));
  EXPECT_EQ(Resolve("http://a/", PacConfig("file:///etc/proxy.pac", kPac)), e_not_supported);
  EXPECT_TRUE(log_.Contains("ovWininetSyncResolver: file scheme PAC not implemented",
                            klb::LogLevel::kWarning));
  EXPECT_TRUE(info_.is_empty());  // untouched by every failure

  ovWininetSyncResolver fresh;
  EXPECT_EQ(fresh.resolve("id", "http://a/", "", PacConfig("http://wpad/p.pac", kPac), info_),
            e_resolver_not_initialized);
  EXPECT_EQ(resolver_.uninitialize(), e_success);
  EXPECT_EQ(Resolve("http://a/", PacConfig("http://wpad/p.pac", kPac)), e_resolver_not_initialized);
}

TEST_F(WininetSyncResolverTest, AFailingScriptIsLoggedWithAMaskedUrl) {
  ovWininetSyncResolver::Detail detail;
  EXPECT_EQ(
      resolver_.resolveWithDetail("http://www.example.com/secret/path?q=1",
                                  PacConfig("http://wpad/p.pac", "function x() {"), info_, &detail),
      e_resolve_failed);
  EXPECT_EQ(detail.status, 999);
  EXPECT_EQ(detail.failure.stage, js_stage_t::parse);
  EXPECT_TRUE(
      log_.Contains("ovWininetSyncResolver: PAC script execution failed - rv=999, "
                    "url=http://www.example.com/*****",
                    klb::LogLevel::kError))
      << log_.Dump();
  EXPECT_FALSE(log_.Contains("secret"));
}

TEST_F(WininetSyncResolverTest, InsFiles) {
  const std::string ins =
      "[Proxy]\r\nProxy_Enable=1\r\nHTTP_Proxy_Server=h:80\r\nSocks_Proxy_Server=k:1080\r\n"
      "Proxy_Override=<local>;*.corp.lan\r\n";
  struct Case {
    const char* url;
    const char* answer;
  };
  const Case cases[] = {
      {"http://www.example.com/", "PROXY h:80; SOCKS4 k:1080"},
      {"http://intranet/", "DIRECT"},
      {"http://a.corp.lan:8080/x", "DIRECT"},
      {"http://a.lan/", "PROXY h:80; SOCKS4 k:1080"},
  };
  for (const Case& c : cases) {
    ovProxyInfo info;
    ASSERT_EQ(resolver_.resolve("id", c.url, "", PacConfig("http://cfg/corp.ins", ins), info),
              e_success);
    EXPECT_EQ(info.ToPacString(), c.answer) << c.url;
  }
  // The same text behind a PAC URL is a script, and does not parse.
  EXPECT_EQ(Resolve("http://www.example.com/", PacConfig("http://cfg/corp.ins.pac", ins)),
            e_resolve_failed);
  // Proxy_Enable off: direct whatever else the file says.
  ovProxyInfo info;
  ASSERT_EQ(resolver_.resolve("id", "http://www.example.com/", "",
                              PacConfig("http://cfg/x.ins",
                                        "[Proxy]\r\nProxy_Enable=0\r\n"
                                        "HTTP_Proxy_Server=h:80\r\n"),
                              info),
            e_success);
  EXPECT_EQ(info.ToPacString(), "DIRECT");
}

TEST(WininetSyncResolverHelpers, HostFromUrl) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://www.example.com/path", "www.example.com"},
      {"http://www.example.com:8080/path", "www.example.com"},
      {"https://www.example.com", "www.example.com"},
      {"www.example.com/path", "www.example.com"},
      {"http://user:secret@www.example.com/", "www.example.com"},
      {"http://www.example.com?q=a/b", "www.example.com"},
      {"http://www.example.com#frag", "www.example.com"},
      {"http://[2001:db8::1]:8080/", "2001:db8::1"},
      {"http://10.1.2.3/", "10.1.2.3"},
      {"", ""},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(host_from_url(url), host) << url;
}

TEST(WininetSyncResolverHelpers, IsInsUrl) {
  EXPECT_TRUE(is_ins_url("http://cfg/corp.ins"));
  EXPECT_FALSE(is_ins_url("http://cfg/corp.INS"));
  EXPECT_FALSE(is_ins_url("http://cfg.ins.example/corp.ins"));  // only the first ".ins" counts
  EXPECT_FALSE(is_ins_url("http://cfg/corp.ins.pac"));
  EXPECT_FALSE(is_ins_url(""));
}

TEST(WinetSyncProxyResolverFactory, CreatesInitializedResolvers) {
  ovWinetSyncProxyResolverFactory factory;
  std::unique_ptr<ovProxyResolver> resolver = factory.createResolver();
  ASSERT_NE(resolver, nullptr);
  EXPECT_EQ(resolver->getName(), "ovWininetSyncResolver");
  EXPECT_TRUE(resolver->isAvailable());
  ovProxyInfo info;
  EXPECT_EQ(resolver->resolve("id", "http://a.b/", "", PacConfig("http://wpad/p.pac", kPac), info),
            e_success);
}

}  // namespace
}  // namespace OVProxy
