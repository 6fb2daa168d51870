#!/usr/bin/env bash
# Installs the Debian packages this repository builds and tests with.
# Idempotent: packages already present are skipped, and `apt-get update` runs at most once,
# only when something is missing. Runs unattended as root (or through sudo when available).
set -euo pipefail

packages=(
  # compiler and build
  g++ cmake ninja-build pkg-config make
  # a faster linker (optional: the build falls back to the default one)
  mold
  # room protocol
  capnproto libcapnp-dev
  # JSON, command line, logging
  nlohmann-json3-dev libcli11-dev libspdlog-dev libfmt-dev
  # the photo library registers are many small JSON texts, read with simdjson
  libsimdjson-dev
  # HTTP and URL parsing, hashes, Unicode
  libcurl4-openssl-dev libssl-dev libicu-dev
  # the room view's HTTP server
  libcpp-httplib-dev
  # markdown
  libcmark-gfm-dev libcmark-gfm-extensions-dev
  # images and metadata
  libpng-dev libjpeg-dev libwebp-dev libgif-dev libexif-dev
  # UUIDs, configuration, compression
  uuid-dev libtomlplusplus-dev libzstd-dev zlib1g-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # the independent picture tool the photo tests compare with and the photo benchmark runs beside
  imagemagick
  # the demo reads the scripted participant's JSON lines
  python3
  # the room view's browser test: Debian's chromium, driven from Node.js (npm packages below)
  chromium nodejs
)

# `--fuzz` adds the toolchain for the libFuzzer targets and clang-tidy (not needed to build or test).
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang-16 libclang-rt-16-dev clang-tidy-16)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

sudo=""
if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null 2>&1; then sudo="sudo"; fi
updated=""
apt_install() {
  if [ "$(id -u)" -ne 0 ] && [ -z "$sudo" ]; then
    echo "install-deps: missing $*, and not root to install them" >&2
    exit 1
  fi
  echo "install-deps: installing $*"
  export DEBIAN_FRONTEND=noninteractive
  if [ -z "$updated" ]; then
    $sudo apt-get update -q
    updated=1
  fi
  $sudo apt-get install -y -q --no-install-recommends "$@"
}

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: every package is present"
else
  apt_install "${missing[@]}"
fi

# npm comes with some builds of Node.js and is a package of its own in Debian's.
if ! command -v npm >/dev/null 2>&1; then apt_install npm; fi

# The npm packages of the room view's browser test, as its lock file names them (playwright-core
# only: it drives the chromium above and never downloads a browser of its own).
browser_test="$(dirname "$0")/../tests/tools/room/view/browser"
wanted="$(sed -n 's/.*"playwright-core": "\([^"]*\)".*/\1/p' "$browser_test/package.json")"
have="$(sed -n 's/^  "version": "\([^"]*\)".*/\1/p' "$browser_test/node_modules/playwright-core/package.json" 2>/dev/null || true)"
if [ "$have" != "$wanted" ]; then
  echo "install-deps: installing playwright-core $wanted for the browser test"
  (cd "$browser_test" && npm ci --no-audit --no-fund --loglevel=error)
else
  echo "install-deps: the browser test's npm packages are present"
fi
