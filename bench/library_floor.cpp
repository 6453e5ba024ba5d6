// A process that loads the service's libraries and initialises libcurl, as every program that
// uses it must, then does nothing: its resident size is the floor under the idle service's on
// this machine, measured beside it (bench/run-order-load with IDLE).
//
//   library_floor [SECONDS]   (default 5, at most 60)
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  const int seconds = std::clamp(argc > 1 ? std::atoi(argv[1]) : 5, 0, 60);
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  curl_global_cleanup();
  return 0;
}
