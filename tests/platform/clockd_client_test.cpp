// The program's side of the clock helper, against a stand-in helper on a
// socket of the test's own: what a set asks for, what each refusal or
// failure of the helper becomes, and that a program on the virtual clock
// never has a helper of the system clock step anything.
#include "platform/clockd_client.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "horalta/clockd_protocol.h"
#include "platform/clockd_clock.h"
#include "support/manual_clock.h"
#include "support/test_env.h"

namespace horalta {
namespace {

namespace wire = clockd;

// What the stand-in does with a request: the reply to send (nothing when
// the function returns false: the stand-in stays silent).
using Answer = std::function<bool(const wire::Request&, wire::Reply&)>;

wire::Reply ReplyTo(const wire::Request& request, int32_t status = wire::kGranted,
                    const char* reason = "", uint32_t clock = wire::kVirtualClock) {
  wire::Reply reply{};
  reply.magic = wire::kMagic;
  reply.version = wire::kVersion;
  reply.operation = request.operation;
  reply.id = request.id;
  reply.status = status;
  reply.clock = clock;
  std::strncpy(reply.reason, reason, sizeof reply.reason - 1);
  return reply;
}

// A helper on a socket in a temporary directory, serving one connection at
// a time on its own thread, closing each after `perConnection` requests
// (0: never), until it ends.
class StandInHelper {
 public:
  explicit StandInHelper(Answer answer, int perConnection = 0)
      : dir_(test::MakeTempDir("horalta-clockd-client")),
        answer_(std::move(answer)),
        perConnection_(perConnection) {
    listener_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, Path().c_str(), sizeof address.sun_path - 1);
    bound_ = bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             listen(listener_, 4) == 0;
    thread_ = std::thread([this] { Serve(); });
  }
  ~StandInHelper() {
    stop_ = true;
    thread_.join();
    close(listener_);
    test::RemoveTree(dir_);
  }
  std::string Path() const { return dir_ + "/clockd.sock"; }
  bool Bound() const { return bound_; }
  std::vector<wire::Request> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  int Connections() const { return connections_; }
  int Closed() const { return closed_; }

 private:
  bool WaitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    while (!stop_) {
      if (poll(&p, 1, 20) == 1) return true;
    }
    return false;
  }
  void Serve() {
    while (WaitReadable(listener_)) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      for (int served = 0; perConnection_ == 0 || served < perConnection_; ++served) {
        wire::Request request{};
        if (!WaitReadable(fd) || recv(fd, &request, sizeof request, 0) != sizeof request) break;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          requests_.push_back(request);
        }
        wire::Reply reply{};
        if (answer_(request, reply)) send(fd, &reply, sizeof reply, MSG_NOSIGNAL);
      }
      close(fd);
      ++closed_;
    }
  }

  std::string dir_;
  Answer answer_;
  int perConnection_;
  int listener_ = -1;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> closed_{0};
  std::mutex mutex_;
  std::vector<wire::Request> requests_;
  std::thread thread_;
};

Answer Grant() {
  return [](const wire::Request& r, wire::Reply& reply) {
    reply = ReplyTo(r);
    return true;
  };
}

