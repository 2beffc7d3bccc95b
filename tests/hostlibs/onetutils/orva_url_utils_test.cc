#include "onetutils/orva_url_utils.h"

#include <gtest/gtest.h>

namespace ONet {
namespace {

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
