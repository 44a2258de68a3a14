// A headless Chromium driven over its DevTools pipe: open a page, evaluate script in it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vornel::test {

class HeadlessBrowser {
 public:
  // Starts chromium with a profile in profileDir; ok() says whether it answered.
  explicit HeadlessBrowser(const std::string& profileDir);
  ~HeadlessBrowser();
  HeadlessBrowser(const HeadlessBrowser&) = delete;
  HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

  bool ok() const { return sessionReady_ || pid_ > 0; }
  // Opens url in a new tab and talks to it from now on.
  bool Open(const std::string& url);
  // The value of a script expression in the page; nullopt on failure.
  std::optional<nlohmann::json> Evaluate(const std::string& expression);
  // Evaluates until the expression is true or the limit passes.
  bool WaitFor(const std::string& expression, std::chrono::milliseconds limit);

 private:
  std::optional<nlohmann::json> Call(const std::string& method, nlohmann::json params,
                                     bool inSession);
  std::optional<std::string> ReadMessage(std::chrono::steady_clock::time_point until);

  pid_t pid_ = -1;
  int toBrowser_ = -1;
  int fromBrowser_ = -1;
  int nextId_ = 1;
  std::string pending_;
  std::string session_;
  bool sessionReady_ = false;
};

}  // namespace vornel::test
