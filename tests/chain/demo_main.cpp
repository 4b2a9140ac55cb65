// A local chain to try the sync on: anvil with the pools' contracts and the docs' example market.
// Prints the node's URL and the factories' addresses, then serves until its input closes
// (Ctrl-D, or the end of a pipe); the node stops with it.

#include <fmt/format.h>

#include <iostream>
#include <string>

#include "tests/chain/local_chain.hpp"

int main() {
  using arbmath::chain::testing::Deployment;
  Deployment& d = arbmath::chain::testing::SharedDeployment();
  arbmath::chain::testing::PlantDemoMarket(d);
  fmt::print("RPC={}\nPAIR_FACTORY={}\nPOOL_FACTORY={}\n", d.chain.Url(), d.pairFactory.Hex(),
             d.poolFactory.Hex());
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}
