#!/usr/bin/env bash
# Installs, with apt-get, only the Debian packages this project needs and that are missing.
# Does nothing when everything is already there.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  qtbase5-dev qtbase5-dev-tools libqt5svg5 qttranslations5-l10n
  libcurl4-openssl-dev libssl-dev zlib1g-dev libtinyxml-dev rapidjson-dev libyuv-dev libx11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 openssl ca-certificates xvfb xauth fonts-wqy-microhei x11-apps x11-utils netpbm
  clang libclang-rt-14-dev lld
  libortp-dev libvpx-dev libopus-dev libspeexdsp-dev
  libvncserver-dev libxtst-dev libxext-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev ffmpeg
  python3-gi python3-gst-1.0 gir1.2-gst-rtsp-server-1.0
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
