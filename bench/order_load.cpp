// Load driver: drives a running service through the hub with market orders and measures what
// comes back, using the same hub client as sandboxctl.
//
//   order_load bare    [--frames N]
//   order_load orders  --hub URL --venue V --account A --route R [--symbol S] [--orders N]
//                      [--rate PER_SECOND] [--group-us US] [--window W] [--watch PID ...]
//                      [--devhub PID] [--frame-us US] [--echo-rate PER_SECOND] [--latencies FILE]
//   order_load echo    --hub URL [--orders N] [--window W] [--watch PID ...] [--devhub PID]
//                      [--frame-us US]
//
// "bare" measures the anchor of every other figure: a bare Beast WebSocket on loopback, N
// pre-built 300-byte frames written one by one and read one by one (see bare_frames.h), in
// three rounds of which the fastest counts. It prints the wall time per frame, "one bare frame";
// given as --frame-us, the other modes print their CPU figures in bare frames too, comparable
// between runs at different machine speeds.
//
// "orders" publishes N market orders (alternately buy and sell, so the position stays small),
// at most W unanswered at a time, and paced at the given rate when there is one: each order is
// published when it falls due, or with --group-us the orders due within that many µs go out
// together (1000: in a burst every millisecond, a tenth of the timers at 10,000/s). Every order
// must be answered by its "filled" update; account and position envelopes are counted beside.
// It prints the rate, the latency from publication to "filled" (p50, p99, p99.9, max), what
// went missing, and the CPU and memory of each watched process over the run. --latencies
// writes each order's latency from publication to "filled" to the file, in µs, one a line.
// --echo-rate gives the rate the echo mode reached through the same hub, and the orders' rate
// is then also given as its share.
//
// "echo" measures the hub alone: it publishes N small envelopes on a topic it is subscribed
// to itself, W at a time, and prints how many per second went through the hub and back.
//
// --devhub names the pid of the devhub that serves --hub: it is watched like --watch, and its
// frames in and out (from its GET /stats) give its CPU per forwarded frame.
#include <fmt/format.h>
#include <simdjson.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bare_frames.h"
#include "devhub_traffic.h"
#include "hub_client.h"
#include "order_answers.h"
#include "order_commands.h"
#include "protocol/topics.h"
#include "watched_processes.h"

namespace asio = boost::asio;
using namespace sandbox;
using namespace sandbox::bench;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
  std::string mode;
  std::string hub = "ws://127.0.0.1:8080/ws";
  std::string venue = "sandbox";
  std::string account = "desk-a";
  std::string route = "desk-a-btc";
  std::string symbol = "BTC-USD";
  std::uint64_t orders = 100000;
  std::optional<double> rate;
  std::chrono::microseconds group{0};
  std::uint64_t window = 2000;
  std::vector<int> watch;
  std::optional<int> devhub;
  std::uint64_t frames = 1000000;
  std::optional<double> frameMicros;
  std::optional<double> echoRate;
  std::optional<std::string> latencies;
};

std::optional<Options> parse(std::span<char*> args) {
  if (args.empty()) return std::nullopt;
  Options o;
  o.mode = args[0];
  if (o.mode != "orders" && o.mode != "echo" && o.mode != "bare") return std::nullopt;
  for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
    const std::string_view flag = args[i];
    const std::string value = args[i + 1];
    if (flag == "--hub") {
      o.hub = value;
    } else if (flag == "--venue") {
      o.venue = value;
    } else if (flag == "--account") {
      o.account = value;
    } else if (flag == "--route") {
      o.route = value;
    } else if (flag == "--symbol") {
      o.symbol = value;
    } else if (flag == "--orders") {
      o.orders = std::stoull(value);
    } else if (flag == "--rate") {
      o.rate = std::stod(value);
    } else if (flag == "--group-us") {
      o.group = std::chrono::microseconds(std::stoll(value));
    } else if (flag == "--window") {
      o.window = std::max<std::uint64_t>(1, std::stoull(value));
    } else if (flag == "--watch") {
      o.watch.push_back(std::stoi(value));
    } else if (flag == "--devhub") {
      o.devhub = std::stoi(value);
      o.watch.push_back(*o.devhub);
    } else if (flag == "--frames") {
      o.frames = std::max<std::uint64_t>(1, std::stoull(value));
    } else if (flag == "--frame-us") {
      o.frameMicros = std::stod(value);
    } else if (flag == "--echo-rate") {
      o.echoRate = std::stod(value);
    } else if (flag == "--latencies") {
      o.latencies = value;
    } else {
      return std::nullopt;
    }
  }
  if (args.size() % 2 == 0) return std::nullopt;  // a flag without its value
  return o;
}

// The processes watched over a run, and devhub's traffic when it is one of them.
struct Watching {
  std::vector<Watched> processes;
  std::optional<ProcessSample> devhub;
  std::optional<DevhubTraffic> traffic;
};

