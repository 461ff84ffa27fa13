// The pump's steps as the foreground runs them while the pump's thread
// sleeps (here it never runs): what they write and read is what the thread
// would, codecs included, and what the descriptor has no room for stays
// for the thread, in order.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>

#include "line_test_support.h"
#include "platform/host/line_channel.h"
#include "platform/host/line_pump.h"
#include "platform/host/line_stream_endpoint.h"

namespace platform {
namespace {

using namespace linetest;

class DirectStepTest : public ::testing::Test {
 protected:
  void Open(const LineOptions& options) {
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
    caller_ = fds[0];
    door_end_ = fds[1];
    channel_ = std::make_unique<LineChannel>(options);
    pump_ = std::make_unique<LinePump>(std::make_unique<StreamEndpoint>(fds[1], fds[1]), options, *channel_);
  }
  void TearDown() override {
    pump_.reset();
    if (caller_ >= 0) ::close(caller_);
    caller_ = -1;
  }
  void Queue(const std::string& bytes) {
    ASSERT_EQ(bytes.size(), channel_->send.Push(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
  bool SendDirect() {
    const std::lock_guard owner(channel_->owner);
    return pump_->SendDirect();
  }
  // One wait on the descriptor, as a blocked foreground waits, and its read.
  bool ReadDirect() {
    const std::lock_guard owner(channel_->owner);
    const int fd = pump_->InputFd();
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return false;
    pump_->ReadDirect(p.revents);
    return true;
  }
  std::string Received() {
    std::string got(channel_->receive.Size(), '\0');
    channel_->receive.Pop(reinterpret_cast<std::uint8_t*>(got.data()), got.size());
    return got;
  }

  int caller_ = -1;
  int door_end_ = -1;
  std::unique_ptr<LineChannel> channel_;
  std::unique_ptr<LinePump> pump_;
};

TEST_F(DirectStepTest, CodecsApplyBothWays) {
  struct Case {
    const char* name;
    LineOptions options;
    std::string sent, wire_out, wire_in, received, reply;
  };
  const Case cases[] = {
      {"plain", {}, "a\xFF\x80", "a\xFF\x80", "k\xFF", "k\xFF", ""},
      {"telnet", {.telnet = true}, "a\xFF", "a\xFF\xFF", "k\xFF\xFF\xFF\xFD\x01", "k\xFF", "\xFF\xFB\x01"},
      {"utf8", {.utf8 = true}, "a\x80", "a\xC3\x87", "k\xC3\x87", "k\x80", ""},
      {"telnet+utf8", {.telnet = true, .utf8 = true}, "\xFF", "\xC2\xA0", "\xC2\xA0\xFF\xFD\x01", "\xFF", "\xFF\xFB\x01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    Open(c.options);
    Queue(c.sent);
    ASSERT_TRUE(SendDirect());
    EXPECT_TRUE(channel_->send.Empty());
    EXPECT_EQ(Shown(c.wire_out), Shown(ReadFor(caller_, c.wire_out.size())));

    WriteAll(caller_, c.wire_in);
    ASSERT_TRUE(ReadDirect());
    EXPECT_EQ(Shown(c.received), Shown(Received()));
    // The answer to the caller's request is written by the same step.
    EXPECT_EQ(Shown(c.reply), Shown(ReadFor(caller_, c.reply.size(), std::chrono::milliseconds(c.reply.empty() ? 0 : 5000))));
    EXPECT_FALSE(channel_->output_busy.load());
  }
}

// A descriptor with no room: the bytes stay in the send queue (which CTS
// counts) for the thread. With a little room: what it did not take is the
// thread's, written before anything queued later.
TEST_F(DirectStepTest, WhatTheDescriptorDoesNotTakeStaysForThePumpInOrder) {
  Open({.send_high_water = 65536, .send_limit = 131072});
  const int small = 16384;
  ASSERT_EQ(0, ::setsockopt(door_end_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small));
  std::string filler;
  const std::string chunk(512, '.');
  for (ssize_t n; (n = ::send(door_end_, chunk.data(), chunk.size(), MSG_DONTWAIT)) > 0;) {
    filler.append(chunk, 0, static_cast<std::size_t>(n));
  }
  Queue("first ");
  EXPECT_FALSE(SendDirect()) << "no room: the pump must be woken";
  EXPECT_EQ(6u, channel_->send.Size());

  // Room again, less than what waits.
  std::size_t taken = 0;
  for (pollfd p{door_end_, POLLOUT, 0}; ::poll(&p, 1, 0) == 0;) {
    char buffer[512];
    const ssize_t n = ::recv(caller_, buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0);
    taken += static_cast<std::size_t>(n);
  }
  std::string waiting(65536, 'x');
  for (std::size_t i = 0; i < waiting.size(); ++i) waiting[i] = static_cast<char>('a' + i % 26);
  Queue(waiting);
  EXPECT_TRUE(SendDirect());
  EXPECT_TRUE(channel_->send.Empty());
  EXPECT_TRUE(channel_->output_busy.load()) << "the descriptor should have taken only part";
  Queue(" last");
  const std::string expected = filler.substr(taken) + "first " + waiting + " last";
  std::string got;
  for (int round = 0; round < 1000 && got.size() < expected.size(); ++round) {
    got += ReadFor(caller_, expected.size() - got.size(), std::chrono::milliseconds(20));
    SendDirect();  // the thread's part: what it holds, then the queue
  }
  EXPECT_EQ(expected.size(), got.size());
  EXPECT_TRUE(got == expected) << "bytes lost or out of order";
}

// The thread's poll was set up for a caller who is there. A hang-up the
// foreground reads itself must wake it to set up again: the condition it
// waits on may be gone before it runs (a pty's slave opened again by the
// next caller clears the hang-up), and then only the wake-up is left.
TEST_F(DirectStepTest, AHangUpReadDirectlyWakesTheThread) {
  Open({});
  ASSERT_EQ(0, ::shutdown(caller_, SHUT_WR));
  ASSERT_TRUE(ReadDirect());
  EXPECT_FALSE(channel_->Remote().dcd);
  pollfd wake{channel_->wake_fd, POLLIN, 0};
  EXPECT_EQ(1, ::poll(&wake, 1, 0)) << "the thread is left asleep on a caller who is gone";
}

}  // namespace
}  // namespace platform
