/*
 * Runs RpcClient against a FaultServer that plays back scripted replies, then compares the answer
 * or error text and the number of requests made. Script gives out its faults one per request and
 * falls back to Good, which echoes each method name as the result, so a right answer can be told
 * from a stale or misplaced one. Quick keeps the waits short. The last test needs no server, as
 * its URLs are refused or lead nowhere.
 */
#include "pkg/chain/rpc_client.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fault_server.hpp"

namespace arbmath::chain {
namespace {

using testing::FaultServer;
using testing::Reply;

// A good answer to a batch: each call's result is its method's name.
Reply Good(const std::string& body) {
  // The body has to be an array of calls, even for a single Call. Each answer copies its call's
  // id, which ties it to the call.
  const Json batch = Json::parse(body);
  Json answer = Json::array();
  for (const Json& call : batch)
    answer.push_back({{"jsonrpc", "2.0"}, {"id", call["id"]}, {"result", call["method"]}});
  return {200, answer.dump(), {}, Reply::How::kWhole};
}

// Answers with `faults` in turn, then well.
FaultServer::Handler Script(std::vector<Reply> faults) {
  // The count sits behind a shared pointer because the lambda's call operator is const and copies
  // of the handler must go on from the same position.
  auto next = std::make_shared<std::size_t>(0);
  return [faults = std::move(faults), next](const std::string& body) {
    return *next < faults.size() ? faults[(*next)++] : Good(body);
  };
}

RpcOptions Quick() {
  RpcOptions options;
  // Three attempts fix the figures below: two faults still end in success on the third request,
  // three faults end in "after 3 tries".
  options.maxAttempts = 3;
  options.backoff = std::chrono::milliseconds(5);
  options.timeout = std::chrono::milliseconds(300);
  return options;
}

TEST(RpcClientTest, FaultsEndInABoundedRetryOrAClearError) {
  // Cut off inside a key: the HTTP exchange succeeds and only the parsing fails.
  const Reply malformed{200, R"({"jsonrpc": "2.0", "id": 0, "res)", {}, Reply::How::kWhole};
  const Reply nodeError{
      200,
      R"([{"jsonrpc": "2.0", "id": 0, "error": {"code": -32000, "message": "header not found"}}])",
      {},
      Reply::How::kWhole};
  // The body is complete JSON, so the fault lies in the transfer alone. Its result is not the
  // method's name, so taking it as the answer would fail the comparison.
  const Reply truncated{
      200, R"([{"jsonrpc": "2.0", "id": 0, "result": "0x1"}])", {}, Reply::How::kTruncated};
  const Reply hang{200, "", {}, Reply::How::kHang};
  const Reply busy{429, "rate limited", {"Retry-After: 0"}, Reply::How::kWhole};
  const Reply tooLong{429, "rate limited", {"Retry-After: 3600"}, Reply::How::kWhole};
  const Reply failing{500, "oops", {}, Reply::How::kWhole};
  const Reply badRequest{400, "bad request", {}, Reply::How::kWhole};
  const Reply wholeBatchError{
      200,
      R"({"jsonrpc": "2.0", "id": null, "error": {"code": -32600, "message": "batch too large"}})",
      {},
      Reply::How::kWhole};
  struct Case {
    const char* name;
    std::vector<Reply> faults;
    std::size_t requests;
    std::string error;  // empty: the call succeeds; {} stands for the server's URL
  };
  // Broken transfers, malformed JSON, 429 and 500 are tried again; a 400 or an error reported by
  // the node ends the call after one request. A 429 asking for 3600 s also ends at once instead of
  // waiting.
  const Case cases[] = {
      {"malformed once", {malformed}, 2, ""},
      {"malformed always",
       {malformed, malformed, malformed},
       3,
       "eth_blockNumber: malformed JSON in the answer from {} (after 3 tries)"},
      {"node error", {nodeError}, 1, "eth_blockNumber: node error -32000: header not found"},
      {"truncated once", {truncated}, 2, ""},
      {"hang once", {hang}, 2, ""},
      {"rate limited twice", {busy, busy}, 3, ""},
      {"rate limit past the longest wait",
       {tooLong},
       1,
       "eth_blockNumber: HTTP 429: retry after 3600 s from {}"},
      {"500 twice", {failing, failing}, 3, ""},
      {"500 always",
       {failing, failing, failing},
       3,
       "eth_blockNumber: HTTP 500 from {} (after 3 tries)"},
      {"400", {badRequest}, 1, "eth_blockNumber: HTTP 400 from {}"},
      {"batch refused",
       {wholeBatchError},
       1,
       "eth_blockNumber: node error -32600: batch too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FaultServer server(Script(c.faults));
    const auto client = RpcClient::Make(server.Url(), Quick());
    ASSERT_TRUE(client);
    const auto answer = client->Call("eth_blockNumber");
    if (c.error.empty()) {
      ASSERT_TRUE(answer) << answer.error().Message();
      EXPECT_EQ(*answer, "eth_blockNumber");
    } else {
      ASSERT_FALSE(answer);
      // The expected text comes from the table at run time, hence fmt::runtime. Texts without {}
      // ignore the extra argument.
      EXPECT_EQ(answer.error().Message(), fmt::format(fmt::runtime(c.error), server.Url()));
    }
    // Counted on both sides: what reached the server and what the client says it sent.
    EXPECT_EQ(server.Arrivals().size(), c.requests);
    EXPECT_EQ(client->Stats().httpRequests, c.requests);
  }
}

TEST(RpcClientTest, RetryAfterIsHonoured) {
  const FaultServer server(Script({{429, "slow down", {"Retry-After: 1"}, Reply::How::kWhole}}));
  const auto client = RpcClient::Make(server.Url(), Quick());
  ASSERT_TRUE(client->Call("eth_chainId"));
  const auto arrivals = server.Arrivals();
  ASSERT_EQ(arrivals.size(), 2U);
  // The configured backoff is 5 ms, so a gap near a second comes from the header. The 50 ms below
  // a full second are slack for timing.
  EXPECT_GE(arrivals[1] - arrivals[0], std::chrono::milliseconds(950));
}

TEST(RpcClientTest, BatchesSplitAndAnswerEachCall) {
  // The second call of each batch gets no answer: it alone fails.
  const FaultServer server([](const std::string& body) {
    Reply reply = Good(body);
    Json answer = Json::parse(reply.body);
    // A batch of one keeps its answer, as it has no element at index 1.
    if (answer.size() > 1) answer.erase(1);
    reply.body = answer.dump();
    return reply;
  });
  RpcOptions options = Quick();
  // Seven calls at three per batch go out as m0-m2, m3-m5 and m6, hence three arrivals. The second
  // place of the first two batches is m1 and m4; m6 travels alone and is answered.
  options.batchLimit = 3;
  const auto client = RpcClient::Make(server.Url(), options);
  std::vector<RpcRequest> requests;
  requests.reserve(7);
  for (int i = 0; i < 7; ++i) requests.push_back({fmt::format("m{}", i)});
  const auto answers = client->Batch(requests);
  ASSERT_EQ(answers.size(), 7U);
  EXPECT_EQ(server.Arrivals().size(), 3U);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(i);
    if (i == 1 || i == 4) {
      ASSERT_FALSE(answers[i]);
      EXPECT_EQ(answers[i].error().Message(), fmt::format("m{}: no answer in the batch", i));
    } else {
      ASSERT_TRUE(answers[i]);
      EXPECT_EQ(*answers[i], fmt::format("m{}", i));
    }
  }
}

// Parameters that are not UTF-8 go out replaced, not thrown over.
TEST(RpcClientTest, ParametersThatAreNotUtf8AreSent) {
  const FaultServer server(Good);
  const auto client = RpcClient::Make(server.Url(), Quick());
  // The bytes 0xff and 0xfe occur in no UTF-8 text, yet the body must still be JSON that Good can
  // parse.
  const auto answer = client->Call("eth_call", Json::array({std::string("\xff\xfe")}));
  ASSERT_TRUE(answer) << answer.error().Message();
  EXPECT_EQ(*answer, "eth_call");
}

TEST(RpcClientTest, NoNodeAndBadUrlsAreClearErrors) {
  EXPECT_EQ(RpcClient::Make("ftp://x").error().Message(),
            "rpc url must start with http:// or https://: ftp://x");
  // Make checks the form of the URL without connecting, so an unreachable node shows only at the
  // first call.
  const auto client = RpcClient::Make("http://127.0.0.1:1", Quick());
  const auto answer = client->Call("eth_chainId");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().Message(),
            "eth_chainId: Couldn't connect to server from http://127.0.0.1:1");
}

}  // namespace
}  // namespace arbmath::chain
