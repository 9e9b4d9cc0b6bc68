#pragma once
// Calls the Telephony service's number functions as the program does, on a
// temporary settings directory, with a host whose post function queues the
// service's messages until the test runs them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "horalta/telephony_abi.h"
#include "support/test_env.h"

namespace horalta::test {

struct Message {
  uint32_t device, message;
  uintptr_t first, second, third;
  bool operator==(const Message&) const = default;
};

// Four locations and two cards, for the translation cases.
constexpr const char* kSampleStore = R"([Dialing]
CurrentLocation=1
NextLocation=5
NextCard=3

[Location 1]
Name=Braunschweig
Country=DE
AreaCode=531
Dialing=tone
Card=0

[Location 2]
Name=Boulder
Country=US
AreaCode=303

[Location 3]
Name=Office
Country=DE
AreaCode=531
LocalAccess=0
LongDistanceAccess=0W
Dialing=pulse
CallWaiting=1
CancelCallWaiting=#43#

[Location 4]
Name=Berlin with card
Country=DE
AreaCode=30
Card=1

[Card 1]
Name=Telekarte
Number=12345678
LocalRule={number}
LongDistanceRule={trunk} {area} {number} $ {card}
InternationalRule=0800 555 000 $ {card} # {intl} {country} {area} {number}

[Card 2]
Name=No number yet
Number=
LocalRule={number} $ {card}
LongDistanceRule={trunk} {area} {number} $ {card}
InternationalRule={intl} {country} {area} {number} $ {card}
)";

class NumbersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("horalta-numbers");
    setenv("HORALTA_HOME", dir_.c_str(), 1);
    unsetenv("HORALTA_NONINTERACTIVE");
    SetLocale("", "", "de_DE.UTF-8", "");
    HoraltaLineHost host{sizeof(HoraltaLineHost), &Post, this};
    uint32_t devices = 0;
    ASSERT_EQ(lineInitialize(&app_, &host, &Callback, "Linevox", &devices), 0);
    current_ = this;
  }
  void TearDown() override {
    lineShutdown(app_);
    Deliver();  // the service's tasks free their messages, undelivered now
    current_ = nullptr;
    RemoveTree(dir_);
  }

  static void SetLocale(const char* all, const char* telephone, const char* lang, const char* tz) {
    for (auto [name, value] : {std::pair{"LC_ALL", all}, std::pair{"LC_TELEPHONE", telephone},
                               std::pair{"LANG", lang}, std::pair{"TZ", tz}}) {
      if (*value) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    }
  }

  std::string StorePath() const { return dir_ + "/dialing.ini"; }
  void WriteStore(const std::string& text) const { std::ofstream(StorePath()) << text; }
  std::string ReadStore() const {
    std::ifstream in(StorePath());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Makes location id current by writing the file, without a message.
  void UseLocation(int id) const {
    std::string text = kSampleStore;
    text.replace(text.find("CurrentLocation=1"), 17, "CurrentLocation=" + std::to_string(id));
    WriteStore(text);
  }

  // A record read as the program reads it: a first call with the fixed part
  // only, a second with the size asked for.
  template <typename Record, typename Call>
  std::vector<uint8_t> ReadGrowing(Call call, int32_t* result = nullptr) {
    std::vector<uint8_t> buffer(sizeof(Record));
    for (int attempt = 0; attempt < 2; ++attempt) {
      reinterpret_cast<Record*>(buffer.data())->totalSize = static_cast<uint32_t>(buffer.size());
      const int32_t r = call(reinterpret_cast<Record*>(buffer.data()));
      if (result) *result = r;
      if (r != 0) return {};
      const Record* rec = reinterpret_cast<const Record*>(buffer.data());
      if (rec->neededSize <= rec->totalSize) return buffer;
      buffer.assign(rec->neededSize, 0);
    }
    ADD_FAILURE() << "the second call did not fit";
    return {};
  }

  static std::string Text(const std::vector<uint8_t>& record, uint32_t size, uint32_t offset) {
    if (size == 0 || offset + size > record.size()) return "<absent>";
    return std::string(reinterpret_cast<const char*>(record.data()) + offset, size - 1);
  }

  // The messages posted so far, delivered now.
  std::vector<Message> Deliver() {
    auto tasks = std::move(tasks_);
    tasks_.clear();
    for (auto& [task, arg] : tasks) task(arg);
    return std::exchange(messages_, {});
  }

  std::string dir_;
  uint32_t app_ = 0;

 private:
  static void Post(void* context, void (*task)(void*), void* arg) {
    static_cast<NumbersTest*>(context)->tasks_.emplace_back(task, arg);
  }
  static void Callback(uint32_t device, uint32_t message, uintptr_t, uintptr_t first,
                       uintptr_t second, uintptr_t third) {
    current_->messages_.push_back({device, message, first, second, third});
  }

  std::vector<std::pair<void (*)(void*), void*>> tasks_;
  std::vector<Message> messages_;
  static inline NumbersTest* current_ = nullptr;
};

}  // namespace horalta::test
