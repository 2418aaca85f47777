// The AI job channel: bounded FIFO, the three outcomes of a non-waiting send, closing, and the
// generation rule.
#include "ai/ai_channel.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

namespace vorn {
namespace {

// Drives both ends of make_ai_channel directly, with jobs told apart by their file id. try_send
// takes the job by reference, so the tests can check that a refused job is still whole and send it
// again. Closing is tested from both sides: losing the receiver shuts out the senders, while
// is_closed turns true once the last sender has gone, though queued jobs still come out. Waiting
// receives run their handler on an io_context, which the tests run on their own thread.
AiJob job_for(int64_t id, uint64_t generation = 0) {
  AiJob job;
  job.path = "/p/" + std::to_string(id) + ".jpg";
  job.file_id = id;
  job.generation = generation;
  return job;
}

TEST(AiChannel, full_channel_refuses_and_hands_the_job_back_until_a_slot_frees) {
  auto [tx, rx] = make_ai_channel(3);
  for (int64_t id = 1; id <= 3; ++id) {
    AiJob job = job_for(id);
    ASSERT_EQ(tx.try_send(job), SendOutcome::kSent);
  }
  AiJob extra = job_for(4);
  EXPECT_EQ(tx.try_send(extra), SendOutcome::kFull);
  EXPECT_EQ(extra.path, "/p/4.jpg");  // untouched, the caller still owns it
  EXPECT_EQ(rx.size(), 3u);
  EXPECT_EQ(send_refusal_text(SendOutcome::kFull), "no available capacity");

  // Taking job 1 frees one slot, so the refused job 4 now fits and comes out behind 2 and 3.
  EXPECT_EQ(rx.try_receive()->file_id, 1);
  EXPECT_EQ(tx.try_send(extra), SendOutcome::kSent);
  std::vector<int64_t> order;
  while (auto job = rx.try_receive()) order.push_back(job->file_id);
  EXPECT_EQ(order, (std::vector<int64_t>{2, 3, 4}));
}

TEST(AiChannel, holds_exactly_a_thousand_jobs_by_default) {
  auto [tx, rx] = make_ai_channel();
  for (int64_t id = 0; id < 1000; ++id) {
    AiJob job = job_for(id);
    ASSERT_EQ(tx.try_send(job), SendOutcome::kSent) << id;
  }
  // Ids 0 to 999 filled the 1000 slots, so this job is the first to be refused.
  AiJob job = job_for(1000);
  EXPECT_EQ(tx.try_send(job), SendOutcome::kFull);
}

TEST(AiChannel, gone_receiver_closes_every_sender_and_a_channelless_sender_is_closed) {
  auto channel = make_ai_channel(2);
  AiJobSender copy = channel.first;
  {
    // The receiver dies at the end of this block, which closes the channel for the original sender
    // and its copy alike.
    AiJobReceiver rx = std::move(channel.second);
  }
  AiJob job = job_for(1);
  EXPECT_EQ(channel.first.try_send(job), SendOutcome::kClosed);
  EXPECT_EQ(copy.try_send(job), SendOutcome::kClosed);
  EXPECT_EQ(job.file_id, 1);
  EXPECT_EQ(send_refusal_text(SendOutcome::kClosed), "channel closed");

  AiJobSender unconnected;
  EXPECT_EQ(unconnected.try_send(job), SendOutcome::kClosed);
}

TEST(AiChannel, receiver_sees_closed_only_when_every_sender_is_gone_and_jobs_drain_first) {
  asio::io_context io;
  auto channel = make_ai_channel(4);
  AiJobReceiver& rx = channel.second;
  std::optional<AiJobSender> second = channel.first;
  {
    AiJob job = job_for(7);
    ASSERT_EQ(second->try_send(job), SendOutcome::kSent);
  }
  // Assigning an empty sender drops the first end; the copy in second still holds the channel
  // open.
  channel.first = AiJobSender();
  EXPECT_FALSE(rx.is_closed());
  second.reset();
  EXPECT_TRUE(rx.is_closed());

  std::vector<std::optional<AiJob>> received;
  rx.async_receive(io.get_executor(), [&](std::optional<AiJob> job) { received.push_back(job); });
  io.run();
  // The first run ended for want of work and left the context stopped; without restart the second
  // would return at once.
  io.restart();
  rx.async_receive(io.get_executor(), [&](std::optional<AiJob> job) { received.push_back(job); });
  io.run();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0]->file_id, 7);  // the waiting job still comes out
  EXPECT_FALSE(received[1].has_value());
}

TEST(AiChannel, waiting_receive_gets_jobs_in_send_order_across_threads) {
  asio::io_context io;
  // Keeps run going while no handler is ready; released when an empty job reports the closed
  // channel.
  auto work = asio::make_work_guard(io);
  // Named ends, not a structured binding: the lambdas below capture the receiver.
  auto channel = make_ai_channel(1);
  AiJobSender& tx = channel.first;
  AiJobReceiver& rx = channel.second;
  std::vector<int64_t> received;
  std::function<void(std::optional<AiJob>)> next = [&](std::optional<AiJob> job) {
    if (!job) {
      work.reset();
      return;
    }
    received.push_back(job->file_id);
    // One receive delivers one job, so the handler has to ask again for the next.
    rx.async_receive(io.get_executor(), next);
  };
  rx.async_receive(io.get_executor(), next);
  std::thread producer([sender = std::move(tx)]() mutable {
    for (int64_t id = 0; id < 200; ++id) {
      AiJob job = job_for(id);
      // A one-slot channel fills constantly: the refusals are the producer's to handle.
      while (sender.try_send(job) != SendOutcome::kSent) std::this_thread::yield();
    }
  });  // the sender goes with the thread, which closes the channel
  io.run();
  producer.join();
  ASSERT_EQ(received.size(), 200u);
  for (int64_t id = 0; id < 200; ++id) EXPECT_EQ(received[id], id);
}

TEST(AiChannel, jobs_older_than_the_counter_are_stale) {
  struct Case {
    uint64_t job_generation;
    uint64_t counter;
    bool stale;
  };
  // Stale means strictly below the counter: 2 against 1 is kept, and the two highest uint64 values
  // must still compare correctly.
  for (const Case& c : {Case{0, 0, false}, Case{0, 1, true}, Case{1, 1, false},
                        Case{2, 1, false}, Case{UINT64_MAX - 1, UINT64_MAX, true}}) {
    EXPECT_EQ(is_stale_job(job_for(1, c.job_generation), c.counter), c.stale)
        << c.job_generation << " vs " << c.counter;
  }
}

}  // namespace
}  // namespace vorn
