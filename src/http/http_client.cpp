/*
 * Performs a GET on the calling thread and blocks until it ends. Each call checks the URL, sets up
 * its own pair of libcurl handles, and then alternates between advancing the transfer and short
 * waits for socket activity. The loop ends on completion, on a libcurl error, at the deadline or
 * on cancellation, which wakes the wait from outside. Failures past URL parsing are worded by
 * requestError, so they all name the request.
 */
#include "http/http_client.h"

#include <curl/curl.h>
#include <boost/url/grammar/ci_string.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <memory>
#include <optional>

#include "async/blocking_pause.h"
#include "base/log.h"

namespace sandbox {
namespace {

using Clock = std::chrono::steady_clock;

// The longest single wait for the transfer, so that a cancellation is seen even without the
// wake-up that the run sends.
constexpr std::chrono::milliseconds kMaxPoll{100};
constexpr long kMaxRedirects = 10;
// Applied to redirects as well as to the first URL, so a server cannot send the transfer on to
// another scheme such as file.
constexpr const char* kWebProtocols = "http,https";

// libcurl's process-wide state: set up on first use, released when the process ends.
void initCurlOnce() {
  // A function-local static is initialised exactly once, even when several threads arrive
  // together.
  static const struct Global {
    Global() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~Global() { curl_global_cleanup(); }
  } global;
}

struct MultiCleanup {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct EasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

// Detaches the transfer from its multi handle on every way out.
struct Attachment {
  CURLM* multi;
  CURL* easy;
  ~Attachment() { curl_multi_remove_handle(multi, easy); }
};

// A proxy is never used for the local machine.
bool isLoopbackHost(const boost::urls::url_view& url) {
  switch (url.host_type()) {
    case boost::urls::host_type::ipv4:
      return url.host_ipv4_address().is_loopback();
    case boost::urls::host_type::ipv6:
      return url.host_ipv6_address().is_loopback();
    case boost::urls::host_type::name:
      // Ignores case, so "LOCALHOST" matches, but the whole name must match.
      return boost::urls::grammar::ci_is_equal(url.encoded_host(), "localhost");
    default:
      return false;
  }
}

// Called once for each piece of the body as it arrives. Returning any count but the full one would
// make libcurl abort the transfer with a write error.
std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

CURLcode configure(CURL* easy, const std::string& url, bool direct, std::string& body,
                   char* errors) {
  CURLcode result = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    // After the first failure the remaining options are skipped and that code is kept. The value's
    // type is passed on as deduced, and curl_easy_setopt is variadic, so numbers must be written
    // as long (1L, not 1).
    if (result == CURLE_OK) result = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_PROTOCOLS_STR, kWebProtocols);
  set(CURLOPT_REDIR_PROTOCOLS_STR, kWebProtocols);
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_WRITEFUNCTION, appendBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&body));
  set(CURLOPT_ERRORBUFFER, errors);
  // "*" matches every host and so overrides any proxy taken from the environment.
  if (direct) set(CURLOPT_NOPROXY, "*");
  return result;
}

// The outcome of the transfer once it has finished.
std::optional<CURLcode> finished(CURLM* multi) {
  int queued = 0;
  while (const CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    // The multi handle carries a single transfer, so the first completion message is the one
    // wanted.
    if (message->msg == CURLMSG_DONE) return message->data.result;
  }
  return std::nullopt;
}

}  // namespace

Error requestError(std::string_view url, std::string_view cause) {
  return Error{"Get " + quote(redactedURL(url)) + ": " + std::string(cause)};
}

// Leaves exactly one slash at the joint: "base//" and "/x" give "base/x". An empty path leaves
// "base/".
std::string joinURL(std::string_view base, std::string_view path) {
  while (base.ends_with('/')) base.remove_suffix(1);
  while (path.starts_with('/')) path.remove_prefix(1);
  return std::string(base) + "/" + std::string(path);
}

Result<HttpResponse> httpGet(const std::string& url, Clock::time_point deadline, RunContext& run) {
  // This also accepts relative references such as "host/x"; they have no scheme and fail the next
  // test.
  const auto parsed = boost::urls::parse_uri_reference(url);
  if (!parsed) return fail("parse " + quote(redactedURL(url)) + ": " + parsed.error().message());
  if (parsed->scheme_id() != boost::urls::scheme::http &&
      parsed->scheme_id() != boost::urls::scheme::https) {
    return std::unexpected(
        requestError(url, "unsupported protocol scheme " + quote(parsed->scheme())));
  }

  initCurlOnce();
  const std::unique_ptr<CURLM, MultiCleanup> multi(curl_multi_init());
  const std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
  if (!multi || !easy) return std::unexpected(requestError(url, "cannot start a transfer"));
  HttpResponse response;
  char errors[CURL_ERROR_SIZE] = {};
  if (const CURLcode set =
          configure(easy.get(), url, isLoopbackHost(*parsed), response.body, errors);
      set != CURLE_OK) {
    return std::unexpected(requestError(url, curl_easy_strerror(set)));
  }
  if (const CURLMcode added = curl_multi_add_handle(multi.get(), easy.get()); added != CURLM_OK) {
    return std::unexpected(requestError(url, curl_multi_strerror(added)));
  }
  // Locals are destroyed in reverse order: the subscription below goes first, then this detaches
  // the transfer, and only then are the two handles freed.
  const Attachment attachment{multi.get(), easy.get()};
  // curl_multi_wakeup may be called from another thread while this one sits in curl_multi_poll.
  const RunContext::Subscription wakeOnCancel =
      run.onCancel([handle = multi.get()] { curl_multi_wakeup(handle); });

  CURLcode outcome = CURLE_OK;
  for (;;) {
    // Tested before the deadline, so a run that is both cancelled and late reports the
    // cancellation. Both tests precede the first step, so a call that is already late sends
    // nothing.
    if (run.cancelled()) return std::unexpected(requestError(url, kContextCanceled));
    const auto now = Clock::now();
    if (now >= deadline) return std::unexpected(requestError(url, kDeadlineExceeded));
    int running = 0;
    if (const CURLMcode step = curl_multi_perform(multi.get(), &running); step != CURLM_OK) {
      return std::unexpected(requestError(url, curl_multi_strerror(step)));
    }
    if (const auto done = finished(multi.get())) {
      outcome = *done;
      break;
    }
    // Rounded up, because 0.4 ms left would otherwise become a wait of 0 and make the loop spin
    // until the deadline. With 250 ms left the cap applies and the wait is 100 ms.
    const auto wait =
        std::min(std::chrono::ceil<std::chrono::milliseconds>(deadline - now), kMaxPoll);
    if (const CURLMcode polled =
            curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
        polled != CURLM_OK) {
      return std::unexpected(requestError(url, curl_multi_strerror(polled)));
    }
  }
  if (outcome != CURLE_OK) {
    // The error buffer holds the more detailed message but can stay empty; the generic text for
    // the code stands in then.
    return std::unexpected(
        requestError(url, errors[0] != '\0' ? errors : curl_easy_strerror(outcome)));
  }
  // After redirects this is the last response's status. A 404 or 500 still counts as success here,
  // so callers must check the status themselves.
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace sandbox
