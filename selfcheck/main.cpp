/*
 * Runs the harness over the registry's tables and returns its exit status.
 */
#include "harness/harness.hpp"
#include "selfcheck/registry.hpp"

int main(int argc, char** argv) {
  return arbmath::selfcheck::Main(arbmath::selfcheck::kImportPath, arbmath::selfcheck::Registry(),
                                  argc, argv);
}
