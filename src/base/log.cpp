#include "base/log.h"
#include "base/log_format.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "base/stop_signals.h"
#include "base/utf8.h"

namespace sandbox {
namespace {

// Bytes of lines waiting for the writer beyond this make the logging thread wait: a standard error
// that nobody reads slows the service down rather than filling its memory.
constexpr std::size_t kMaxPending = std::size_t{1} << 20;

// How long the writer lets lines gather after a write.
constexpr std::chrono::milliseconds kGather{1};

}  // namespace

void writeStderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

namespace {

// Lines go out from a thread of their own, in the order they were logged, many to a write: a
// burst of order log lines costs the io thread a copy each rather than a system call each.
// What is still pending is written before the process exits.
class Writer {
 public:
  Writer() = default;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  void add(std::string_view message) {
    std::unique_lock lock(mutex_);
    roomLeft_.wait(lock, [this] { return pending_.size() < kMaxPending; });
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    appendStamp(std::time(nullptr));
    pending_.append(message);
    if (pending_.back() != '\n') pending_.push_back('\n');
    if (writerWaiting_) wake_.notify_one();
  }

  void flush() {
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [this] { return pending_.empty() && !writing_; });
  }

 private:
  // The stamp of the last second that logged: most lines share it.
  void appendStamp(std::time_t now) {
    if (now != stampSecond_) {
      std::tm local{};
      localtime_r(&now, &local);
      stampSize_ = std::strftime(stamp_, sizeof stamp_, "%Y/%m/%d %H:%M:%S ", &local);
      stampSecond_ = now;
    }
    pending_.append(stamp_, stampSize_);
  }

  void run() {
    // The writer waits on its own; the stop signals are for a thread that acts on them.
    blockStopSignals();
    std::string batch;
    std::unique_lock lock(mutex_);
    for (;;) {
      writerWaiting_ = true;
      wake_.wait(lock, [this] { return !pending_.empty() || stopping_; });
      writerWaiting_ = false;
      if (pending_.empty()) return;
      batch.swap(pending_);
      writing_ = true;
      lock.unlock();
      roomLeft_.notify_all();
      writeStderr(batch);
      batch.clear();
      // The lines of a burst gather meanwhile, to go out in one write.
      std::this_thread::sleep_for(kGather);
      lock.lock();
      writing_ = false;
      if (pending_.empty()) drained_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable roomLeft_;
  std::condition_variable drained_;
  std::string pending_;
  bool writing_ = false;
  bool writerWaiting_ = false;
  bool stopping_ = false;
  std::time_t stampSecond_ = -1;
  char stamp_[32] = {};
  std::size_t stampSize_ = 0;
  std::thread thread_;
};

Writer writer;

}  // namespace

namespace {

bool isControl(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

void appendControl(std::string& out, unsigned char c) {
  switch (c) {
    case '\a':
      out += "\\a";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\v':
      out += "\\v";
      break;
    default:
      out += fmt::format("\\x{:02x}", c);
  }
}

// Appends the text as %q shows it, without the surrounding quotes: quotes, backslashes, control
// characters, invisible runes and bytes that are not valid UTF-8 escaped.
void appendEscaped(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '"' || c == '\\') {
        out.push_back('\\');
        out.push_back(static_cast<char>(c));
      } else if (isControl(c)) {
        appendControl(out, c);
      } else {
        out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    const Utf8Rune decoded = decodeUtf8(text, i);
    const char32_t rune = decoded.value;
    const std::size_t len = decoded.length;
    if (len == 0) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
    } else if (rune < 0xA0 || rune == 0xAD || rune == 0xFEFF ||
               (rune >= 0x2028 && rune <= 0x2029)) {
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(rune));
      i += len;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
}

}  // namespace

void logCleanLine(std::string_view message) {
  writer.add(message);
}

void logLine(std::string_view message) {
  // A value from outside that slipped into a line unescaped still cannot start a line of its
  // own.
  if (std::none_of(message.begin(), message.end(),
                   [](char c) { return isControl(static_cast<unsigned char>(c)); })) {
    logCleanLine(message);
    return;
  }
  std::string safe;
  safe.reserve(message.size() + 8);
  for (const char c : message) {
    if (isControl(static_cast<unsigned char>(c))) {
      appendControl(safe, static_cast<unsigned char>(c));
    } else {
      safe.push_back(c);
    }
  }
  writer.add(safe);
}

void flushLog() {
  writer.flush();
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  appendEscaped(out, text);
  out.push_back('"');
  return out;
}

bool plainLogValue(std::string_view text) {
  return text.size() <= kLogValueLimit && std::all_of(text.begin(), text.end(), [](char ch) {
           const auto c = static_cast<unsigned char>(ch);
           return !isControl(c) && c < 0x80 && c != '"' && c != '\\';
         });
}

std::string logValue(std::string_view text) {
  if (plainLogValue(text)) return std::string(text);
  std::string out;
  appendEscaped(out, text.substr(0, kLogValueLimit));
  if (text.size() > kLogValueLimit) {
    out += fmt::format("...({} more bytes)", text.size() - kLogValueLimit);
  }
  return out;
}

char* writeFixed(char* out, Fixed number) {
  static constexpr std::array<double, 5> kScales{1, 10, 100, 1000, 10000};
  const int decimals = std::clamp(number.decimals, 0, 4);
  // Most numbers of the log (sizes, prices) are whole in their last decimal. Then the product
  // below is an integer N below 2^52, which is the exact product rounded by less than 0.25, so
  // the correctly rounded text is N's digits with the point put in: no digit search needed.
  const double scaled = number.value * kScales[static_cast<std::size_t>(decimals)];
  if (!(std::fabs(scaled) < 0x1p52) || scaled != std::trunc(scaled)) {
    return std::to_chars(out, out + kFixedChars, number.value, std::chars_format::fixed, decimals)
        .ptr;
  }
  if (std::signbit(number.value)) *out++ = '-';
  // N's digits, with zeros in front up to one before the point.
  std::array<char, 32> digits;
  char* first = digits.data() + 8;
  char* const end = std::to_chars(first, digits.data() + digits.size(),
                                  static_cast<std::uint64_t>(std::fabs(scaled)))
                        .ptr;
  while (end - first < decimals + 1) *--first = '0';
  char* const point = end - decimals;
  out = std::copy(first, point, out);
  if (decimals == 0) return out;
  *out++ = '.';
  return std::copy(point, end, out);
}

namespace {

std::string fixedString(double value, int decimals) {
  std::array<char, kFixedChars> text;
  return std::string(text.data(), writeFixed(text.data(), Fixed{value, decimals}));
}

}  // namespace

std::string fixed2(double value) {
  return fixedString(value, 2);
}
std::string fixed4(double value) {
  return fixedString(value, 4);
}

}  // namespace sandbox
