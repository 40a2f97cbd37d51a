#!/usr/bin/env bash
# Installs what building and testing tolv needs and is not there yet.
# Idempotent: a machine that has everything is left alone (no apt-get update,
# no pip call). Debian packages through apt, Python packages through pip at
# the versions pinned in requirements-dev.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

PYTHON=${PYTHON:-python3}

debian_packages=(
  build-essential ccache ninja-build pkg-config
  libicu-dev libtbb-dev libabsl-dev libfmt-dev nlohmann-json3-dev
  zlib1g-dev libssl-dev libgtest-dev libgmock-dev libbenchmark-dev
)

missing=()
for pkg in "${debian_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
if ((${#missing[@]})); then
  echo "install-deps: apt packages missing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Python packages: compare installed versions with the pins; call pip only
# for what differs.
mapfile -t pip_missing < <("$PYTHON" - <<'PY'
import re
from importlib import metadata
for line in open("requirements-dev.txt"):
    line = line.split("#", 1)[0].strip()
    if not line:
        continue
    name, version = re.split(r"==", line)
    try:
        if metadata.version(name) == version:
            continue
    except metadata.PackageNotFoundError:
        pass
    print(line)
PY
)
if ((${#pip_missing[@]})); then
  echo "install-deps: pip packages missing: ${pip_missing[*]}"
  "$PYTHON" -m pip install -q --disable-pip-version-check "${pip_missing[@]}"
fi
