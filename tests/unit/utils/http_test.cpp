/*
 * Checks which addresses the HTTP helpers accept and which text they give for a curl failure. One
 * table runs each URL through http_address_allowed, with and without the development override, and
 * through is_https_url.
 */
#include "utils/http.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

TEST(HttpAddressAllowed, takes_https_and_loopback_http_only_when_allowed) {
  struct Case {
    std::string url;
    bool plain;     // allowed without the override
    bool override;  // allowed through the development override
  };
  const Case cases[] = {
      {"https://updates.example.org/version.json", true, true},
      {"HTTPS://updates.example.org/version.json", true, true},
      {"http://127.0.0.1:8123/version.json", false, true},
      {"http://localhost/version.json", false, true},
      {"http://[::1]:9/version.json", false, true},
      {"http://example.org/version.json", false, false},
      {"http://127.0.0.1@example.org/version.json", false, false},
      {"http://127.0.0.1.example.org/version.json", false, false},
      {"ftp://127.0.0.1/version.json", false, false},
      {"https:///version.json", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(http_address_allowed(c.url, false), c.plain);
    EXPECT_EQ(http_address_allowed(c.url, true), c.override);
    EXPECT_EQ(is_https_url(c.url), c.plain);
  }
}

TEST(CurlErrorText, prefers_the_detail_curl_wrote_over_the_code_text) {
  char detail[CURL_ERROR_SIZE] = {};
  EXPECT_EQ(curl_error_text(CURLE_COULDNT_CONNECT, detail),
            curl_easy_strerror(CURLE_COULDNT_CONNECT));
  const std::string written = "Failed to connect to 127.0.0.1 port 9: Connection refused";
  // copy() writes no terminating zero; the zeroed array supplies it.
  written.copy(detail, written.size());
  EXPECT_EQ(curl_error_text(CURLE_COULDNT_CONNECT, detail), written);
}

}  // namespace
}  // namespace vorn
