// SessionBudget against a fake session that records the credit it is told to return,
// the calls it is told to start and the requests it is told to drop.
#include "grpc/session_budget.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mirta::grpc {
namespace {

// A call that accepts every message and never ends with a status, so reader.feed in these tests
// only parses frames and never fails.
class Ignore final : public UnaryCall {
 public:
  std::optional<Status> on_message(std::span<const std::byte>, bool) override {
    return std::nullopt;
  }
  std::optional<Status> run(std::string&) override { return std::nullopt; }
};

// Stands in for the HTTP/2 session: instead of sending credit or starting calls it sums the credit
// returned per stream and for the connection, and lists started and dropped stream ids in order
// for the tests to compare.
class FakeSession final : public BudgetedSession {
 public:
  BudgetedStream& open(std::int32_t id) {
    auto& stream = streams[id];
    stream = std::make_unique<BudgetedStream>();
    stream->id = id;
    return *stream;
  }
  // Releases both the request and the response hold before erasing the stream, so the budget's
  // sums and the process ByteBudgets can come back to zero.
  void close(SessionBudget& budget, std::int32_t id) {
    budget.release_request(*streams.at(id));
    budget.release_response(*streams.at(id));
    streams.erase(id);
  }

  BudgetedStream* find_budgeted(std::int32_t id) override {
    auto it = streams.find(id);
    return it == streams.end() ? nullptr : it->second.get();
  }
  void each_budgeted(const std::function<void(BudgetedStream&)>& visit) override {
    for (auto& [id, stream] : streams) visit(*stream);
  }
  void return_stream_credit(std::int32_t id, std::size_t bytes) override {
    stream_credit[id] += bytes;
  }
  void return_connection_credit(std::size_t bytes) override { connection_credit += bytes; }
  bool connection_window_spent() const override { return window_spent; }
  std::size_t queued_frames() const override { return queued; }
  void run_call(BudgetedStream& stream) override { started.push_back(stream.id); }
  // Records the drop, then releases the stream's request bytes through budget, so make must have
  // set budget before any drop can happen.
  void drop_request(BudgetedStream& stream, const std::string& message) override {
    dropped.push_back(stream.id);
    drop_message = message;
    budget->release_request(stream);
  }

  SessionBudget* budget = nullptr;
  std::map<std::int32_t, std::unique_ptr<BudgetedStream>> streams;
  std::map<std::int32_t, std::size_t> stream_credit;
  std::size_t connection_credit = 0;
  bool window_spent = false;
  std::size_t queued = 0;
  std::vector<std::int32_t> started;
  std::vector<std::int32_t> dropped;
  std::string drop_message;
};

// A gRPC frame prefix announcing `length` bytes.
std::string prefix(std::size_t length) {
  // Byte 0, the compressed flag, stays zero; bytes 1 to 4 hold the length big-endian, so
  // prefix(100000) ends with 00 01 86 A0.
  std::string out(5, '\0');
  for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<char>(length >> (24 - 8 * i));
  return out;
}

class SessionBudgetTest : public ::testing::Test {
 protected:
  static constexpr std::size_t kMessage = 100000;

  // Room for two messages of kMessage side by side; the connection holds at most
  // `connection` bytes of partial requests.
  SessionBudget& make(std::size_t connection = 1 << 20, std::size_t responses = 1 << 20,
                      std::size_t running = 100, std::size_t parked = 100,
                      ByteBudget* process_requests = nullptr) {
    // admitted_request_bytes is 200000, room for two whole kMessage messages; queued_frames is 16,
    // the count the last test sets to stop input.
    budgets_ = {.process_requests = process_requests ? process_requests : &requests_,
                .process_responses = &responses_,
                .admitted_request_bytes = 2 * kMessage,
                .connection_request_bytes = connection,
                .connection_response_bytes = responses,
                .running_calls = running,
                .parked_calls = parked,
                .queued_frames = 16};
    budget_ = std::make_unique<SessionBudget>(budgets_, session_);
    // The fake's drop_request calls back into this budget, so the pointer is set as soon as the
    // budget is built.
    session_.budget = budget_.get();
    return *budget_;
  }

