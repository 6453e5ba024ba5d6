#include "protocol/envelope_id.h"

#include <openssl/evp.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <string_view>

#include "base/files.h"
#include "base/random.h"

namespace sandbox {
namespace {

constexpr std::uint32_t kCounterMask = 0xFFFFFF;

// The parts of an ID that stay fixed for the life of the process.
struct ProcessIdentity {
  std::array<std::uint8_t, 3> machine;
  std::uint16_t process;
};

// The host's machine-id, else its DMI product UUID, else its host name; empty when none can be
// read.
std::string machineIdentity() {
  for (const char* path : {"/etc/machine-id", "/sys/class/dmi/id/product_uuid"}) {
    if (auto text = readWholeFile(path); text && !text->empty()) return *std::move(text);
  }
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) return host;
  return {};
}

std::array<std::uint8_t, 3> machinePart() {
  std::array<std::uint8_t, 3> part{};
  const std::string identity = machineIdentity();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!identity.empty() &&
      EVP_Digest(identity.data(), identity.size(), digest, &size, EVP_sha256(), nullptr) == 1) {
    std::copy_n(digest, part.size(), part.begin());
  } else {
    cryptoRandomBytes(part.data(), part.size());
  }
  return part;
}

// The process ID, mixed with the cpuset so that processes of different containers differ.
std::uint16_t processPart() {
  auto pid = static_cast<std::uint32_t>(::getpid());
  if (const auto cpuset = readWholeFile("/proc/self/cpuset"); cpuset && cpuset->size() > 1) {
    pid ^= static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(cpuset->data()),
                                              static_cast<uInt>(cpuset->size())));
  }
  return static_cast<std::uint16_t>(pid);
}

const ProcessIdentity& processIdentity() {
  static const ProcessIdentity identity{machinePart(), processPart()};
  return identity;
}

std::string asString(const EnvelopeIdChars& text) {
  return std::string(text.data(), text.size());
}

IdCounter& processCounter() {
  static IdCounter counter([] {
    std::uint32_t start = 0;
    cryptoRandomBytes(&start, sizeof start);
    return start & kCounterMask;
  }());
  return counter;
}

}  // namespace

std::uint32_t IdCounter::next() {
  // 2^32 is a multiple of 2^24, so the wrap of the 32-bit word keeps the low 24 bits counting.
  return (value_.fetch_add(1, std::memory_order_relaxed) + 1) & kCounterMask;
}

EnvelopeIdBytes envelopeIdBytes(std::uint32_t unixSeconds, std::uint32_t counter) {
  const ProcessIdentity& identity = processIdentity();
  return {
      static_cast<std::uint8_t>(unixSeconds >> 24),
      static_cast<std::uint8_t>(unixSeconds >> 16),
      static_cast<std::uint8_t>(unixSeconds >> 8),
      static_cast<std::uint8_t>(unixSeconds),
      identity.machine[0],
      identity.machine[1],
      identity.machine[2],
      static_cast<std::uint8_t>(identity.process >> 8),
      static_cast<std::uint8_t>(identity.process),
      static_cast<std::uint8_t>(counter >> 16),
      static_cast<std::uint8_t>(counter >> 8),
      static_cast<std::uint8_t>(counter),
  };
}

namespace {

// Writes the word's low 5 * characters bits as that many characters from `from` on, most
// significant first.
void spellWord(EnvelopeIdChars& text, std::uint64_t word, int characters, std::size_t from) {
  static constexpr std::string_view kAlphabet = "0123456789abcdefghijklmnopqrstuv";
  for (int i = 0; i < characters; ++i) {
    text[from + static_cast<std::size_t>(i)] =
        kAlphabet[(word >> (5 * (characters - 1 - i))) & 0x1F];
  }
}

}  // namespace

EnvelopeIdChars spellEnvelopeId(const EnvelopeIdBytes& id) {
  // The 96 bits and four zero bits of padding, as a word of 60 bits (12 characters) and one of
  // 40 (8 characters).
  std::uint64_t head = 0;
  for (std::size_t i = 0; i < 7; ++i) head = head << 8 | id[i];
  head = head << 4 | id[7] >> 4;
  std::uint64_t tail = id[7] & 0xFu;
  for (std::size_t i = 8; i < id.size(); ++i) tail = tail << 8 | id[i];
  tail <<= 4;
  EnvelopeIdChars text{};
  spellWord(text, head, 12, 0);
  spellWord(text, tail, 8, 12);
  return text;
}

EnvelopeIdChars EnvelopeIdSpeller::spell(std::uint32_t unixSeconds, std::uint32_t counter) {
  if (!spelled_ || unixSeconds != second_) {
    last_ = spellEnvelopeId(envelopeIdBytes(unixSeconds, counter));
    spelled_ = true;
    second_ = unixSeconds;
    processBits_ = processIdentity().process & 0x3u;
    return last_;
  }
  // The last 30 bits: the process part's lowest two, the counter's 24 and four of padding.
  spellWord(last_, std::uint64_t{processBits_} << 28 | std::uint64_t{counter & kCounterMask} << 4,
            6, kHead);
  return last_;
}

std::string encodeEnvelopeId(const EnvelopeIdBytes& id) {
  return asString(spellEnvelopeId(id));
}

EnvelopeIdChars newEnvelopeIdChars(std::chrono::system_clock::time_point now) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  thread_local EnvelopeIdSpeller speller;
  return speller.spell(static_cast<std::uint32_t>(seconds), processCounter().next());
}

std::string newEnvelopeID(std::chrono::system_clock::time_point now) {
  return asString(newEnvelopeIdChars(now));
}

std::string newEnvelopeID() {
  return newEnvelopeID(std::chrono::system_clock::now());
}

}  // namespace sandbox