TEST(ClockdClient, RequestsAreTheFixedRecordsAndGrantsComeBack) {
  StandInHelper helper(Grant());
  ASSERT_TRUE(helper.Bound());
  ClockdClient client(helper.Path(), true);
  EXPECT_TRUE(client.Check().granted);
  EXPECT_TRUE(client.Step(-1'250'000'000).granted);
  const auto requests = helper.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].magic, wire::kMagic);
  EXPECT_EQ(requests[0].version, wire::kVersion);
  EXPECT_EQ(requests[0].operation, wire::kCheck);
  EXPECT_EQ(requests[0].stepNs, 0);
  EXPECT_EQ(requests[1].operation, wire::kStep);
  EXPECT_EQ(requests[1].stepNs, -1'250'000'000);
  EXPECT_NE(requests[0].id, requests[1].id);
  EXPECT_EQ(helper.Connections(), 1);  // one connection for both
}

TEST(ClockdClient, EachRefusalOrFailureComesBackWithItsReason) {
  struct Case {
    const char* what;
    Answer answer;
    const char* reason;  // part of the reason the client gives
  } cases[] = {
      {"refused with the helper's reason",
       [](const wire::Request& r, wire::Reply& reply) {
         reply = ReplyTo(r, wire::kRefused, "uid 1000 is not in the group horalta");
         return true;
       },
       "uid 1000 is not in the group horalta"},
      {"silent", [](const wire::Request&, wire::Reply&) { return false; },
       "did not answer within a second"},
      {"answers another request",
       [](const wire::Request& r, wire::Reply& reply) {
         reply = ReplyTo(r);
         reply.id += 1;
         return true;
       },
       "does not read"},
      {"steps the system clock",
       [](const wire::Request& r, wire::Reply& reply) {
         reply = ReplyTo(r, wire::kGranted, "", wire::kSystemClock);
         return true;
       },
       "steps the system clock, and this program keeps the virtual clock"},
  };
  for (const Case& c : cases) {
    StandInHelper helper(c.answer);
    ClockdClient client(helper.Path(), true);
    const ClockdAnswer answer = client.Step(5);
    EXPECT_FALSE(answer.granted) << c.what;
    EXPECT_NE(answer.reason.find(c.reason), std::string::npos) << c.what << ": " << answer.reason;
  }
}

TEST(ClockdClient, AHelperThatClosedTheConnectionIsReachedAgain) {
  // The installed helper exits when idle: the next request finds the old
  // connection hung up and opens a new one, asking once.
  StandInHelper helper(Grant(), 1);
  ClockdClient client(helper.Path(), true);
  EXPECT_TRUE(client.Check().granted);
  for (int i = 0; i < 500 && helper.Closed() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(helper.Closed(), 1);
  EXPECT_TRUE(client.Step(7).granted);
  EXPECT_EQ(helper.Requests().size(), 2u);
  EXPECT_EQ(helper.Connections(), 2);
}

TEST(ClockdClient, NoHelperSaysItIsNotRunning) {
  ClockdClient client("/nonexistent/horalta/clockd.sock", false);
  const ClockdAnswer answer = client.Check();
  EXPECT_FALSE(answer.granted);
  EXPECT_NE(
      answer.reason.find("is not running (nothing listens at /nonexistent/horalta/clockd.sock)"),
      std::string::npos)
      << answer.reason;
}

TEST(ClockdClock, ASetIsTheStepFromTheReadingAtTheMarkedMoment) {
  StandInHelper helper(Grant());
  auto reading = std::make_unique<test::ManualClock>();
  test::ManualClock& manual = *reading;
  ClockdClock clock(std::move(reading), helper.Path(), true);
  const int64_t before = manual.NowNs();
  const MonotonicTime mark = manual.MonotonicNow();
  // 40 ms after the mark the PC clock reads `before + 40 ms`: the set asks
  // for the instant the mark named plus those 40 ms.
  manual.AdvanceMs(40);
  const int64_t markInstant = before + 3'000'000'123;
  ASSERT_TRUE(clock.SetNs(markInstant, mark));
  ASSERT_TRUE(clock.StepNs(-20));
  const auto requests = helper.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].stepNs, 3'000'000'123);
  EXPECT_EQ(requests[1].stepNs, -20);
  // The reading clock is left to the helper.
  EXPECT_EQ(manual.NowNs(), before + 40'000'000);
}

TEST(ClockdClock, ARefusalIsKeptAsTheReasonOfTheFailure) {
  StandInHelper helper([](const wire::Request& r, wire::Reply& reply) {
    reply = ReplyTo(r, r.operation == wire::kCheck ? wire::kGranted : wire::kRefused,
                    "the step of 400 s is larger than MaxStep (60 s)");
    return true;
  });
  ClockdClock clock(std::make_unique<test::ManualClock>(), helper.Path(), true);
  EXPECT_TRUE(clock.EnableRight());
  EXPECT_EQ(clock.FailureReason(), "");
  EXPECT_FALSE(clock.StepNs(400'000'000'000));
  EXPECT_EQ(clock.FailureReason(), "the step of 400 s is larger than MaxStep (60 s)");
}

}  // namespace
}  // namespace horalta
