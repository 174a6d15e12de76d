#!/usr/bin/env bash
# Installs the Debian packages Quorlin needs to build and test, only when some are missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  libocct-data-exchange-dev libocct-ocaf-dev libocct-modeling-algorithms-dev
  libocct-modeling-data-dev libocct-foundation-dev libtbb-dev libfontconfig-dev
  libspdlog-dev libfmt-dev libgtest-dev libbenchmark-dev libpng-dev
  libzip-dev libxml2-dev libstb-dev libglm-dev libcgal-dev libgmp-dev libmpfr-dev
  libglfw3-dev libepoxy-dev libegl-dev libopengl-dev libgl-dev libgl1-mesa-dri libegl-mesa0
  libimgui-dev libgtk-3-dev fonts-dejavu-core fonts-droid-fallback xvfb xauth xdotool imagemagick
)

missing=()
for package in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
