"""Markets read from a node: every pool of the given factories and pools at one block."""

from arbmath._arbmath.chain import sync

__all__ = ["sync"]
