#pragma once

// A small HTTP server of the tests' own that answers JSON-RPC requests as a script says: well,
// or with the faults a node or the network between shows (garbled or cut answers, errors,
// rate limits, hangs). Requests are read one at a time, each connection closed after its
// answer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace arbmath::chain::testing {

struct Reply {
  enum class How { kWhole, kTruncated, kHang };
  int status = 200;
  std::string body;
  std::vector<std::string> headers;
  How how = How::kWhole;
};

class FaultServer {
 public:
  using Handler = std::function<Reply(const std::string& body)>;

  explicit FaultServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      std::abort();
    }
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    thread_ = std::thread([this] { Serve(); });
  }
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;
  ~FaultServer() {
    stop_ = true;
    thread_.join();
    for (std::thread& t : connections_) t.join();
    ::close(listener_);
  }

  [[nodiscard]] const std::string& Url() const noexcept { return url_; }
  /// When each request arrived, in order.
  [[nodiscard]] std::vector<std::chrono::steady_clock::time_point> Arrivals() const {
    const std::lock_guard lock(mutex_);
    return arrivals_;
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 20) <= 0) continue;
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      const std::string body = ReadRequest(connection);
      {
        const std::lock_guard lock(mutex_);
        arrivals_.push_back(std::chrono::steady_clock::now());
      }
      // Each answer on a thread of its own, so that a hang holds only its connection.
      connections_.emplace_back([this, connection, reply = handler_(body)] {
        Answer(connection, reply);
        ::close(connection);
      });
    }
  }

  static std::string ReadRequest(int connection) {
    std::string request;
    std::size_t length = 0;
    std::size_t headerEnd = std::string::npos;
    char buffer[65536];
    while (headerEnd == std::string::npos || request.size() < headerEnd + 4 + length) {
      const ssize_t n = ::recv(connection, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
      if (headerEnd == std::string::npos &&
          (headerEnd = request.find("\r\n\r\n")) != std::string::npos) {
        std::string headers = request.substr(0, headerEnd);
        for (char& c : headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::size_t at = headers.find("content-length:");
        if (at != std::string::npos) length = std::strtoul(headers.c_str() + at + 15, nullptr, 10);
      }
    }
    return headerEnd == std::string::npos ? std::string() : request.substr(headerEnd + 4);
  }

  void Answer(int connection, const Reply& reply) const {
    if (reply.how == Reply::How::kHang) {
      // Past any timeout of the tests, unless the server is stopping.
      for (int i = 0; i < 100 && !stop_; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return;
    }
    std::string head =
        "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Type: application/json\r\n";
    for (const std::string& header : reply.headers) head += header + "\r\n";
    // A cut answer promises more than it sends.
    const std::size_t promised =
        reply.body.size() + (reply.how == Reply::How::kTruncated ? 100 : 0);
    head += "Content-Length: " + std::to_string(promised) + "\r\nConnection: close\r\n\r\n";
    const std::string all = head + reply.body;
    (void)::send(connection, all.data(), all.size(), MSG_NOSIGNAL);
  }

  Handler handler_;
  int listener_ = -1;
  std::string url_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> connections_;
  mutable std::mutex mutex_;
  std::vector<std::chrono::steady_clock::time_point> arrivals_;
};

}  // namespace arbmath::chain::testing
