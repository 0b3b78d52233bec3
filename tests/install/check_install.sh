#!/usr/bin/env bash
# The SDK's install, proven as a user meets it: `cmake --install` of the build's sdk component
# into a fresh prefix; the pkg-config file compiles and links a program; a separate CMake project
# finds the package and builds vyn_host against the prefix; that vyn_host logs into the local
# servers (demo/run_hosts.py) and leaves cleanly.
# Arguments: build folder, source folder, work folder, C++ compiler, compile flags, link flags.
set -euo pipefail
build=$1 source=$2 work=$3 compiler=$4 cflags=$5 ldflags=$6
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix

cmake --install "$build" --component sdk --prefix "$prefix"
for file in include/vynsdk/SdkInterface.h include/vynsdk/SdkErrorCode.h lib/vynsdk/libVynSdk.so \
            lib/vynsdk/libKorvane32.so lib/vynsdk/libAVDevice.so lib/cmake/VynSdk/VynSdkConfig.cmake \
            lib/pkgconfig/vynsdk.pc; do
  [ -f "$prefix/$file" ] || { echo "install: $file is missing"; exit 1; }
done

# pkg-config: a program that takes the root object, compiled and linked with its flags only.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
printf '#include "SdkInterface.h"\nint main() { return getSdkManager() ? 0 : 1; }\n' > "$work/pc_host.cpp"
# shellcheck disable=SC2046,SC2086
"$compiler" -std=c++17 $cflags $(pkg-config --cflags vynsdk) "$work/pc_host.cpp" -o "$work/pc_host" \
  $ldflags $(pkg-config --libs vynsdk)
echo "install: pkg-config: $(pkg-config --cflags --libs vynsdk)"

cmake -S "$source/tests/install/host" -B "$work/host" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_PREFIX_PATH="$prefix" -DVYN_SOURCE_DIR="$source" -DCMAKE_CXX_COMPILER="$compiler" \
  -DCMAKE_CXX_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags"
cmake --build "$work/host"
for name in vyn_host libVynSdk.so libKorvane32.so; do
  [ -f "$work/host/$name" ] || { echo "install: $name is not beside the built host"; exit 1; }
done

python3 "$source/demo/run_hosts.py" --bin "$work/host" --hosts 1 --stay-ms 500
rm -rf "$work"
