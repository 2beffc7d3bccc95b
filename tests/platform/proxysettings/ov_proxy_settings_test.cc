// The user's proxy settings: the forms proxies are written in, and each
// desktop's backend (the environment, KDE, GNOME, the Windows registry).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ovtest/fake_environment_os.h"
#include "platform/proxysettings/ov_env_proxy_backend.h"
#include "platform/proxysettings/ov_kde_proxy_backend.h"
#include "platform/proxysettings/ov_proxy_endpoint.h"
#include "platform/proxysettings/ov_user_proxy_settings.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include "platform/proxysettings/ov_gnome_proxy_backend.h"
#if defined(OV_TEST_HAVE_GIO)
#include <gio/gio.h>
#endif
#endif

namespace ovplatform {
namespace {

using Env = std::map<std::string, std::string>;

EnvLookup LookupIn(const Env& env) {
  return [&env](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
}

// "auto-detect|PAC URL|proxy|bypass".
std::string Summary(const UserProxySettings& got) {
  return std::to_string(got.auto_detect) + "|" + got.auto_config_url + "|" + got.proxy + "|" +
         got.bypass;
}

TEST(ProxyEndpointTest, ParsesTheFormsUsersWrite) {
  const std::pair<const char*, const char*> cases[] = {
      // text, "socks key|host:port" or "" when refused
      {"http://user:secret@proxy.corp:8080/", "|proxy.corp:8080"},
      {"  http://proxy.corp  ", "|proxy.corp:80"},
      {"HTTPS://proxy.corp", "|proxy.corp:443"},
      {"socks5://[::1]:1080", "socks5|[::1]:1080"},
      {"socks4a://gw", "socks4|gw:1080"},
      {"http://kde.proxy 8080", "|kde.proxy:8080"},
      // Refused: nothing that could add entries to a proxy string, no
      // impossible ports, no unknown schemes.
      {"http://a;https=evil:1", ""},
      {"http://h:0", ""},
      {"http://::1:80", ""},
      {"http://[::1", ""},
      // Brackets hold what an address literal may: the record would drop
      // this entry silently.
      {"http://[::auto_pro0]:1080", ""},
      {"ftp://h:21", ""},
  };
  for (const auto& [text, want] : cases) {
    const auto endpoint = ParseProxyEndpoint(text);
    EXPECT_EQ(endpoint ? endpoint->socks_key + "|" + endpoint->host_port : "", want) << text;
  }
}

TEST(EnvironmentBackendTest, Table) {
  const std::pair<Env, const char*> cases[] = {
      // per scheme, credentials dropped
      {{{"http_proxy", "http://u:p@a:1/"}, {"https_proxy", "b:2"}, {"ftp_proxy", "c:3"}},
       "0||http=a:1;https=b:2;ftp=c:3|"},
      // empty lower case does not hide upper case
      {{{"http_proxy", ""}, {"HTTP_PROXY", "up:2"}}, "0||http=up:2|"},
      {{{"http_proxy", "a:1"}, {"all_proxy", "all:8"}}, "0||http=a:1;https=all:8;ftp=all:8|"},
      // a SOCKS scheme picks the SOCKS key
      {{{"all_proxy", "socks4://s:9"}, {"https_proxy", "socks5://t:1"}}, "0||socks5=t:1|"},
      // an unusable value is left out
      {{{"http_proxy", "http://a;https=evil:1"}, {"https_proxy", "b:2"}}, "0||https=b:2|"},
      {{{"auto_proxy", ""}}, "1|||"},  // set but empty: detect
  };
  for (const auto& [env, want] : cases) {
    UserProxySettings got;
    got.proxy = "stale";
    ReadEnvironmentProxySettings(LookupIn(env), got);
    EXPECT_EQ(Summary(got), want);
  }
}

TEST(KdeBackendTest, Table) {
  const struct {
    const char* settings;  // follows a "[Proxy Settings]" line
    Env env;
    const char* want;
    bool reversed = false;
  } cases[] = {
      {"ProxyType=1\nhttpProxy=http://a 8080\nhttpsProxy=http://b:8443\nftpProxy=\n"
       "socksProxy=socks://s 1080\nNoProxyFor=.kde.org,localhost\n",
       {},
       "0||http=a:8080;https=b:8443;socks5=s:1080|kde.org;localhost"},
      // Reversed exceptions are dropped.
      {"ProxyType=1\nhttpProxy=http://a 1\nNoProxyFor=only.this\nReversedException=true\n",
       {},
       "0||http=a:1|",
       true},
      {"ProxyType=2\nProxy Config Script=http://p/x.pac\n", {}, "0|http://p/x.pac||"},
      // Values from named variables.
      {"ProxyType=4\nhttpProxy=MY_HTTP\nhttpsProxy=UNSET_VAR\nNoProxyFor=MY_NO\n",
       {{"MY_HTTP", "http://e:3"}, {"MY_NO", "x.org"}},
       "0||http=e:3|x.org"},
  };
  for (const auto& c : cases) {
    UserProxySettings got;
    bool reversed = false;
    ASSERT_TRUE(ReadKdeProxySettings(std::string("[Proxy Settings]\n") + c.settings,
                                     LookupIn(c.env), got, &reversed));
    EXPECT_EQ(Summary(got), c.want) << c.settings;
    EXPECT_EQ(reversed, c.reversed) << c.settings;
  }
  // Without the group, or without a type, KDE has nothing to say.
  for (const char* text : {"[Other]\nProxyType=1\n", "[Proxy Settings]\nhttpProxy=http://a 1\n"}) {
    UserProxySettings got;
    EXPECT_FALSE(ReadKdeProxySettings(text, LookupIn({}), got)) << text;
  }
}

#if !defined(_WIN32)
// GIO picks its settings backend once per process: make it the in-memory
// one before any test can touch GSettings, so no test reads or writes the
// real user's settings.
const bool kMemoryBackend = setenv("GSETTINGS_BACKEND", "memory", 1) == 0;

TEST(GnomeBackendTest, TranslatesModes) {
  const std::pair<GnomeProxyValues, const char*> cases[] = {
      {{"auto", ""}, "1|||"},
      {{"manual",
        "",
        false,
        {"a", 1},
        {"b", 2},
        {"", 3},
        {"s", 1080},
        {"localhost", "::1", ".corp"}},
       "0||http=a:1;https=b:2;socks5=s:1080|localhost;::1;corp"},
      // The same proxy lends http to schemes without a host...
      {{"manual", "", true, {"a", 1}, {"b", 2}, {}, {"s", 9}},
       "0||http=a:1;https=b:2;ftp=a:1;socks5=s:9|"},
      // ... and without an http host falls back to per scheme.
      {{"manual", "", true, {"", 0}, {"b", 2}}, "0||https=b:2|"},
      // Unusable hosts and ports are left out.
      {{"manual", "", false, {"a;ftp=e", 1}, {"b", 0}, {"c", 70000}, {"fe80::1", 3}},
       "0||socks5=[fe80::1]:3|"},
  };
  for (const auto& [values, want] : cases) {
    EXPECT_EQ(Summary(TranslateGnomeProxyValues(values)), want);
  }
}

#if defined(OV_TEST_HAVE_GIO)
bool ProxySchemaInstalled() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE) : nullptr;
  if (schema != nullptr) g_settings_schema_unref(schema);
  return schema != nullptr;
}

TEST(GnomeBackendTest, ReadsGSettings) {
  ASSERT_TRUE(kMemoryBackend);
  if (!GnomeProxyBackendBuilt() || !ProxySchemaInstalled()) {
    GTEST_SKIP() << "org.gnome.system.proxy is not installed";
  }
  GSettings* settings = g_settings_new("org.gnome.system.proxy");
  GSettings* http = g_settings_get_child(settings, "http");
  GSettings* socks = g_settings_get_child(settings, "socks");
  g_settings_set_string(settings, "mode", "manual");
  g_settings_set_boolean(settings, "use-same-proxy", FALSE);
  const gchar* hosts[] = {"localhost", "*.corp", nullptr};
  g_settings_set_strv(settings, "ignore-hosts", hosts);
  g_settings_set_string(http, "host", "proxy.corp");
  g_settings_set_int(http, "port", 3128);
  g_settings_set_string(socks, "host", "gw");
  g_settings_set_int(socks, "port", 1080);

  GnomeProxyValues values;
  ASSERT_TRUE(ReadGnomeProxyValues(values));
  EXPECT_EQ(Summary(TranslateGnomeProxyValues(values)),
            "0||http=proxy.corp:3128;socks5=gw:1080|localhost;*.corp");

  for (GSettings* object : {http, socks}) {
    g_settings_reset(object, "host");
    g_settings_reset(object, "port");
    g_object_unref(object);
  }
  for (const char* key : {"mode", "ignore-hosts", "use-same-proxy"})
    g_settings_reset(settings, key);
  g_object_unref(settings);
}
#endif

// Which backend answers for which desktop. GNOME is read from the in-memory
// GSettings (mode "none" by default) when it can be read at all.
TEST(UserProxySettingsReaderTest, BackendFollowsTheDesktop) {
  ovtest::FakeEnvironmentOs os;
  os.SetEnv("http_proxy", "envproxy:1");
  os.WriteHomeFile(".config/kioslaverc", "[Proxy Settings]\nProxyType=1\nhttpProxy=http://kde 2\n");
  GnomeProxyValues probe;
  const bool gnome = GnomeProxyBackendBuilt() && ReadGnomeProxyValues(probe);
  const struct {
    const char* desktop;
    const char* backend;
    const char* proxy;
  } cases[] = {
      {"ubuntu:GNOME", gnome ? kGnomeBackend : kEnvironmentBackend, gnome ? "" : "http=envproxy:1"},
      {"KDE", kKdeBackend, "http=kde:2"},
      {"XFCE", kEnvironmentBackend, "http=envproxy:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desktop);
    os.SetEnv("XDG_CURRENT_DESKTOP", c.desktop);
    UserProxySettings got;
    uint32_t error = 1;
    ASSERT_TRUE(GetUserProxySettingsReader().Read(got, error));
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(got.backend, c.backend);
    EXPECT_EQ(got.proxy, c.proxy);
  }

  // KDE without its settings file: the environment answers.
  os.SetEnv("XDG_CONFIG_HOME", os.home() + "/elsewhere");
  os.SetEnv("XDG_CURRENT_DESKTOP", "KDE");
  UserProxySettings got;
  uint32_t error = 0;
  ASSERT_TRUE(GetUserProxySettingsReader().Read(got, error));
  EXPECT_EQ(got.backend, kEnvironmentBackend);
}
#else
// The real WinHTTP reader against the current user's DefaultConnectionSettings
// value, written in its binary layout: a version, a change counter, the
// PROXY_TYPE_* flags, then the proxy, bypass and auto-config URL texts, each
// after its byte count.
constexpr wchar_t kConnections[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
constexpr wchar_t kValue[] = L"DefaultConnectionSettings";

std::vector<BYTE> Settings(uint32_t flags, const std::string& proxy, const std::string& bypass,
                           const std::string& url) {
  std::vector<BYTE> blob;
  const auto word = [&](uint32_t value) {
    for (int i = 0; i < 4; ++i) blob.push_back(static_cast<BYTE>(value >> (8 * i)));
  };
  const auto text = [&](const std::string& value) {
    word(static_cast<uint32_t>(value.size()));
    blob.insert(blob.end(), value.begin(), value.end());
  };
  word(0x46);  // the layout's version
  word(1);     // change counter
  word(flags);
  text(proxy);
  text(bypass);
  text(url);
  blob.resize(blob.size() + 32, 0);  // fields after the URL, unused here
  return blob;
}

// Puts the user's own value back however the test ends.
class ScopedConnectionSettings {
 public:
  ScopedConnectionSettings() {
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0,
                              KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_, nullptr),
              ERROR_SUCCESS);
    DWORD size = 0;
    if (RegQueryValueExW(key_, kValue, nullptr, &saved_type_, nullptr, &size) == ERROR_SUCCESS) {
      saved_.emplace(size);
      if (RegQueryValueExW(key_, kValue, nullptr, &saved_type_, saved_->data(), &size) ==
          ERROR_SUCCESS) {
        saved_->resize(size);
      } else {
        saved_.reset();
      }
    }
  }
  ~ScopedConnectionSettings() {
    if (saved_) {
      RegSetValueExW(key_, kValue, 0, saved_type_, saved_->data(),
                     static_cast<DWORD>(saved_->size()));
    } else {
      RegDeleteValueW(key_, kValue);
    }
    RegCloseKey(key_);
  }

  void Write(const std::vector<BYTE>& blob) {
    ASSERT_EQ(
        RegSetValueExW(key_, kValue, 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size())),
        ERROR_SUCCESS);
  }

