#include "tests/web/headless_browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace vornel::test {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

HeadlessBrowser::HeadlessBrowser(const std::string& profileDir) {
  int in[2];   // we write, the browser reads on its fd 3
  int out[2];  // the browser writes on its fd 4, we read
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  const std::string profile = "--user-data-dir=" + profileDir;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 3);
    dup2(out[1], 4);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execlp("chromium", "chromium", "--headless", "--no-sandbox", "--disable-gpu",
           "--no-first-run", "--disable-extensions", "--remote-debugging-pipe", profile.c_str(),
           "about:blank", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  toBrowser_ = in[1];
  fromBrowser_ = out[0];
  if (pid_ < 0) {
    close(toBrowser_);
    close(fromBrowser_);
    toBrowser_ = fromBrowser_ = -1;
  }
}

HeadlessBrowser::~HeadlessBrowser() {
  if (toBrowser_ >= 0) close(toBrowser_);
  if (fromBrowser_ >= 0) close(fromBrowser_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    for (int i = 0; i < 50 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (waitpid(pid_, nullptr, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
}

std::optional<std::string> HeadlessBrowser::ReadMessage(Clock::time_point until) {
  for (;;) {
    if (const std::size_t end = pending_.find('\0'); end != std::string::npos) {
      std::string message = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return message;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fromBrowser_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[65536];
    const ssize_t n = read(fromBrowser_, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

std::optional<json> HeadlessBrowser::Call(const std::string& method, json params,
                                          bool inSession) {
  if (toBrowser_ < 0) return std::nullopt;
  const int id = nextId_++;
  json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (inSession) message["sessionId"] = session_;
  std::string text = message.dump();
  text.push_back('\0');
  for (std::string_view rest = text; !rest.empty();) {
    const ssize_t n = write(toBrowser_, rest.data(), rest.size());
    if (n <= 0) return std::nullopt;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (const std::optional<std::string> reply = ReadMessage(until)) {
    const json j = json::parse(*reply, nullptr, false);
    if (!j.is_object() || !j.contains("id") || j["id"] != id) continue;  // an event
    if (j.contains("error")) return std::nullopt;
    return j["result"];
  }
  return std::nullopt;
}

bool HeadlessBrowser::Open(const std::string& url) {
  const std::optional<json> target = Call("Target.createTarget", {{"url", url}}, false);
  if (!target) return false;
  const std::optional<json> attached = Call(
      "Target.attachToTarget", {{"targetId", (*target)["targetId"]}, {"flatten", true}}, false);
  if (!attached) return false;
  session_ = (*attached)["sessionId"];
  sessionReady_ = true;
  return true;
}

std::optional<json> HeadlessBrowser::Evaluate(const std::string& expression) {
  const std::optional<json> result =
      Call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, true);
  if (!result || result->contains("exceptionDetails")) return std::nullopt;
  return (*result)["result"].value("value", json());
}

bool HeadlessBrowser::WaitFor(const std::string& expression, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    const std::optional<json> value = Evaluate(expression);
    if (value && value->is_boolean() && value->get<bool>()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace vornel::test
