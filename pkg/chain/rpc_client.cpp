/*
 * Sends JSON-RPC calls to a node over HTTP with libcurl, many calls to a request and several
 * requests at once, all driven from the calling thread. Batch cuts the calls into transfers and
 * moves each from the waiting queue into curl and out through finish, where Classify decides
 * whether its answers are delivered, its calls are failed or it waits for another try. Every call
 * gets its own result at its own position, so one failed transfer leaves the others' answers
 * intact. The settings and the running counters sit in one shared State that Make must build
 * first.
 */
#include "pkg/chain/rpc_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

namespace arbmath::chain {

namespace {

using Clock = std::chrono::steady_clock;

// call_once makes threads that arrive together wait until the first has finished the global setup,
// so no handle is made before it.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

// One HTTP request: a batch of consecutive calls, tried until it succeeds or runs out of tries.
struct Transfer {
  // Index in the caller's requests of this transfer's first call; a call's id in the body is its
  // offset from here.
  std::size_t first = 0;
  std::size_t count = 0;
  std::string body;
  unsigned attempt = 0;
  // Default is the clock's epoch, so a first try is due at once; finish moves it forward before a
  // retry.
  Clock::time_point notBefore;
  std::unique_ptr<CURL, EasyDeleter> easy;
  std::string response;
  std::optional<std::chrono::seconds> retryAfter;
  bool tooLarge = false;
  // Copied from the options because WriteBody is handed nothing but the transfer.
  std::size_t maxResponseBytes = 0;
};

// Called by curl for each piece of the body. Returning fewer bytes than were offered makes curl
// abort the transfer, so a piece that would pass the limit is refused whole: with a limit of 100
// and 90 bytes held, a piece of 16 is dropped and tooLarge set.
std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (transfer->response.size() + bytes > transfer->maxResponseBytes) {
    transfer->tooLarge = true;
    return 0;
  }
  transfer->response.append(data, bytes);
  return bytes;
}

// Keeps a Retry-After given in seconds; its date form falls back to the client's backoff.
std::size_t ReadHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  // curl hands over one header line without a terminating null, so its length must come from the
  // arguments.
  const std::string_view line(data, size * count);
  constexpr std::string_view kName = "retry-after:";
  if (line.size() > kName.size()) {
    std::string name(line.substr(0, kName.size()));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name == kName) {
      std::string_view value = line.substr(kName.size());
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      long long seconds = 0;
      // from_chars stops at the first non-digit, so the line end after the number does no harm:
      // "Retry-After: 5" gives 5.
      const auto parsed = std::from_chars(value.data(), value.data() + value.size(), seconds);
      if (parsed.ec == std::errc() && seconds >= 0)
        transfer->retryAfter = std::chrono::seconds(seconds);
    }
  }
  // Any other count would tell curl to abort the transfer, so lines that are not of interest are
  // accepted too.
  return size * count;
}

// What became of one try.
struct Outcome {
  bool retry = false;
  std::optional<std::chrono::milliseconds> wait;  // a wait the node asked for
  std::string error;                              // empty when the answer is good
  Json answer;
};

Outcome Classify(Transfer& transfer, CURLcode code, std::chrono::milliseconds maxRetryAfter) {
  // Must come before the curl code is looked at: the refused write also shows up there as an
  // error, and its message would hide the real cause.
  if (transfer.tooLarge) return {false, {}, "response exceeds the client's limit", {}};
  if (code != CURLE_OK) {
    // A refused connection is no node at that address; a timeout or a cut answer may pass.
    const bool transient = code == CURLE_OPERATION_TIMEDOUT || code == CURLE_PARTIAL_FILE ||
                           code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING ||
                           code == CURLE_SEND_ERROR;
    return {transient, {}, curl_easy_strerror(code), {}};
  }
  long status = 0;
  curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status);
  // A wait longer than maxRetryAfter ends the transfer instead of holding up the whole batch; a
  // shorter one is passed on, and without the header finish uses its own backoff.
  if (status == 429) {
    if (transfer.retryAfter && *transfer.retryAfter > maxRetryAfter) {
      return {
          false, {}, fmt::format("HTTP 429: retry after {} s", transfer.retryAfter->count()), {}};
    }
    std::optional<std::chrono::milliseconds> wait;
    if (transfer.retryAfter) wait = *transfer.retryAfter;
    return {true, wait, "HTTP 429 (rate limited)", {}};
  }
  if (status >= 500) return {true, {}, fmt::format("HTTP {}", status), {}};
  // Parsed without exceptions. JSON under a status such as 400 still counts as an answer, so the
  // node's own error reaches the caller; unreadable text is retried under status 200, but fails at
  // once under 404.
  Json answer = Json::parse(transfer.response, nullptr, false);
  if (answer.is_discarded()) {
    const bool httpError = status != 200;
    return {
        !httpError,
        {},
        httpError ? fmt::format("HTTP {}", status) : std::string("malformed JSON in the answer"),
        {}};
  }
  return {false, {}, {}, std::move(answer)};
}

