// ovWininetSyncResolver: from a configuration with PAC or .ins text to an answer,
// and PAC result strings into proxy entries.
#include "OrvaProxy/ov_wininet_sync_resolver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "OrvaProxy/pac_proxy_entry.h"
#include "OrvaProxy/pac_script_url.h"
#include "ovtest/log_capture.h"

namespace OVProxy {
namespace {

std::shared_ptr<ovProxyConfig> PacConfig(const std::string& pac_url, const std::string& text) {
  auto config = std::make_shared<ovProxyConfig>(ovProxyConfig::CreateFromCustomPacURL(pac_url));
  config->setPacContent(text);
  return config;
}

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

TEST_F(WininetSyncResolverTest, AnswersFromPacAndInsFiles) {
  const std::string pac =
      "function FindProxyForURL(url, host) {\n"
      "  if (isPlainHostName(host)) return 'DIRECT';\n"
      "  if (isInNet(dnsResolve(host), '10.0.0.0', '255.0.0.0')) return 'DIRECT';\n"
      "  return 'PROXY p:8080; SOCKS5 s:1080; DIRECT';\n}\n";
  const std::string ins =
      "[Proxy]\r\nProxy_Enable=1\r\nHTTP_Proxy_Server=h:80\r\nSocks_Proxy_Server=k:1080\r\n"
      "Proxy_Override=<local>;*.corp.lan\r\n";
  const struct {
    const char* file;
    const std::string& content;
    const char *url, *answer;
    bool dns_blind;  // the script asked DNS this engine does not answer
  } cases[] = {
      {"http://wpad/proxy.pac", pac, "https://www.example.com/", "PROXY p:8080; SOCKS5 s:1080",
       true},
      {"http://wpad/proxy.pac", pac, "http://intranet/", "DIRECT", false},
      {"http://wpad/proxy.pac", pac, "http://10.1.2.3/", "DIRECT", false},
      {"http://cfg/corp.ins", ins, "http://www.example.com/", "PROXY h:80; SOCKS4 k:1080", false},
      {"http://cfg/corp.ins", ins, "http://a.corp.lan:8080/x", "DIRECT", false},
  };
  for (const auto& c : cases) {
    ovProxyInfo info;
    ASSERT_EQ(resolver_.resolve("id", c.url, "", PacConfig(c.file, c.content), info), e_success);
    EXPECT_EQ(info.ToPacString(), c.answer) << c.url;
    EXPECT_EQ(info.dns_blind(), c.dns_blind) << c.url;
  }
  // Only a URL whose first ".ins" ends it names an .ins file.
  EXPECT_FALSE(is_ins_url("http://cfg/corp.INS") || is_ins_url("http://cfg.ins.example/a.ins") ||
               is_ins_url("http://cfg/corp.ins.pac"));
}

// The script is told only what it needs: it answers with what it saw.
TEST_F(WininetSyncResolverTest, TheScriptSeesACleanedUrlAndTheFullHost) {
  const std::string echo =
      "function FindProxyForURL(url, host) {\n"
      "  return 'PROXY ' + encodeURIComponent(url + ' ' + host).replace(/[%.]/g, '_') + ':1';\n}";
  ASSERT_EQ(Resolve("https://user:pw@www.example.com:8443/secret?token=1#frag",
                    PacConfig("http://wpad/p.pac", echo)),
            e_success);
  EXPECT_EQ(info_.proxy_server().host, "https_3A_2F_2Fwww_example_com_3A8443_2F_20www_example_com");
}

TEST(PacScriptUrl, StripsWhatTheScriptMustNotSee) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://user:secret@h.example:8080/a/b?q=1#f", "http://h.example:8080/a/b?q=1"},
      {"https://user:secret@h.example/a/b?q=1#f", "https://h.example/"},
      {"wss://h.example/socket?token=x", "wss://h.example/"},
      {"ftp://a@b@h.example/f#x", "ftp://h.example/f"},
      {"http://h.example/?next=https://u:p@x/#y", "http://h.example/?next=https://u:p@x/"},
      {"h.example/p#f", "h.example/p"},
  };
  for (const auto& [url, cleaned] : cases) EXPECT_EQ(PacScriptUrl(url), cleaned) << url;
}

