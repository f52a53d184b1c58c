// A loopback stand-in for an HTTP service: it records every request and
// answers from a route table, or with one reply for the rest. Needs only
// cpp-httplib, so both the unit tests and the driver tests can use it.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace wexly::test {

struct Recorded {
  std::string method;
  std::string target;  // the path and query as sent, still percent-encoded
  std::string body;
  httplib::Headers headers;
  bool has_header(const std::string& name) const { return headers.find(name) != headers.end(); }
  std::string header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

struct Reply {
  int status = 200;
  std::string body = "{}";
  std::string content_type = "application/json";
};

// An HTTP server on 127.0.0.1 that records every request and answers from
// its routes, or with the one reply it was given.
template <class Server>
class BasicService {
 public:
  template <class... Args>
  explicit BasicService(Args&&... args) : server_(std::forward<Args>(args)...) {
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
      Reply reply;
      std::function<void()> hook;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        requests_.push_back({request.method, request.target, request.body, request.headers});
        auto route = routes_.find(request.method + " " + request.target);
        reply = route == routes_.end() ? reply_ : route->second;
        hook = during_request_;
      }
      if (hook) hook();
      changed_.notify_all();
      response.status = reply.status;
      if (!reply.body.empty()) response.set_content(reply.body, reply.content_type);
    };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    server_.Put(".*", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~BasicService() {
    server_.stop();
    thread_.join();
  }
  BasicService(const BasicService&) = delete;
  BasicService& operator=(const BasicService&) = delete;

  // The answer to every request that no route names.
  void reply(Reply reply) {
    std::lock_guard<std::mutex> hold(mutex_);
    reply_ = std::move(reply);
  }

  // The answer to one route: the method, a space and the target as sent,
  // e.g. "GET /api/users/x".
  void answer(const std::string& route, Reply reply) {
    std::lock_guard<std::mutex> hold(mutex_);
    routes_[route] = std::move(reply);
  }

  // Runs `hook` inside every request, before the answer goes out.
  void during_request(std::function<void()> hook) {
    std::lock_guard<std::mutex> hold(mutex_);
    during_request_ = std::move(hook);
  }

  std::vector<Recorded> requests() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
  }

  // Waits (at most ten seconds, so a fault cannot hang the suite) until
  // `count` requests have arrived.
  std::vector<Recorded> wait_for(std::size_t count) const {
    return wait_until([count](const std::vector<Recorded>& requests) { return requests.size() >= count; });
  }

  // Waits (at most ten seconds) until `done` holds for the requests so far.
  std::vector<Recorded> wait_until(const std::function<bool(const std::vector<Recorded>&)>& done) const {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait_for(hold, std::chrono::seconds(10), [&] { return done(requests_); });
    return requests_;
  }

  int port() const { return port_; }

 protected:
  Server server_;

 private:
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Recorded> requests_;
  Reply reply_;
  std::map<std::string, Reply> routes_;
  std::function<void()> during_request_;
};

}  // namespace wexly::test
