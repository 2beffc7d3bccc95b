#include <gtest/gtest.h>

#include "onetutils/onet_system_info_provider.h"
#include "onetutils/onet_text.h"
#include "onetutils/orva_url_utils.h"

namespace ONet {
namespace {

// "userinfo|host|port|path|query|fragment" with "-" for an absent part.
std::string Parts(std::string_view url) {
  const UrlParts p = SplitUrl(url);
  const auto opt = [](bool has, std::string_view part) { return has ? std::string(part) : "-"; };
  return opt(p.has_userinfo, p.userinfo) + "|" + std::string(p.host) + "|" +
         opt(p.has_port, p.port) + "|" + std::string(p.path) + "|" + opt(p.has_query, p.query) +
         "|" + opt(p.has_fragment, p.fragment);
}

TEST(OnetText, SplitUrl) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://u:pw@Example.com:8443/a/b?q=1#f", "u:pw|Example.com|8443|/a/b|q=1|f"},
      {"http://a@b@h/x@y?n=http://localhost/#z", "a@b|h|-|/x@y|n=http://localhost/|z"},
      {"http://[::1]:80?x", "-|[::1]|80||x|-"},
      {"http://h#f/p?q", "-|h|-||-|f/p?q"},
      {"h.example/p?u=http://x", "-|h.example|-|/p|u=http://x|-"},  // no scheme before "://"
      {"http://[::1/x", "-||-|/x|-|-"},
  };
  for (const auto& [url, parts] : cases) EXPECT_EQ(Parts(url), parts) << url;
  EXPECT_EQ(UrlHostWithoutBrackets("http://[2001:db8::1]:8080/"), "2001:db8::1");
}

TEST(OnetText, HostPortAndPort) {
  const std::pair<const char*, const char*> cases[] = {
      {"h", "h -"},         {"h:80", "h 80"},     {"h:", "h "},           {":80", " 80"},
      {"a:b:80", "a b:80"}, {"[::1]", "[::1] -"}, {"[::1]:1", "[::1] 1"}, {"[::1]x", "none"},
      {"[]:80", "none"},    {"[::1", "none"},
  };
  for (const auto& [text, split] : cases) {
    const std::optional<HostPort> hp = SplitHostPort(text);
    const std::string got =
        !hp ? "none" : std::string(hp->host) + " " + (hp->has_port ? std::string(hp->port) : "-");
    EXPECT_EQ(got, split) << text;
  }
  const std::pair<const char*, int> ports[] = {
      {"65535", 65535}, {"0080", 80}, {"0", -1}, {"65616", -1},
      {"80abc", -1},    {" 80", -1},  {"", -1},  {"99999999999999999999", -1}};
  for (const auto& [text, port] : ports) {
    const std::optional<uint16_t> parsed = ParsePort(text);
    EXPECT_EQ(parsed ? int{*parsed} : -1, port) << text;
  }
}

TEST(OnetText, AddressLiteralsAndTheirClassification) {
  IONetSystemInfoProvider* provider = GetONetSystemInfoProvider();
  const std::pair<const char*, int> cases[] = {
      {"10.1.2.3", kAddressIPv4},  {"[::1]", kAddressIPv6},    {"fe80::1%eth0", kAddressIPv6},
      {"1.2.3", kAddressNone},     {"01.2.3.4", kAddressNone}, {"256.1.1.1", kAddressNone},
      {"[example]", kAddressNone}, {"", kAddressNone},
  };
  for (const auto& [host, kind] : cases) EXPECT_EQ(provider->GetAddressKind(host), kind) << host;
  EXPECT_EQ(ParseIPv4Literal("127.0.0.2"), 0x7F000002u);
}

TEST(OrvaUrlUtils, LogFormMasksPersonalParts) {
  IOrvaUrlUtils* utils = GetOrvaUrlUtils();
  EXPECT_EQ(utils->GetLogForm("https://user:secret@host.example:8443/private/path?token=x"),
            "https://host.example:8443/*****");
  EXPECT_EQ(utils->GetLogForm("http://host.example/"), "http://host.example");
  EXPECT_EQ(utils->GetLogForm("http://host.example?q"), "http://host.example/*****");
  EXPECT_EQ(utils->GetLogForm("not a url"), "*****");
}

}  // namespace
}  // namespace ONet
