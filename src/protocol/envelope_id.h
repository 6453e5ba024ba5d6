#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace sandbox {

// An envelope ID: 4 bytes of Unix seconds, 3 bytes of machine identity, 2 bytes of process
// identity and a 3-byte counter, all big-endian, so IDs of later seconds sort after earlier
// ones.
using EnvelopeIdBytes = std::array<std::uint8_t, 12>;

// 24-bit counter: each call gives the previous value plus one, modulo 2^24. Thread-safe.
class IdCounter {
 public:
  explicit IdCounter(std::uint32_t start) : value_(start) {}

  std::uint32_t next();

 private:
  std::atomic<std::uint32_t> value_;
};

// The ID of this process for a given second and counter value.
EnvelopeIdBytes envelopeIdBytes(std::uint32_t unixSeconds, std::uint32_t counter);

// The 20 characters of an ID: base32hex with the alphabet "0123456789abcdefghijklmnopqrstuv",
// most significant bit first, the last character padded with four zero bits.
using EnvelopeIdChars = std::array<char, 20>;
EnvelopeIdChars spellEnvelopeId(const EnvelopeIdBytes& id);
// The same as a string.
std::string encodeEnvelopeId(const EnvelopeIdBytes& id);

// Spells the IDs of this process as spellEnvelopeId(envelopeIdBytes(...)) does, but keeps the
// first 14 characters (the second, the machine and all but two bits of the process) from the
// last call of the same second and spells only the 6 after them. One per thread.
class EnvelopeIdSpeller {
 public:
  EnvelopeIdChars spell(std::uint32_t unixSeconds, std::uint32_t counter);

 private:
  static constexpr std::size_t kHead = 14;
  bool spelled_ = false;
  std::uint32_t second_ = 0;
  std::uint32_t processBits_ = 0;  // the process part's lowest two bits
  EnvelopeIdChars last_{};
};

// A fresh ID from the second of `now` and the process counter, which starts at a random
// value. Thread-safe.
EnvelopeIdChars newEnvelopeIdChars(std::chrono::system_clock::time_point now);
std::string newEnvelopeID(std::chrono::system_clock::time_point now);
// The same at the current time.
std::string newEnvelopeID();

}  // namespace sandbox
