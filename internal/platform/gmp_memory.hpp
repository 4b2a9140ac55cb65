#pragma once

// GMP, and MPFR, which allocates through it, end the process when an allocation fails: their
// allocation functions may not return without memory, and an exception thrown through them is
// undefined. Two things keep that from happening to a program of this library. Every GMP call
// that outside input reaches works on numbers that the input limits bound to kilobytes (the
// tool's, and the Python package's), so that GMP never asks for more than a healthy heap gives.
// And a program may keep a reserve for GMP: when the heap refuses GMP a block, the reserve goes
// back to the heap and the allocation is tried again, so that the call under way completes;
// the C++ allocation that follows then fails with std::bad_alloc, which ends the operation
// with an error, and the reserve is taken again once memory is back.

#include <cstddef>

namespace arbmath::platform {

/// Makes GMP allocate through malloc, realloc and free, as its own functions do (blocks from
/// before stay valid), with `bytes` held in reserve. A GMP allocation that fails with the
/// reserve spent calls `exhausted`, which must end the process. Call once, before other
/// threads use GMP. For a program, not a library loaded into one: a Python extension shares
/// GMP with the interpreter's other extensions, which may set functions of their own.
void InstallGmpReserve(std::size_t bytes, void (*exhausted)() noexcept);

/// Takes the reserve again when an allocation spent it; false when the heap refuses it still.
/// Does nothing and returns true without a reserve installed. Safe from any thread.
bool RestoreGmpReserve() noexcept;

}  // namespace arbmath::platform