// The node's error object as a message: "node error CODE: MESSAGE".
std::string NodeError(const Json& error) {
  const Json* message =
      error.is_object() && error.contains("message") ? &error["message"] : nullptr;
  const Json* code = error.is_object() && error.contains("code") ? &error["code"] : nullptr;
  return fmt::format("node error {}: {}", code != nullptr ? code->dump() : "?",
                     message != nullptr && message->is_string()
                         ? message->get<std::string>()
                         : error.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace

// Atomic counters let Batch add to them while another thread reads Stats.
struct RpcClient::State {
  std::string url;
  RpcOptions options;
  std::atomic<std::uint64_t> httpRequests{0};
  std::atomic<std::uint64_t> retries{0};
  std::atomic<std::uint64_t> bytesSent{0};
  std::atomic<std::uint64_t> bytesReceived{0};
};

Result<RpcClient> RpcClient::Make(std::string url, RpcOptions options) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    return platform::Errorf("rpc url must start with http:// or https://: {}", url);
  }
  // A batch limit of 0 would keep Batch's splitting loop from advancing, and a concurrency of 0
  // would leave its transfers waiting forever.
  options.batchLimit = std::max<std::size_t>(options.batchLimit, 1);
  options.concurrency = std::max<std::size_t>(options.concurrency, 1);
  options.maxAttempts = std::max(options.maxAttempts, 1U);
  InitCurlOnce();
  auto state = std::make_shared<State>();
  state->url = std::move(url);
  state->options = options;
  return RpcClient(std::move(state));
}

Result<Json> RpcClient::Call(const std::string& method, Json params) const {
  const RpcRequest request{method, std::move(params)};
  // Batch returns one result per request, so front() exists here.
  auto results = Batch(std::span(&request, 1));
  return std::move(results.front());
}

