// ovWininetSyncResolver: from a configuration with PAC text to an answer.
#include "OrvaProxy/ov_wininet_sync_resolver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "OrvaProxy/pac_script_url.h"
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
  const std::pair<const char*, const char*> cases[] = {
      {"http://www.example.com/a", "PROXY p:8080; SOCKS5 s:1080"},
      {"https://www.example.com/", "PROXY secure:443"},
      {"http://intranet/", ""},  // DIRECT alone: the resolve task supplies it
  };
  for (const auto& [url, answer] : cases) {
    ovProxyInfo info;
    ASSERT_EQ(resolver_.resolve("id", url, "", PacConfig("http://wpad/proxy.pac", kPac), info),
              e_success);
    EXPECT_EQ(info.ToPacString(), answer) << url;
  }
}

// The script is told only what it needs: it answers with what it saw.
TEST_F(WininetSyncResolverTest, TheScriptSeesACleanedUrlAndTheFullHost) {
  const std::string echo =
      "function FindProxyForURL(url, host) {\n"
      "  return 'PROXY ' + encodeURIComponent(url + ' ' + host).replace(/[%.]/g, '_') + ':1';\n}";
  ovProxyInfo info;
  ASSERT_EQ(resolver_.resolve("id", "https://user:pw@www.example.com:8443/secret?token=1#frag", "",
                              PacConfig("http://wpad/p.pac", echo), info),
            e_success);
  EXPECT_EQ(info.proxy_server().host, "https_3A_2F_2Fwww_example_com_3A8443_2F_20www_example_com");
}

TEST(PacScriptUrl, StripsWhatTheScriptMustNotSee) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://user:secret@h.example:8080/a/b?q=1#f", "http://h.example:8080/a/b?q=1"},
      {"https://user:secret@h.example/a/b?q=1#f", "https://h.example/"},
      {"HTTPS://h.example:8443?q", "HTTPS://h.example:8443/"},
      {"wss://h.example/socket?token=x", "wss://h.example/"},
      {"ws://u@h.example/socket?token=x#f", "ws://h.example/socket?token=x"},
      {"ftp://a@b@h.example/f#x", "ftp://h.example/f"},
      {"http://h.example/?next=https://u:p@x/#y", "http://h.example/?next=https://u:p@x/"},
      {"http://[2001:db8::1]:81/p", "http://[2001:db8::1]:81/p"},
      {"h.example/p#f", "h.example/p"},
  };
  for (const auto& [url, cleaned] : cases) EXPECT_EQ(PacScriptUrl(url), cleaned) << url;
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
  resolver_.uninitialize();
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
  const std::string off = "[Proxy]\r\nProxy_Enable=0\r\nHTTP_Proxy_Server=h:80\r\n";
  const struct {
    const std::string& content;
    const char* url;
    const char* answer;
  } cases[] = {
      {ins, "http://www.example.com/", "PROXY h:80; SOCKS4 k:1080"},
      {ins, "http://intranet/", "DIRECT"},
      {ins, "http://a.corp.lan:8080/x", "DIRECT"},
      {ins, "http://a.lan/", "PROXY h:80; SOCKS4 k:1080"},
      {off, "http://www.example.com/", "DIRECT"},
  };
  for (const auto& c : cases) {
    ovProxyInfo info;
    ASSERT_EQ(resolver_.resolve("id", c.url, "", PacConfig("http://cfg/corp.ins", c.content), info),
              e_success);
    EXPECT_EQ(info.ToPacString(), c.answer) << c.url;
  }
  // Only a URL whose first ".ins" ends it names an .ins file.
  EXPECT_FALSE(is_ins_url("http://cfg/corp.INS") || is_ins_url("http://cfg.ins.example/a.ins") ||
               is_ins_url("http://cfg/corp.ins.pac"));
}

}  // namespace
}  // namespace OVProxy