 private:
  HKEY key_ = nullptr;
  std::optional<std::vector<BYTE>> saved_;
  DWORD saved_type_ = REG_BINARY;
};

TEST(WinHttpUserProxySettingsTest, ReadsWhatTheUserSet) {
  constexpr uint32_t kDirect = 0x1, kProxy = 0x2, kPacUrl = 0x4, kAutoDetect = 0x8;
  ScopedConnectionSettings scoped;
  const struct {
    uint32_t flags;
    std::string proxy, bypass, url;
    const char* want;
  } cases[] = {
      {kProxy | kPacUrl | kAutoDetect, "http=p1:3128;https=p2:443", "<local>;*.corp",
       "http://w/p.pac", "1|http://w/p.pac|http=p1:3128;https=p2:443|<local>;*.corp"},
      {kProxy, "proxy.corp:8080", "", "", "0||proxy.corp:8080|"},
      {kPacUrl, "", "", "http://pac.corp/x.pac", "0|http://pac.corp/x.pac||"},
      // Texts stored while their switch is off are not in force.
      {kDirect, "ignored.corp:1", "ignored", "http://ignored/", "0|||"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    scoped.Write(Settings(c.flags, c.proxy, c.bypass, c.url));
    UserProxySettings got;
    uint32_t error = 1;
    ASSERT_TRUE(GetUserProxySettingsReader().Read(got, error));
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(Summary(got), c.want);
    EXPECT_EQ(got.backend, kWinHttpBackend);
    EXPECT_EQ(got.note, "");
  }
}
#endif

}  // namespace
}  // namespace ovplatform
