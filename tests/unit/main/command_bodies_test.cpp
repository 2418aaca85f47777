/*
 * Checks how a command's outcome reaches its caller. to_answer turns a library result into JSON,
 * Reply passes one answer on to a callback, and run_guarded turns an exception leaving a command
 * into an error answer. The Answers helper records each delivery as text, so the tests see a
 * second or missing delivery as well as a wrong one.
 */
#include "main/command_bodies.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorn {
namespace {

std::string shown(const Result<Json>& result) {
  return result.ok() ? result->dump() : "error: " + result.error();
}

// Collects every answer a Reply delivers.
struct Answers {
  std::vector<std::string> seen;
  // The callback holds `this`, so an Answers object has to outlive every Reply made from it.
  Reply reply(std::string_view command = "get_setting") {
    return Reply(command, [this](Result<Json> result) { seen.push_back(shown(result)); });
  }
};

// Copies share their state: the answer through `copy` counts for `reply`, so 2 is dropped and the
// end of both adds no "ended without an answer".
TEST(Reply, delivers_only_the_first_answer_of_every_copy) {
  Answers answers;
  {
    Reply reply = answers.reply();
    Reply copy = reply;
    copy(Json(1));
    reply(Json(2));
    EXPECT_TRUE(reply.answered());
  }
  EXPECT_EQ(answers.seen, (std::vector<std::string>{"1"}));
}

TEST(Reply, answers_a_call_whose_last_copy_went_away_unanswered) {
  Answers answers;
  { Reply lost = answers.reply("get_thumbnail"); }
  EXPECT_EQ(answers.seen,
            (std::vector<std::string>{"error: command `get_thumbnail` ended without an answer"}));
}

// The byte 0xFF never occurs in UTF-8. A value holding it is replaced by an error, its index 4
// being the length of "bad ", while an error text is kept with the byte changed to U+FFFD.
TEST(Reply, keeps_every_answer_writable_as_json) {
  Answers answers;
  answers.reply()(Json(std::string("bad \xff text")));
  answers.reply()(make_error("no such file: \xff.jpg"));
  ASSERT_EQ(answers.seen.size(), 2u);
  EXPECT_EQ(answers.seen[0],
            "error: [json.exception.type_error.316] invalid UTF-8 byte at index 4: 0xFF");
  EXPECT_EQ(answers.seen[1], "error: no such file: \xEF\xBF\xBD.jpg");
}

TEST(RunGuarded, answers_an_escaping_exception_once_as_an_internal_error) {
  Answers answers;
  run_guarded("search", answers.reply("search"), [] { throw std::runtime_error("boom"); });
  run_guarded("search", answers.reply("search"), [] { throw 7; });
  Reply answered_first = answers.reply("search");
  // The exception comes after the answer, so its internal error would be a second delivery and is
  // dropped; only "null" is recorded.
  run_guarded("search", answered_first, [&] {
    answered_first(Json(nullptr));
    throw std::runtime_error("after the answer");
  });
  EXPECT_EQ(answers.seen,
            (std::vector<std::string>{
                "error: internal error in command `search`: boom",
                "error: internal error in command `search`: unknown exception", "null"}));
}

// A void success and an empty optional both become JSON null, so a caller cannot tell them apart.
TEST(ToAnswer, turns_library_results_into_answers) {
  EXPECT_EQ(shown(to_answer(Result<void>())), "null");
  EXPECT_EQ(shown(to_answer(Result<std::optional<std::string>>(std::nullopt))), "null");
  EXPECT_EQ(shown(to_answer(Result<std::optional<std::string>>(std::string("en-US")))),
            "\"en-US\"");
  EXPECT_EQ(shown(to_answer(Result<std::vector<std::string>>(std::vector<std::string>{"a"}))),
            "[\"a\"]");
  EXPECT_EQ(shown(to_answer(Result<uint64_t>(make_error("database is locked")))),
            "error: database is locked");
}

}  // namespace
}  // namespace vorn
