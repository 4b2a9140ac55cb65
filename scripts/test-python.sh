#!/usr/bin/env bash
# Installs the Python package the way the README tells a user (a virtual environment over
# Debian's /usr/bin/python3 that sees the system's packages, pip without build isolation, all
# offline) and runs its tests there, with the release build's tool as the oracle.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== python"
venv=build/python-venv
rm -rf "$venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
"$venv/bin/pip" install --quiet --no-build-isolation ./python
# From the repository root, so that the package under test is the installed one.
ARBMATH_CLI="$PWD/build/release/arbmath" "$venv/bin/python" -m pytest -q -p no:cacheprovider python/tests
