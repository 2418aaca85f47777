/*
 * Exercises the HTTP client against a scripted server on loopback: which addresses it may visit,
 * how it follows a redirect, and how it reports a reply that has no body, breaks off or is never
 * requested. The client passes a reply's status and range header to on_status and its body to
 * on_chunk, and CollectingReceiver stores both. Handlers are set by index before get is called;
 * afterwards the tests compare the outcome, what the receiver kept and what the server saw.
 */
#include "ai/model_http_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_server.h"

namespace vorn {
namespace {

// Keeps what the client hands over.
class CollectingReceiver final : public HttpReplyReceiver {
 public:
  Result<StatusAction> on_status(long status, std::string_view content_range) override {
    statuses.push_back(status);
    // Copied into a string because the view need not stay valid after the call. A reply without
    // the header gives an empty entry.
    content_ranges.emplace_back(content_range);
    return StatusAction::kReadBody;
  }
  Result<ChunkAction> on_chunk(std::span<const char> chunk) override {
    // A body may arrive in several pieces, so each is appended by pointer and length, which also
    // keeps zero bytes.
    body.append(chunk.data(), chunk.size());
    return ChunkAction::kContinue;
  }
  std::vector<long> statuses;
  std::vector<std::string> content_ranges;
  std::string body;
};

TEST(HttpStatusText, gives_the_code_and_its_standard_phrase) {
  struct Case {
    long status;
    const char* text;
  };
  // A code with no standard phrase, such as 299, still yields readable text instead of an error.
  for (const Case& c :
       {Case{200, "200 OK"}, Case{206, "206 Partial Content"}, Case{404, "404 Not Found"},
        Case{416, "416 Range Not Satisfiable"}, Case{503, "503 Service Unavailable"},
        Case{299, "299 <unknown status code>"}}) {
    EXPECT_EQ(http_status_text(c.status), c.text);
  }
}

TEST(ModelHttpClient, visits_https_and_loopback_http_only_when_allowed) {
  const ModelHttpClient strict = ModelHttpClient::create({}).value();
  const ModelHttpClient loopback = ModelHttpClient::create({.allow_loopback_http = true}).value();
  struct Case {
    const char* url;
    bool strict;
    bool loopback;
  };
  for (const Case& c : {Case{"https://hub.example.org/a.onnx", true, true},
                        Case{"http://127.0.0.1:8080/a.onnx", false, true},
                        Case{"http://localhost/a.onnx", false, true},
                        Case{"http://127.0.0.1@evil.example.org/a.onnx", false, false},
                        Case{"http://hub.example.org/a.onnx", false, false},
                        Case{"ftp://127.0.0.1/a.onnx", false, false}}) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(strict.may_visit(c.url), c.strict);
    EXPECT_EQ(loopback.may_visit(c.url), c.loopback);
  }
}

TEST(ModelHttpClient, follows_a_redirect_with_the_range_and_hands_over_the_final_reply_only) {
  test::ScriptedModelServer server;
  // The server is captured by reference, and base(1) is asked for only when the request arrives.
  server.on(0, [&server](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(server.base(1) + "/there");
  });
  server.on(1, [](const httplib::Request&, httplib::Response& response) {
    // Consistent with the request: starting at offset 10, the four bytes of "tail" are bytes 10 to
    // 13 of 14.
    response.set_header("Content-Range", "bytes 10-13/14");
    test::reply_bytes(response, 206, "tail");
  });
  ModelHttpClient client = ModelHttpClient::create({.allow_loopback_http = true}).value();
  CollectingReceiver receiver;
  const HttpOutcome outcome = client.get(server.base(0) + "/here", 10, receiver);
  EXPECT_EQ(outcome.kind, HttpOutcome::Kind::kReplied);
  EXPECT_EQ(outcome.status, 206);
  // A single entry proves that the redirect's own status was not handed over.
  EXPECT_EQ(receiver.statuses, std::vector<long>{206});
  EXPECT_EQ(receiver.content_ranges, std::vector<std::string>{"bytes 10-13/14"});
  EXPECT_EQ(receiver.body, "tail");
  const std::vector<test::SeenRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].range, "bytes=10-");
  // The range must be repeated at the redirect's target; otherwise that server would send the file
  // from byte 0 and a resumed download would append the wrong bytes.
  EXPECT_EQ(seen[1].range, "bytes=10-");
  EXPECT_EQ(seen[1].user_agent, "vorn-model-downloader");
}

TEST(ModelHttpClient, a_reply_without_a_body_still_reaches_the_receiver) {
  test::ScriptedModelServer server;
  // A 204 has no body, so a client that reported the status only with the first chunk would never
  // report it.
  server.on(0, [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
  ModelHttpClient client = ModelHttpClient::create({.allow_loopback_http = true}).value();
  CollectingReceiver receiver;
  const HttpOutcome outcome = client.get(server.base(0) + "/empty", 0, receiver);
  EXPECT_EQ(outcome.kind, HttpOutcome::Kind::kReplied);
  EXPECT_EQ(receiver.statuses, std::vector<long>{204});
  EXPECT_EQ(receiver.content_ranges, std::vector<std::string>{""});
  // Offset 0 asks for the whole file, so no range header is sent.
  EXPECT_EQ(server.requests().at(0).range, "");
}

TEST(ModelHttpClient, a_body_that_breaks_off_is_told_apart_from_a_failed_receiver) {
  test::ScriptedModelServer server;
  const std::string content = test::model_bytes(40'000, 'b');
  server.on(0, [&content](const httplib::Request&, httplib::Response& response) {
    test::reply_bytes(response, 200, content, /*drop_after=*/16'384);
  });
  ModelHttpClient client = ModelHttpClient::create({.allow_loopback_http = true}).value();
  CollectingReceiver receiver;
  const HttpOutcome outcome = client.get(server.base(0) + "/a.onnx", 0, receiver);
  // The receiver accepted everything it was given, so the failure has to be put down to the
  // connection.
  EXPECT_EQ(outcome.kind, HttpOutcome::Kind::kBrokenOff);
  EXPECT_FALSE(outcome.error.empty());
  // The 16'384 of 40'000 bytes that came before the break are handed over, not discarded.
  EXPECT_EQ(receiver.body, content.substr(0, 16'384));
}

TEST(ModelHttpClient, a_refused_address_fails_before_anything_is_sent) {
  test::ScriptedModelServer server;
  // The server's address is plain http on loopback, which the other tests allow by option; here
  // the default settings alone cause the refusal.
  ModelHttpClient client = ModelHttpClient::create({}).value();  // https only
  CollectingReceiver receiver;
  const HttpOutcome outcome = client.get(server.base(0) + "/a.onnx", 0, receiver);
  EXPECT_EQ(outcome.kind, HttpOutcome::Kind::kRequestFailed);
  EXPECT_EQ(outcome.error,
            "refusing to fetch " + server.base(0) + "/a.onnx: only https addresses are allowed");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(receiver.statuses.empty());
}

}  // namespace
}  // namespace vorn
