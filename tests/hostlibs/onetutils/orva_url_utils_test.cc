#include "onetutils/orva_url_utils.h"

#include <gtest/gtest.h>

namespace ONet {
namespace {

TEST(OrvaUrlUtils, ParsesParts) {
  IOrvaUrlUtils* utils = GetOrvaUrlUtils();
  ASSERT_NE(utils, nullptr);
  std::string scheme, host, port, path;
  ASSERT_NE(utils->ParseUrl("https://user:pw@Example.com:8443/a/b?q=1#f", scheme, host, port, path),
            0);
  EXPECT_EQ(scheme, "https");
  EXPECT_EQ(host, "Example.com");
  EXPECT_EQ(port, "8443");
  EXPECT_EQ(path, "/a/b?q=1#f");

  ASSERT_NE(utils->ParseUrl("http://[::1]/", scheme, host, port, path), 0);
  EXPECT_EQ(host, "[::1]");
  EXPECT_EQ(port, "");

  EXPECT_EQ(utils->ParseUrl("no scheme here", scheme, host, port, path), 0);
  EXPECT_EQ(utils->ParseUrl("", scheme, host, port, path), 0);
}

TEST(OrvaUrlUtils, LogFormMasksPersonalParts) {
  IOrvaUrlUtils* utils = GetOrvaUrlUtils();
  EXPECT_EQ(utils->GetLogForm("https://user:secret@host.example:8443/private/path?token=x"),
            "https://host.example:8443/*****");
  EXPECT_EQ(utils->GetLogForm("http://host.example/"), "http://host.example");
  EXPECT_EQ(utils->GetLogForm("http://host.example?q"), "http://host.example/*****");
  EXPECT_EQ(utils->GetLogForm("not a url"), "*****");
}

TEST(OrvaUrlUtils, OverrideCanRemoveTheUtility) {
  OverrideOrvaUrlUtilsForTesting(nullptr);
  EXPECT_EQ(GetOrvaUrlUtils(), nullptr);
  OverrideOrvaUrlUtilsForTesting(std::nullopt);
  EXPECT_NE(GetOrvaUrlUtils(), nullptr);
}

}  // namespace
}  // namespace ONet
