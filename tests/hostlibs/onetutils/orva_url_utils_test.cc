#include "onetutils/orva_url_utils.h"

#include <gtest/gtest.h>

namespace ONet {
namespace {

TEST(OrvaUrlUtils, ParsesParts) {
  IOrvaUrlUtils* utils = GetOrvaUrlUtils();
  std::string scheme, host, port, path;
  ASSERT_NE(utils->ParseUrl("https://user:pw@Example.com:8443/a/b?q=1#f", scheme, host, port, path),
            0);
  EXPECT_EQ(scheme + " " + host + " " + port + " " + path, "https Example.com 8443 /a/b?q=1#f");
  EXPECT_EQ(utils->ParseUrl("no scheme here", scheme, host, port, path), 0);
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
