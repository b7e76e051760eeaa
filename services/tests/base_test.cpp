#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/quote.h"

using namespace nv::base;

namespace {

class CodedError final : public ErrorValue {
 public:
  explicit CodedError(int code) : code(code) {}
  std::string message() const override { return "coded " + std::to_string(code); }
  int code;
};

TEST(Error, WrappedSentinelsStayReachableThroughLayers) {
  const Error sentinel = new_error("not connected");
  const Error other = new_error("not connected");
  Error inner = errorf("%w: socket %s", {sentinel, "/run/x"});
  Error outer = errorf("GET %s: %w", {"/v1/policy", inner});
  EXPECT_EQ(outer.message(), "GET /v1/policy: not connected: socket /run/x");
  EXPECT_TRUE(outer.is(sentinel));
  EXPECT_TRUE(outer.is(inner));
  EXPECT_FALSE(outer.is(other)) << "identity, not text, decides";
  // %v keeps only the text.
  EXPECT_FALSE(errorf("read: %v", {sentinel}).is(sentinel));

  Error typed(std::make_shared<CodedError>(7));
  Error wrapped = errorf("call: %w and %w", {sentinel, typed});
  ASSERT_NE(wrapped.as<CodedError>(), nullptr);
  EXPECT_EQ(wrapped.as<CodedError>()->code, 7);
  EXPECT_TRUE(wrapped.is(sentinel));
  EXPECT_EQ(outer.as<CodedError>(), nullptr);
}

TEST(Error, FormatVerbs) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {format("%q", {"a\"b\n"}), "\"a\\\"b\\n\""},
      {format("(mode %04o)", {01777u}), "(mode 1777)"},
      {format("(mode %04o)", {022u}), "(mode 0022)"},
      {format("%#04x", {0x303u}), "0x0303"},
      {format("%#04x", {0x12345u}), "0x12345"},
      {format("%d %d", {-5, 18446744073709551615ull}), "-5 18446744073709551615"},
      {format("%d", {static_cast<long long>(INT64_MIN)}), "-9223372036854775808"},
      {format("100%% %s", {"x"}), "100% x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Quote, EscapesLikePercentQ) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "\"\""},
      {"10.0.0.5 evil", "\"10.0.0.5 evil\""},
      {"tab\there", "\"tab\\there\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"\x7f", "\"\\x7f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xff", "\"\\xff\""},
      {"\xc2\xa0", "\"\\u00a0\""},
      {"\xe2\x80\xa8", "\"\\u2028\""},
      {"\xf3\xb0\x80\x80", "\"\\U000f0000\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"back\\slash", "\"back\\\\slash\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

TEST(Duration, Text) {
  using namespace std::chrono;
  struct Case {
    Duration d;
    const char* want;
  } cases[] = {
      {0ns, "0s"},         {1ns, "1ns"},           {1100ns, "1.1\xc2\xb5s"}, {2200us, "2.2ms"},
      {1500ms, "1.5s"},    {15min, "15m0s"},       {1h, "1h0m0s"},           {-20s, "-20s"},
      {Duration(4000 * 3600 * 1000000000LL + 1), "4000h0m0.000000001s"},
  };
  for (const auto& c : cases) EXPECT_EQ(duration_text(c.d), c.want);
}

TEST(Context, CancelReachesChildrenAndWatchers) {
  auto [parent, cancel] = Context::background().with_cancel();
  Context child = parent.with_timeout(std::chrono::hours(1));
  int fired = 0;
  auto watch = child.on_cancel([&] { ++fired; });
  EXPECT_FALSE(child.err());
  cancel();
  EXPECT_TRUE(child.err().is(kCanceled));
  EXPECT_EQ(fired, 1);
  // A watch on an ended context fires at once.
  auto late = child.on_cancel([&] { ++fired; });
  EXPECT_EQ(fired, 2);
}

TEST(Context, EndingAWatchWaitsForItsRunningCallback) {
  auto [ctx, cancel] = Context::background().with_cancel();
  std::atomic<bool> started{false}, finished{false};
  auto watch = std::make_unique<Context::Watch>(ctx.on_cancel([&] {
    started = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    finished = true;
  }));
  std::thread canceller([cancel = cancel] { cancel(); });
  while (!started) std::this_thread::yield();
  watch.reset();
  EXPECT_TRUE(finished) << "the callback may still touch what the watcher owns";
  canceller.join();
}

TEST(Context, EarliestDeadlineWins) {
  auto now = Context::Clock::now();
  Context outer = Context::background().with_deadline(now + std::chrono::milliseconds(5));
  Context inner = outer.with_deadline(now + std::chrono::hours(1));
  EXPECT_EQ(*inner.deadline(), now + std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(inner.err().is(kDeadlineExceeded));
  EXPECT_FALSE(Context::background().deadline().has_value());
}

}  // namespace
