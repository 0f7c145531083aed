#!/usr/bin/env bash
# Installs the Debian packages the build uses; does nothing when they are all present.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config
  libasan8 libubsan1 libtsan2
  libgtest-dev libbenchmark-dev
  libsqlite3-dev libtbb-dev
  libturbojpeg0-dev libjpeg62-turbo-dev libyuv-dev libavcodec-dev
  libcli11-dev nlohmann-json3-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