asio::awaitable<Watching> startRun(const Options& o) {
  Watching watching;
  if (o.devhub) {
    watching.traffic = co_await devhubTraffic(o.hub);
    watching.devhub = sample(*o.devhub);
  }
  watching.processes = startWatching(o.watch);
  co_return watching;
}

asio::awaitable<void> reportRun(const Options& o, const Watching& watching, double seconds,
                                std::uint64_t answered) {
  reportWatched(watching.processes, seconds, answered, o.frameMicros);
  if (!o.devhub) co_return;
  const double cpu = sample(*o.devhub).cpu - watching.devhub->cpu;
  const std::optional<DevhubTraffic> traffic = co_await devhubTraffic(o.hub);
  if (!watching.traffic || !traffic) {
    fmt::print("  devhub: no frame counts at {}\n", o.hub);
    co_return;
  }
  reportDevhub(*watching.traffic, *traffic, cpu, o.frameMicros);
}

// Each order's latency in µs, one a line.
void writeLatencies(const std::string& path, const std::vector<double>& latencyMs) {
  std::ofstream out(path);
  for (const double ms : latencyMs) out << fmt::format("{:.1f}\n", ms * 1000);
  if (!out) fmt::print(stderr, "order_load: cannot write {}\n", path);
}

double percentile(std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
  return sorted[index];
}

asio::awaitable<void> sleepUntil(Clock::time_point when) {
  asio::steady_timer timer(co_await asio::this_coro::executor, when);
  co_await timer.async_wait(asio::use_awaitable);
}

// What the receiving side has seen so far; the sender reads it to keep its window.
struct Progress {
  std::uint64_t answered = 0;  // filled updates, or echoes
  std::uint64_t exceptions = 0;
  std::uint64_t accounts = 0;
  std::uint64_t positions = 0;
  std::vector<double> latencyMs;
  std::vector<double> toServiceMs;  // publication to the update's creation in the service
  Clock::time_point lastAnswer;
};

// When an order was published, by the steady clock (for the latency) and by the wall clock
// (to compare with the timestamp the service gives its update).
struct Sent {
  Clock::time_point steady;
  std::chrono::system_clock::time_point wall;
};

// Order ids are "load-N"; N indexes the publication times.
std::optional<std::uint64_t> orderIndex(std::string_view id) {
  constexpr std::string_view kPrefix = "load-";
  if (!id.starts_with(kPrefix)) return std::nullopt;
  id.remove_prefix(kPrefix.size());
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
  if (ec != std::errc() || end != id.data() + id.size()) return std::nullopt;
  return n;
}

asio::awaitable<void> sendOrders(ctl::HubClient& client, const Options& o, const Progress& progress,
                                 std::vector<Sent>& sentAt, Clock::time_point start) {
  const std::string topic = ctl::orderTopic(o.venue, o.account, o.symbol);
  for (std::uint64_t i = 0; i < o.orders; ++i) {
    while (i - progress.answered - progress.exceptions >= o.window) {
      co_await sleepUntil(Clock::now() + std::chrono::microseconds(100));
    }
    if (o.rate) {
      const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(static_cast<double>(i) / *o.rate));
      if (const auto now = Clock::now(); due > now) {
        co_await sleepUntil(std::max(due, now + o.group));
      }
    }
    const ctl::NewOrder order{.id = fmt::format("load-{}", i),
                              .account = o.account,
                              .symbol = o.symbol,
                              .side = i % 2 == 0 ? "buy" : "sell",
                              .qty = 0.01};
    Result<Envelope> env = ctl::newOrderEnvelope(client.name(), topic, order);
    if (!env) co_return;
    sentAt[i] = Sent{Clock::now(), std::chrono::system_clock::now()};
    // Queued at once while there is room, without a wait.
    if (client.tryPublish(*env)) continue;
    const Result<void> sent = co_await client.publish(std::move(*env));
    if (!sent) co_return;
  }
}

constexpr int kBareRounds = 3;

// On long runs, the memory of the watched processes every million orders.
constexpr std::uint64_t kProgressEvery = 1000000;

void printProgress(const Options& o, std::uint64_t answered) {
  for (const int pid : o.watch) {
    fmt::print("  after {} orders: pid {} resident {:.1f} MiB\n", answered, pid,
               static_cast<double>(sample(pid).rss) / 1048576);
  }
  std::fflush(stdout);
}

