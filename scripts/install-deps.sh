#!/usr/bin/env bash
# Installs the Debian packages that building, testing and fuzzing arbmath need, and the chain
# tests' npm packages.
# Idempotent and quiet when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build g++ pkg-config
  libgmp-dev libmpfr-dev libboost-dev libfmt-dev nlohmann-json3-dev libcli11-dev
  libgtest-dev googletest libbenchmark-dev
  clang-14 libclang-rt-14-dev clang-format-14 clang-tidy-14
  pybind11-dev python3-pybind11 python3-dev python3-venv python3-setuptools python3-wheel
  python3-pytest python3-hypothesis python3-dask python3-distributed
  libcurl4-openssl-dev libcrypto++-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node 20 may come with its own npm, with which Debian's npm conflicts: Debian's only when
# there is none.
command -v npm >/dev/null || missing+=(nodejs npm)

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The chain tests' local node, the pools' compiled contracts and the test contracts' compiler,
# as tests/chain/package-lock.json pins them; installed again only when the lock changes.
chain=tests/chain
if ! cmp -s "$chain/package-lock.json" "$chain/node_modules/.installed-lock.json"; then
  (cd "$chain" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$chain/package-lock.json" "$chain/node_modules/.installed-lock.json"
fi
