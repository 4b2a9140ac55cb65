#pragma once

// A JSON-RPC client of a node over HTTP(S): calls sent in batches, a bounded number of requests
// in flight, timeouts, and bounded retries with backoff where a retry can help (a timeout, a
// dropped or garbled answer, HTTP 429 honouring Retry-After, HTTP 5xx).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "internal/platform/result.hpp"

namespace arbmath::chain {

using platform::Result;
using Json = nlohmann::json;

struct RpcOptions {
  /// Calls in one HTTP request.
  std::size_t batchLimit = 100;
  /// HTTP requests in flight at once.
  std::size_t concurrency = 8;
  /// The whole of one HTTP request, connection included.
  std::chrono::milliseconds timeout{30'000};
  /// Tries of one HTTP request, the first included.
  unsigned maxAttempts = 5;
  /// The wait before the first retry; each further retry waits twice as long.
  std::chrono::milliseconds backoff{250};
  /// The longest wait a Retry-After header may ask for; beyond it the request fails.
  std::chrono::milliseconds maxRetryAfter{60'000};
  /// The largest answer read; a larger one is an error, not a memory hog.
  std::size_t maxResponseBytes = std::size_t{512} << 20U;
};

struct RpcRequest {
  std::string method;
  Json params = Json::array();
};

/// What the client has sent, for summaries and benchmarks.
struct RpcStats {
  std::uint64_t httpRequests = 0;
  std::uint64_t retries = 0;
  std::uint64_t bytesSent = 0;
  std::uint64_t bytesReceived = 0;
};

class RpcClient {
 public:
  /// A client of the node at `url` (http:// or https://). Error: "rpc url must start with
  /// http:// or https://: URL". Connects lazily.
  [[nodiscard]] static Result<RpcClient> Make(std::string url, RpcOptions options = {});

  /// One call. Errors name the method: "METHOD: node error CODE: MESSAGE" for the node's own
  /// error, "METHOD: " and the transport's error (after the retries) otherwise.
  [[nodiscard]] Result<Json> Call(const std::string& method, Json params = Json::array()) const;

  /// Many calls, in batches of at most batchLimit with at most `concurrency` in flight: one
  /// result a call, in order, each its value or its own error as Call. `answered`, when given,
  /// hears the number of calls answered so far after each batch. Never throws.
  [[nodiscard]] std::vector<Result<Json>> Batch(
      std::span<const RpcRequest> requests,
      const std::function<void(std::size_t answered)>& answered = {}) const;

  [[nodiscard]] RpcStats Stats() const noexcept;
  [[nodiscard]] const std::string& Url() const noexcept;
  [[nodiscard]] const RpcOptions& Options() const noexcept;

 private:
  struct State;
  explicit RpcClient(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace arbmath::chain