// Takes what the hub sends until every order is answered (or no order was answered for 5
// seconds: the account resyncs of every second never stop), then for one more second, for the
// account and position envelopes of the last fills.
asio::awaitable<void> receive(ctl::HubClient& client, const Options& o, Progress& progress,
                              const std::vector<Sent>& sentAt) {
  simdjson::dom::parser parser;
  const TopicText account = accountTopic(o.venue, o.account);
  const TopicText position = positionTopic(o.venue, o.route, o.symbol);
  std::optional<Clock::time_point> lingerUntil;
  Clock::time_point lastProgress = Clock::now();
  const auto take = [&](const ctl::Received& received) {
    const std::optional<Answer> answer = readAnswer(received.text, parser);
    if (!answer) return;
    if (answer->topic == account) {
      ++progress.accounts;
    } else if (answer->topic == position) {
      ++progress.positions;
    } else if (answer->isOrderUpdate("exception")) {
      lastProgress = Clock::now();
      ++progress.exceptions;
    } else if (answer->isOrderUpdate("filled")) {
      const auto now = Clock::now();
      lastProgress = now;
      progress.lastAnswer = now;
      ++progress.answered;
      if (progress.answered % kProgressEvery == 0) printProgress(o, progress.answered);
      if (const auto i = orderIndex(answer->orderId); i && *i < sentAt.size()) {
        progress.latencyMs.push_back(
            std::chrono::duration<double, std::milli>(now - sentAt[*i].steady).count());
        const auto created = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::nanoseconds(answer->ts)));
        progress.toServiceMs.push_back(
            std::chrono::duration<double, std::milli>(created - sentAt[*i].wall).count());
      }
    }
    if (!lingerUntil && progress.answered + progress.exceptions >= o.orders) {
      lingerUntil = Clock::now() + std::chrono::seconds(1);
    }
  };
  ctl::Received received;
  for (;;) {
    // What has come already is taken without a wait.
    while (client.tryNext(received)) take(received);
    const auto deadline = lingerUntil ? *lingerUntil : lastProgress + std::chrono::seconds(5);
    const Result<std::optional<ctl::Received>> next = co_await client.next(deadline);
    if (!next || !*next) co_return;
    take(**next);
  }
}

// Everything a run uses, owned by main so that it outlives every task on the io thread.
struct Load {
  Load(RunContext& run, Options options)
      : o(std::move(options)),
        client(run, {.url = o.hub,
                     .name = o.mode == "orders" ? "order-load" : "order-load-echo",
                     .outboundCapacity = 8192,
                     .inboundCapacity = 8192,
                     .decodeInbound = false}),
        sentAt(o.mode == "orders" ? o.orders : 0) {}

  Options o;
  ctl::HubClient client;
  Progress progress;
  std::vector<Sent> sentAt;
  int status = 1;
};

asio::awaitable<bool> openAndSubscribe(Load& load, std::vector<std::string> patterns) {
  const Result<void> opened = co_await load.client.open();
  if (!opened) {
    fmt::print(stderr, "order_load: hub {}: {}\n", load.o.hub, opened.error().text);
    co_return false;
  }
  for (std::string& pattern : patterns) {
    const Result<void> subscribed = co_await load.client.subscribe(std::move(pattern));
    if (!subscribed) co_return false;
  }
  co_return true;
}

asio::awaitable<void> runOrders(RunContext& run, Load& load) {
  const Options& o = load.o;
  const std::string orders = ctl::orderTopic(o.venue, o.account, o.symbol);
  std::vector<std::string> patterns{orders + ".filled", orders + ".exception",
                                    accountTopic(o.venue, o.account).str(),
                                    positionTopic(o.venue, o.route, o.symbol).str()};
  const bool ready = co_await openAndSubscribe(load, std::move(patterns));
  if (!ready) {
    run.cancel();
    co_return;
  }
  Progress& progress = load.progress;
  const Watching watching = co_await startRun(o);
  const auto start = Clock::now();
  asio::co_spawn(co_await asio::this_coro::executor,
                 sendOrders(load.client, o, progress, load.sentAt, start), asio::detached);
  co_await receive(load.client, o, progress, load.sentAt);
  const double seconds = std::chrono::duration<double>(progress.lastAnswer - start).count();
  if (o.latencies) writeLatencies(*o.latencies, progress.latencyMs);
  std::ranges::sort(progress.latencyMs);
  std::ranges::sort(progress.toServiceMs);
  const double rate = static_cast<double>(progress.answered) / seconds;
  fmt::print(
      "orders   {} market orders{}: {} filled in {:.2f} s = {:.0f} orders/s{}; {} exceptions, "
      "{} account and {} position envelopes (with the resyncs of every second)\n",
      o.orders, o.rate ? fmt::format(" at {:.0f}/s", *o.rate) : std::string(), progress.answered,
      seconds, rate,
      o.echoRate ? fmt::format(" ({:.0f} % of the echo rate)", rate / *o.echoRate * 100) : "",
      progress.exceptions, progress.accounts, progress.positions);
  fmt::print(
      "latency  publication to \"filled\": p50 {:.3f} ms, p99 {:.3f} ms, p99.9 {:.3f} ms, "
      "max {:.3f} ms\n",
      percentile(progress.latencyMs, 0.5), percentile(progress.latencyMs, 0.99),
      percentile(progress.latencyMs, 0.999),
      progress.latencyMs.empty() ? 0 : progress.latencyMs.back());
  fmt::print(
      "  of it, publication to the update's creation in the service (inbound hop and intake): "
      "p50 {:.3f} ms, p99 {:.3f} ms\n",
      percentile(progress.toServiceMs, 0.5), percentile(progress.toServiceMs, 0.99));
  co_await reportRun(o, watching, seconds, progress.answered);
  load.status = progress.answered == o.orders ? 0 : 1;
  if (load.status != 0) {
    const std::uint64_t answered = progress.answered + progress.exceptions;
    fmt::print("missing  {} orders not filled: {} refused with an exception, {} never answered\n",
               o.orders - progress.answered, progress.exceptions,
               o.orders - std::min(answered, o.orders));
  }
  load.client.close();
  run.cancel();
}

