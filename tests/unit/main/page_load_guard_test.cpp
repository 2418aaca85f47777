/*
 * Checks the guard that sends the window to the in-app error page when a foreign page finishes
 * loading. An app origin is parsed into scheme and authority, is_app_page compares an address with
 * it, and PageLoadGuard uses that answer to return the error page's address at most once. The
 * guard tests also read the newest log line, with a sentinel pushed beforehand to show when
 * nothing was logged.
 */
#include "main/page_load_guard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "utils/logging.h"

namespace vorn {
namespace {

// For origins that must parse. A failure is recorded and an empty origin returned, since a fatal
// assertion can't be used in a function that returns a value.
AppOrigin origin(std::string_view text) {
  Result<AppOrigin> parsed = parse_app_origin(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? *parsed : AppOrigin{};
}

TEST(ParseAppOrigin, accepts_scheme_and_host_only) {
  EXPECT_EQ(origin("vorn://app").authority, "app");
  EXPECT_EQ(origin("HTTP://127.0.0.1:5173/").scheme, "http");
  EXPECT_EQ(origin("http://127.0.0.1:5173/").authority, "127.0.0.1:5173");
  // These lack a scheme, a host or the "//", start the scheme with a digit, or carry a path or
  // user name. A single "/" after the host is accepted, as above.
  for (std::string_view bad : {"", "app", "vorn://", "://app", "1x://app", "vorn://app/index.html",
                               "vorn://user@app", "vorn:app"}) {
    Result<AppOrigin> parsed = parse_app_origin(bad);
    ASSERT_FALSE(parsed.ok()) << bad;
    EXPECT_EQ(parsed.error(), "invalid error page url");
  }
}

TEST(IsAppPage, accepts_only_the_apps_own_scheme_and_host) {
  struct Case {
    std::string_view origin;
    std::string_view address;
    bool own;
  };
  const Case cases[] = {
      {"vorn://app", "vorn://app/index.html", true},
      {"vorn://app", "vorn://app/error.html", true},
      {"vorn://app", "vorn://app/", true},
      {"vorn://app", "vorn://app", true},
      {"vorn://app", "vorn://app/index.html?lang=en#grid", true},
      {"vorn://app", "VORN://APP/index.html", true},  // scheme and host ignore case by URL rules
      // Foreign pages that only look like ours must be replaced.
      {"vorn://app", "https://example.com/", false},
      {"vorn://app", "https://example.com/index.html", false},
      {"vorn://app", "https://example.com/error.html", false},
      {"vorn://app", "https://example.com/vorn://app/", false},
      {"vorn://app", "https://example.com/?next=vorn://app/", false},
      {"vorn://app", "vorn://app.example.com/index.html", false},
      {"vorn://app", "vorn://app@example.com/index.html", false},
      {"vorn://app", "vorn://apps/index.html", false},
      {"vorn://app", "http://app/index.html", false},
      {"vorn://app", "vorn:app/index.html", false},
      {"vorn://app", "about:blank", false},
      {"vorn://app", "", false},
      {"http://127.0.0.1:5173", "http://127.0.0.1:5173/?token=abc", true},
      {"http://127.0.0.1:5173", "http://127.0.0.1:51730/", false},
      {"http://127.0.0.1:5173", "http://127.0.0.1/", false},
      {"http://127.0.0.1:5173", "https://127.0.0.1:5173/", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_app_page(c.address, origin(c.origin)), c.own) << c.origin << " " << c.address;
  }
}

class PageLoadGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::install_test_logger();
    // If this is still the newest line after a call, the guard wrote nothing.
    push_log_line("sentinel");
  }
  static std::string newest() { return recent_log_lines(1).at(0); }

  PageLoadGuard guard{origin("vorn://app")};
};

TEST_F(PageLoadGuardTest, shows_the_error_page_once_for_the_first_foreign_finished_load) {
  EXPECT_EQ(guard.error_page_url(), "vorn://app/error.html");
  // A foreign load that has only started neither shows the error page nor uses up its one showing,
  // as the finished load further down proves.
  EXPECT_EQ(guard.on_page_load(PageLoadEvent::kStarted, "https://example.com/a"), std::nullopt);
  EXPECT_EQ(guard.on_page_load(PageLoadEvent::kFinished, "vorn://app/index.html"), std::nullopt);
  EXPECT_FALSE(guard.error_page_shown());
  EXPECT_EQ(newest(), "sentinel");

  EXPECT_EQ(guard.on_page_load(PageLoadEvent::kFinished, "https://example.com/article"),
            "vorn://app/error.html");
  EXPECT_TRUE(guard.error_page_shown());
  EXPECT_THAT(newest(),
              ::testing::EndsWith("WARN] vorn: navigation failed or unexpected page "
                                  "(https://example.com/article), showing in-app error page"));

  // Once the page has been shown, another foreign load gets no address and no log line. The new
  // sentinel covers the earlier warning so that this can be seen.
  push_log_line("sentinel");
  EXPECT_EQ(guard.on_page_load(PageLoadEvent::kFinished, "about:blank"), std::nullopt);
  EXPECT_EQ(newest(), "sentinel");
}

TEST_F(PageLoadGuardTest, an_empty_address_shows_the_error_page) {
  EXPECT_EQ(guard.on_page_load(PageLoadEvent::kFinished, ""), "vorn://app/error.html");
}

// Testing and setting the shown state must be one atomic step; if they were separate, two threads
// could both find it unset and both get the address.
TEST_F(PageLoadGuardTest, racing_foreign_loads_show_the_error_page_only_once) {
  std::atomic<int> shown{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      // An address in the returned optional means that this thread was told to show the page.
      if (guard.on_page_load(PageLoadEvent::kFinished, "https://example.com/")) ++shown;
    });
  }
  // All threads must have finished before the count is final.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(shown.load(), 1);
}

}  // namespace
}  // namespace vorn