  // Body bytes of the stream as the session hands them on.
  void receive(std::int32_t id, const std::string& bytes) {
    BudgetedStream& stream = *session_.streams.at(id);
    ASSERT_EQ(
        stream.reader.feed({reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()}, call_),
        std::nullopt);
    // The stream's reader is fed first and the budget is told the byte count afterwards; whatever
    // credit it returns lands in the fake's counters.
    budget_->on_body(stream, bytes.size());
  }

  Ignore call_;
  ByteBudget requests_{std::size_t{1} << 40};
  ByteBudget responses_{std::size_t{1} << 40};
  TransportBudgets budgets_;
  FakeSession session_;
  // Declared last, so it is destroyed before session_ and the ByteBudgets declared above it.
  std::unique_ptr<SessionBudget> budget_;
};

TEST_F(SessionBudgetTest, CompleteMessagesReturnAllTheirCreditAtOnce) {
  make();
  session_.open(1);
  receive(1, prefix(3) + "abc");
  // 8 = 5 prefix bytes + 3 message bytes; a message completed in one delivery returns all its
  // credit and leaves nothing held.
  EXPECT_EQ(session_.stream_credit[1], 8u);
  EXPECT_EQ(session_.connection_credit, 8u);
  EXPECT_EQ(requests_.used(), 0u);
}

TEST_F(SessionBudgetTest, LargeMessagesAreAdmittedInTurnAndWaitersGetTheirCreditLater) {
  make();
  for (std::int32_t id : {1, 3, 5}) {
    session_.open(id);
    // Each stream delivers 5 + 1000 = 1005 bytes; 1 and 3 reserve 100000 each, using all 200000
    // admitted bytes, so 5 gets no stream credit yet.
    receive(id, prefix(kMessage) + std::string(1000, 'x'));
  }
  // Two fit side by side and hold their whole message; the third waits for room.
  EXPECT_EQ(session_.stream_credit[1], 1005u);
  EXPECT_EQ(session_.stream_credit[3], 1005u);
  EXPECT_EQ(session_.stream_credit[5], 0u);
  EXPECT_TRUE(session_.streams.at(5)->waiting);
  EXPECT_GE(requests_.used(), 2 * kMessage);
  EXPECT_EQ(session_.connection_credit, 3 * 1005u) << "within the connection budget";

  // 1000 + 99000 completes stream 1's 100000-byte message, which frees its reservation and lets
  // the waiting stream in.
  receive(1, std::string(kMessage - 1000, 'x'));
  EXPECT_FALSE(session_.streams.at(5)->waiting) << "stream 1's message completed: room for 5";
  EXPECT_EQ(session_.stream_credit[5], 1005u) << "its held-back credit is returned";
  for (std::int32_t id : {1, 3, 5}) session_.close(*budget_, id);
  EXPECT_EQ(requests_.used(), 0u);
}

TEST_F(SessionBudgetTest, ConnectionCreditWaitsWhileTheConnectionIsOverBudget) {
  make(/*connection=*/50000);
  session_.open(1);
  session_.open(3);
  // 60005 partial bytes exceed the 50000-byte connection budget, so no connection credit goes
  // back.
  receive(1, prefix(kMessage) + std::string(60000, 'x'));
  EXPECT_EQ(session_.connection_credit, 0u) << "over the connection budget";
  receive(3, prefix(10) + "0123456789");
  EXPECT_EQ(session_.connection_credit, 15u) << "a complete message holds nothing";
  session_.close(*budget_, 1);
  EXPECT_EQ(session_.connection_credit, 15u + 60005u) << "released: the held-back credit goes out";
}

TEST_F(SessionBudgetTest, TheProcessSumHoldsBackCreditOfEverySessionSharingIt) {
  ByteBudget shared(150000);
  make(1 << 20, 1 << 20, 100, 100, &shared);
  FakeSession other_session;
  // other is built from a copy of the same TransportBudgets, so both sessions charge the shared
  // 150000-byte ByteBudget; each admits one 100000-byte message, and the sum may pass the limit,
  // as EXPECT_GT checks.
  TransportBudgets same = budgets_;
  SessionBudget other(same, other_session);
  other_session.budget = &other;

  session_.open(1);
  receive(1, prefix(kMessage) + std::string(1000, 'x'));
  BudgetedStream& stream = other_session.open(1);
  const std::string bytes = prefix(kMessage) + std::string(1000, 'y');
  ASSERT_EQ(
      stream.reader.feed({reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()}, call_),
      std::nullopt);
  other.on_body(stream, bytes.size());
  EXPECT_GT(shared.used(), 150000u);
  EXPECT_EQ(other_session.connection_credit, 0u) << "the process sum is over its limit";
  session_.close(*budget_, 1);
  other_session.close(other, 1);
  EXPECT_EQ(shared.used(), 0u);
}

TEST_F(SessionBudgetTest, AStalledConnectionDropsAWaitingStreamFirstThenTheLargest) {
  make(/*connection=*/50000);
  session_.open(1);
  session_.open(3);
  session_.open(5);
  // 1 and 3 are admitted and hold room for their whole messages; 5 waits with less.
  receive(1, prefix(kMessage / 2) + std::string(30000, 'a'));
  receive(3, prefix(kMessage) + std::string(20000, 'b'));
  receive(5, prefix(kMessage) + std::string(20000, 'c'));
  ASSERT_TRUE(session_.streams.at(5)->waiting);
  ASSERT_LT(session_.connection_credit, 2 * 20005 + 30005u) << "over budget: credit held back";
  session_.window_spent = true;
  budget_->relieve_deadlock();
  // Drops go on only while the connection stays over its budget: 1 then fits.
  EXPECT_EQ(session_.dropped, (std::vector<std::int32_t>{5, 3}));
  EXPECT_NE(session_.drop_message.find("over its memory budget"), std::string::npos);
  EXPECT_EQ(session_.connection_credit, 2 * 20005 + 30005u) << "all held-back credit flows again";
}

TEST_F(SessionBudgetTest, CallsParkWhileUnsentResponsesAreOverBudgetAndStartInOrder) {
  // Unsent responses may use 1000 bytes and at most 2 calls may park; the running limit of 100
  // plays no part here.
  make(1 << 20, /*responses=*/1000, /*running=*/100, /*parked=*/2);
  for (std::int32_t id : {1, 3, 5}) session_.open(id);
  budget_->start_or_park(*session_.streams.at(1));
  budget_->call_ended();
  // 5000 unsent bytes put stream 1 over the 1000-byte response budget, so later calls park instead
  // of starting.
  budget_->hold_response(*session_.streams.at(1), 5000);
  EXPECT_EQ(responses_.used(), 5000u);
  budget_->start_or_park(*session_.streams.at(3));
  // One parked call is below the limit of 2, so the session still takes input.
  EXPECT_TRUE(budget_->wants_input());
  budget_->start_or_park(*session_.streams.at(5));
  EXPECT_EQ(session_.started, std::vector<std::int32_t>{1});
  EXPECT_FALSE(budget_->wants_input()) << "as many calls wait as it allows";
  budget_->release_response(*session_.streams.at(1));
  // With responses back at zero, resume_parked starts 3 and then 5, in the order they parked.
  budget_->resume_parked();
  EXPECT_EQ(session_.started, (std::vector<std::int32_t>{1, 3, 5}));
  EXPECT_TRUE(budget_->wants_input());
  EXPECT_EQ(responses_.used(), 0u);
}

TEST_F(SessionBudgetTest, RunningLimitAndQueuedFramesHoldBackCallsAndInput) {
  make(1 << 20, 1 << 20, /*running=*/1);
  for (std::int32_t id : {1, 3}) session_.open(id);
  budget_->start_or_park(*session_.streams.at(1));
  budget_->start_or_park(*session_.streams.at(3));
  EXPECT_EQ(session_.started, std::vector<std::int32_t>{1});
  // A parked stream that closes is skipped when its turn comes.
  session_.close(*budget_, 3);
  session_.open(5);
  budget_->start_or_park(*session_.streams.at(5));
  // call_ended frees the single running slot, so resume_parked can start one parked call: 5, since
  // 3 is gone.
  budget_->call_ended();
  budget_->resume_parked();
  EXPECT_EQ(session_.started, (std::vector<std::int32_t>{1, 5}));
  // 16 queued frames reach the queued_frames limit set in make, which stops input even with no
  // call parked.
  session_.queued = 16;
  EXPECT_FALSE(budget_->wants_input());
}

}  // namespace
}  // namespace mirta::grpc
