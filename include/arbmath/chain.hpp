#pragma once

// The node client and the sync of arbmath::chain, with the whole of arbmath beside them.
#include "arbmath/arbmath.hpp"
#include "pkg/chain/abi.hpp"
#include "pkg/chain/events.hpp"
#include "pkg/chain/follow.hpp"
#include "pkg/chain/rpc_client.hpp"
#include "pkg/chain/sync.hpp"
