// arbmath.chain: a market read from a node.

#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <vector>

#include "pkg/chain/sync.hpp"
#include "python/src/bindings.hpp"
#include "python/src/convert.hpp"

namespace arbmath::python {

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

// Parses the source and pool texts into options, reads the market, then handles the warnings and
// last the market file. Take unwraps each Result, so a text that the library refuses ends the call
// before chain::Sync runs.
arbitrage::Market Sync(const std::string& rpc, const std::vector<std::string>& sources,
                       std::optional<std::uint64_t> block, const std::vector<std::string>& pools,
                       const std::optional<std::string>& out, std::size_t batch) {
  chain::SyncOptions options;
  for (const std::string& text : sources)
    options.sources.push_back(Take(chain::ParseSyncSource(text)));
  for (const std::string& text : pools) options.pools.push_back(Take(chain::ParsePoolRef(text)));
  options.block = block;
  chain::RpcOptions rpcOptions;
  rpcOptions.batchLimit = batch;
  const chain::RpcClient client = Take(chain::RpcClient::Make(rpc, rpcOptions));
  // The lock is released only inside this lambda, so other Python threads run while the node
  // answers. It is held again before the Result is unwrapped, since the steps below call into
  // Python.
  Result<chain::SyncResult> synced = [&] {
    py::gil_scoped_release release;
    return chain::Sync(client, options);
  }();
  chain::SyncResult result = Take(std::move(synced));
  // Under a Python filter that turns warnings into errors, warn raises here: no file is written
  // and no market is returned.
  if (!result.summary.warnings.empty()) {
    const py::object warn = py::module_::import("warnings").attr("warn");
    for (const std::string& warning : result.summary.warnings) warn(warning);
  }
  if (out) {
    if (auto written = chain::WriteFileAtomically(*out, result.jsonLines); !written) {
      throw LibraryError(written.error().Message());
    }
  }
  // The move is needed: a member of a local variable is not moved implicitly, so a plain return
  // would copy the whole market.
  return std::move(result.market);
}

}  // namespace

void BindChain(py::module_& m) {
  m.def("sync", &Sync, "rpc"_a, "sources"_a, "block"_a = py::none(),
        "pools"_a = std::vector<std::string>{}, "out"_a = py::none(), "batch"_a = 100, R"doc(
Reads a market from the node at `rpc`: every pool the factories of `sources` created
("constant_product=0x…[@FROM_BLOCK]", "concentrated=0x…[@FROM_BLOCK]") and every pool of `pools`
("FAMILY=0x…"), at `block` (the latest when None), each with its tokens and initialized ticks.
A pool or token that cannot be read is left out with a warning. With `out`, the market file is
written too (whole, or not at all). Raises arbmath.Error with the library's message.)doc");
}

}  // namespace arbmath::python