TEST_F(WininetSyncResolverTest, FailuresLeaveTheAnswerUntouchedAndLogNoPrivateUrlParts) {
  const std::string pac = "function FindProxyForURL(u, h) { return 'PROXY p:1'; }";
  EXPECT_EQ(Resolve("http://a/", nullptr), e_invalid_argument);
  EXPECT_EQ(Resolve("http://a/", PacConfig("http://wpad/proxy.pac", "")), e_not_supported);
  EXPECT_EQ(Resolve("", PacConfig("http://wpad/proxy.pac", pac)), e_invalid_argument);
  EXPECT_EQ(Resolve("http://a/", PacConfig("file:///etc/proxy.pac", pac)), e_not_supported);
  EXPECT_EQ(Resolve("http://www.example.com/secret/path?q=1",
                    PacConfig("http://wpad/p.pac", "function x() {")),
            e_resolve_failed);
  EXPECT_TRUE(info_.is_empty());
  EXPECT_TRUE(log_.Contains("url=http://www.example.com/*****", klb::LogLevel::kError))
      << log_.Dump();
  EXPECT_FALSE(log_.Contains("secret"));
  resolver_.uninitialize();
  EXPECT_EQ(Resolve("http://a/", PacConfig("http://wpad/p.pac", pac)), e_resolver_not_initialized);
}

std::string Answer(const std::string& text, std::size_t* entry_count = nullptr) {
  std::vector<PacProxyEntry> entries;
  EXPECT_EQ(analyze_auto_config_group(text, entries), 0);
  if (entry_count != nullptr) *entry_count = entries.size();
  ovProxyInfo info;
  fill_proxy_info(entries, info);
  return info.ToPacString();
}

TEST(PacProxyEntry, AnswersFromResultStrings) {
  const std::pair<std::string, const char*> cases[] = {
      {"PROXY a:80; SOCKS b:1080; DIRECT", "PROXY a:80; SOCKS4 b:1080"},
      {"  proxy   a : 81 ;SOCKS4 b:1;SOCKS5 c:2;h:3",
       "PROXY a:81; SOCKS4 b:1; SOCKS5 c:2; PROXY h:3"},
      {"DIRECT; PROXY p:81", "DIRECT; PROXY p:81"},  // direct first, as asked
      {"PROXY a:80; DIRECT; SOCKS5 s:1080; DIRECT", "PROXY a:80; DIRECT; SOCKS5 s:1080"},
      // No proxy: DIRECT, never an empty answer.
      {"DIRECT", "DIRECT"},
      {"FTP f:21", "DIRECT"},
      // With a keyword and without a port, the kind's default; without a
      // keyword only host:port; a port is 1-65535 and nothing else.
      {"PROXY proxy.corp; SOCKS s; SOCKS5 [::1]; hostonly; INVALID; h:3",
       "PROXY proxy.corp:80; SOCKS4 s:1080; SOCKS5 [::1]:1080; PROXY h:3"},
      // A keyword standing alone is no host.
      {"PROXY ; DIRECT", "DIRECT"},
      {"SOCKS ; HTTPS :443; SOCKS5", "DIRECT"},
      // Hosts are names, IPv4 addresses or bracketed IPv6 addresses.
      {"PROXY %%:80; PROXY a b:80; PROXY \x01h:80; PROXY h\nx:80; PROXY [fd00::1%eth0]:80;"
       " PROXY [zz::1]:80; PROXY []:80; PROXY ok_1.example:8080; PROXY [fd00::1]:3",
       "PROXY ok_1.example:8080; PROXY [fd00::1]:3"},
      {std::string("PROXY h\0x:80; PROXY y:1", 23), "PROXY y:1"},
      {"PROXY a:65616; PROXY c:0; PROXY f:g:80; PROXY :80", "DIRECT"},
      {"PROXY [::1; HTTPS a:443", "DIRECT"},     // nothing survives: direct
      {"PROXY a:80, PROXY a:80", "PROXY a:80"},  // duplicate dropped
      {"PROXY a:80; proxy A:80; PROXY a:81", "PROXY a:80; PROXY A:80; PROXY a:81"},
      {"", "DIRECT"},
      // "," separates only once no ";" is left.
      {"PROXY a:1, PROXY b:2; PROXY c:3", "PROXY c:3"},
      {"PROXY c:3; PROXY a:1, PROXY b:2", "PROXY c:3; PROXY a:1; PROXY b:2"},
  };
  for (const auto& [text, answer] : cases) EXPECT_EQ(Answer(text), answer) << text;
}

TEST(PacProxyEntry, LongAnswersAreCutAtASeparatorWithinTheBound) {
  // Past the bound nothing is read, and the element across it is not read
  // cut short (its host would otherwise become a proxy on the default port).
  std::string text;
  std::size_t elements = 0;
  for (; text.size() < kMaxPacAnswerLength - 20; ++elements) {
    text += "PROXY p" + std::to_string(elements) + ":80;";
  }
  text += std::string(100, 'x') + "; PROXY beyond:1";
  std::size_t entries = 0;
  const std::string answer = Answer(text, &entries);
  EXPECT_EQ(entries, elements);
  EXPECT_EQ(answer.find("beyond"), std::string::npos);
  EXPECT_EQ(answer.find("xxx"), std::string::npos);
}

}  // namespace
}  // namespace OVProxy