asio::awaitable<void> sendEchoes(ctl::HubClient& client, const Options& o,
                                 const Progress& progress) {
  for (std::uint64_t i = 0; i < o.orders; ++i) {
    while (i - progress.answered >= o.window) {
      co_await sleepUntil(Clock::now() + std::chrono::microseconds(100));
    }
    Envelope env = client.envelope("echo", "load.echo", R"({"n":1})");
    const Result<void> sent = co_await client.publish(std::move(env));
    if (!sent) co_return;
  }
}

asio::awaitable<void> runEcho(RunContext& run, Load& load) {
  std::vector<std::string> patterns{"load.echo"};
  const bool ready = co_await openAndSubscribe(load, std::move(patterns));
  if (!ready) {
    run.cancel();
    co_return;
  }
  const Options& o = load.o;
  Progress& progress = load.progress;
  const Watching watching = co_await startRun(o);
  const auto start = Clock::now();
  asio::co_spawn(co_await asio::this_coro::executor, sendEchoes(load.client, o, progress),
                 asio::detached);
  while (progress.answered < o.orders) {
    const Result<std::optional<ctl::Received>> next =
        co_await load.client.next(Clock::now() + std::chrono::seconds(5));
    if (!next || !*next) break;
    ++progress.answered;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double micros =
      seconds / static_cast<double>(std::max<std::uint64_t>(1, progress.answered)) * 1e6;
  fmt::print(
      "echo     {} of {} envelopes through the hub and back in {:.2f} s = {:.0f}/s, one each "
      "{:.2f} µs{}\n",
      progress.answered, o.orders, seconds, static_cast<double>(progress.answered) / seconds,
      micros, inBareFrames(micros, o.frameMicros));
  co_await reportRun(o, watching, seconds, progress.answered);
  load.status = progress.answered == o.orders ? 0 : 1;
  load.client.close();
  run.cancel();
}

// The best of a few rounds: a round that another process slowed down says less about this
// machine than the fastest one.
int runBare(const Options& o) {
  std::optional<BareFrames> best;
  for (int round = 0; round < kBareRounds; ++round) {
    std::string error;
    const std::optional<BareFrames> bare = measureBareFrames(o.frames, error);
    if (!bare) {
      fmt::print(stderr, "order_load: bare frames: {}\n", error);
      return 1;
    }
    if (!best || bare->wallSeconds < best->wallSeconds) best = bare;
  }
  const double frames = static_cast<double>(best->frames);
  fmt::print(
      "bare     {} frames of 300 bytes, one write and one read each, in {:.2f} s (best of {}) = "
      "{:.0f} frames/s: {:.3f} µs per frame, {:.3f} µs of CPU per frame\n",
      best->frames, best->wallSeconds, kBareRounds, frames / best->wallSeconds,
      best->microsPerFrame(), best->cpuSeconds / frames * 1e6);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parse(std::span(argv + 1, argv + argc));
  if (!options) {
    fmt::print(stderr,
               "usage: order_load bare [--frames N]\n"
               "       order_load orders|echo [--hub URL] [--venue V] [--account A] [--route R] "
               "[--symbol S] [--orders N] [--rate PER_SECOND] [--group-us US] [--window W] "
               "[--watch PID]... "
               "[--devhub PID] [--frame-us US] [--echo-rate PER_SECOND] [--latencies FILE]\n");
    return 2;
  }
  if (options->mode == "bare") return runBare(*options);
  asio::io_context io;
  RunContext run(io);
  Load load(run, *options);
  if (options->mode == "orders") {
    asio::co_spawn(io, runOrders(run, load), asio::detached);
  } else {
    asio::co_spawn(io, runEcho(run, load), asio::detached);
  }
  io.run();
  return load.status;
}