std::vector<Result<Json>> RpcClient::Batch(
    std::span<const RpcRequest> requests,
    const std::function<void(std::size_t answered)>& answered) const {
  const RpcOptions& options = state_->options;
  std::vector<Result<Json>> results(requests.size(), Result<Json>(platform::Error("no answer")));
  // A deque, since curl and the waiting queue hold pointers to its elements and growing it at the
  // end does not move them.
  std::deque<Transfer> transfers;
  // With 250 requests and a limit of 100, the transfers start at 0, 100 and 200 and hold 100, 100
  // and 50 calls. No requests means no transfers and an empty result.
  for (std::size_t first = 0; first < requests.size(); first += options.batchLimit) {
    Transfer& transfer = transfers.emplace_back();
    transfer.first = first;
    transfer.count = std::min(options.batchLimit, requests.size() - first);
    transfer.maxResponseBytes = options.maxResponseBytes;
    Json body = Json::array();
    for (std::size_t i = 0; i < transfer.count; ++i) {
      const RpcRequest& request = requests[first + i];
      body.push_back(
          {{"jsonrpc", "2.0"}, {"id", i}, {"method", request.method}, {"params", request.params}});
    }
    // Text a caller passed that is not UTF-8 is replaced rather than thrown over.
    transfer.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  }

  const auto failAll = [&](const Transfer& transfer, const std::string& error) {
    for (std::size_t i = 0; i < transfer.count; ++i) {
      results[transfer.first + i] =
          platform::Errorf("{}: {}", requests[transfer.first + i].method, error);
    }
  };
  const auto deliver = [&](const Transfer& transfer, const Json& answer) {
    if (!answer.is_array()) {
      // A node that refuses the whole batch answers with one error object.
      const std::string error = answer.is_object() && answer.contains("error")
                                    ? NodeError(answer["error"])
                                    : "answer is not a batch";
      failAll(transfer, error);
      return;
    }
    // Answers may come in any order, so they are matched by id. Items with an unusable or
    // out-of-range id are skipped, and of two with the same id the later one counts.
    std::vector<const Json*> byId(transfer.count, nullptr);
    for (const Json& item : answer) {
      if (!item.is_object() || !item.contains("id") || !item["id"].is_number_unsigned()) continue;
      const auto id = item["id"].get<std::uint64_t>();
      if (id < transfer.count) byId[id] = &item;
    }
    for (std::size_t i = 0; i < transfer.count; ++i) {
      const std::string& method = requests[transfer.first + i].method;
      const Json* item = byId[i];
      Result<Json>& result = results[transfer.first + i];
      if (item == nullptr) {
        result = platform::Errorf("{}: no answer in the batch", method);
      } else if (item->contains("error")) {
        // An error for a single call is final: the transfer itself succeeded, so nothing is sent
        // again.
        result = platform::Errorf("{}: {}", method, NodeError((*item)["error"]));
      } else if (!item->contains("result")) {
        result = platform::Errorf("{}: answer without a result", method);
      } else {
        result = (*item)["result"];
      }
    }
  };

  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  // curl does not copy this list; all the transfers share it, so it must outlive them.
  std::unique_ptr<curl_slist, ListDeleter> headers(
      curl_slist_append(nullptr, "Content-Type: application/json"));
  std::deque<Transfer*> waiting;
  for (Transfer& transfer : transfers) waiting.push_back(&transfer);
  std::size_t active = 0;
  std::size_t done = 0;
  // Progress counts calls that failed for good as well as those answered, so the last report
  // equals the number of requests.
  const auto settled = [&](const Transfer& transfer) {
    done += transfer.count;
    if (answered) answered(done);
  };

  const auto start = [&](Transfer& transfer) {
    // Clears what an earlier try left, or its partial body would be joined to the new one.
    transfer.response.clear();
    transfer.retryAfter.reset();
    transfer.tooLarge = false;
    transfer.easy.reset(curl_easy_init());
    CURL* easy = transfer.easy.get();
    curl_easy_setopt(easy, CURLOPT_URL, state_->url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    // curl keeps only the pointer, so the body must stay unchanged until the try ends; keeping it
    // also lets a retry send the same bytes.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer.body.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(transfer.body.size()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, ReadHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    // Lets the main loop get from a finished handle back to its transfer.
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
    curl_multi_add_handle(multi.get(), easy);
    ++transfer.attempt;
    ++active;
    state_->httpRequests.fetch_add(1, std::memory_order_relaxed);
    state_->bytesSent.fetch_add(transfer.body.size(), std::memory_order_relaxed);
  };

  const auto finish = [&](Transfer& transfer, CURLcode code) {
    curl_multi_remove_handle(multi.get(), transfer.easy.get());
    --active;
    state_->bytesReceived.fetch_add(transfer.response.size(), std::memory_order_relaxed);
    Outcome outcome = Classify(transfer, code, options.maxRetryAfter);
    // Only after Classify, which still reads the HTTP status from the handle.
    transfer.easy.reset();
    if (outcome.error.empty()) {
      deliver(transfer, outcome.answer);
      settled(transfer);
      return;
    }
    // start has already counted this try, so with maxAttempts 3 the third failure is final.
    if (!outcome.retry || transfer.attempt >= options.maxAttempts) {
      const std::string tries =
          transfer.attempt > 1 ? fmt::format(" (after {} tries)", transfer.attempt) : "";
      failAll(transfer, fmt::format("{} from {}{}", outcome.error, state_->url, tries));
      settled(transfer);
      return;
    }
    // Doubles with each try: a backoff of 500 ms gives 500, 1000, then 2000. The cap of 16 keeps
    // the shift within the integer's width.
    const auto backoff = options.backoff * (1U << std::min(transfer.attempt - 1, 16U));
    // The longer of the two waits wins: if the node asks for 3 s and the backoff is 1 s, the retry
    // is due in 3 s.
    transfer.notBefore = Clock::now() + std::max(backoff, outcome.wait.value_or(backoff));
    state_->retries.fetch_add(1, std::memory_order_relaxed);
    waiting.push_back(&transfer);
  };

  while (!waiting.empty() || active > 0) {
    const auto now = Clock::now();
    // n is fixed at the queue's length, so a transfer put back because it is not yet due is looked
    // at once per pass, and one that is due behind it still gets its turn.
    for (std::size_t n = waiting.size(); n > 0 && active < options.concurrency; --n) {
      Transfer* next = waiting.front();
      waiting.pop_front();
      if (next->notBefore <= now) {
        start(*next);
      } else {
        waiting.push_back(next);
      }
    }
    int running = 0;
    curl_multi_perform(multi.get(), &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      Transfer* transfer = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
      // The result is passed by value because finish removes the handle, after which curl's
      // message may no longer be read.
      finish(*transfer, message->data.result);
    }
    if (active > 0) {
      // Wakes on network activity, or after 50 ms at the latest, so that retries that have come
      // due are noticed.
      curl_multi_poll(multi.get(), nullptr, 0, 50, nullptr);
    } else if (!waiting.empty()) {
      // Only transfers in backoff remain; the short sleep keeps the loop from spinning until one
      // is due.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return results;
}

// Each counter is read on its own, so during a running batch the four need not belong to the same
// moment.
RpcStats RpcClient::Stats() const noexcept {
  return {state_->httpRequests.load(), state_->retries.load(), state_->bytesSent.load(),
          state_->bytesReceived.load()};
}

const std::string& RpcClient::Url() const noexcept {
  return state_->url;
}
// The values as Make adjusted them: a batchLimit given as 0 reads back as 1.
const RpcOptions& RpcClient::Options() const noexcept {
  return state_->options;
}

}  // namespace arbmath::chain
