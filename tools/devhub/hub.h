#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sandbox::devhub {

// Where the hub hands the messages meant for one connection.
class Subscriber {
 public:
  virtual ~Subscriber() = default;
  virtual void deliver(const std::shared_ptr<const std::string>& message) = 0;
};

// Frames taken from every connection and messages written to them, since the start.
struct Traffic {
  std::uint64_t framesIn = 0;
  std::uint64_t framesOut = 0;
};

// The live connections, their names and their subscriptions. It does no I/O: publishing hands
// one shared message text to every matching subscriber. Used from the io thread only.
class Hub {
 public:
  // Admits a connection and gives it a fresh cid ("c-1", "c-2", ...), or nothing when another
  // live connection already holds the same non-empty name.
  std::optional<std::string> join(Subscriber& subscriber, std::string_view name);
  void leave(const Subscriber& subscriber);

  // A repeated pattern is kept once.
  void subscribe(const Subscriber& subscriber, std::string pattern);

  // Hands the message once to every connection with a pattern that matches the topic, the
  // publisher included; the number of connections reached.
  std::size_t publish(std::string_view topic,
                      const std::shared_ptr<const std::string>& message) const;

  // Counted by the connections as they read and write.
  Traffic& traffic() { return traffic_; }
  const Traffic& traffic() const { return traffic_; }

 private:
  struct Member {
    Subscriber* subscriber;
    std::string name;
    std::vector<std::string> patterns;
  };

  std::vector<Member> members_;
  std::uint64_t lastCid_ = 0;
  Traffic traffic_;
};

}  // namespace sandbox::devhub
