#!/usr/bin/env bash
# Sets a Debian 12 machine up for the till: installs the missing packages, then configures and
# builds everything into build/. Safe to run again; it only installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  g++ cmake ninja-build pkg-config git ca-certificates nodejs npm
  libboost1.81-dev libboost-url1.81-dev libssl-dev nlohmann-json3-dev libcurl4-openssl-dev libfmt-dev
  zlib1g-dev libbrotli-dev libzip-dev libserialport-dev
  libgtest-dev libgmock-dev libbenchmark-dev sqlite3 curl
  libcups2-dev cups-daemon cups libgdk-pixbuf-2.0-dev
  chromium
  # Test tools only: the receipt PDF tests check the file with a strict reader and extract its text.
  qpdf poppler-utils
  # The receipt printing tests draw Urdu and Arabic header text with Noto Naskh Arabic.
  fonts-noto-core
  # The window: GTK 3 and WebKitGTK 4.1; its tests drive it with WebKitWebDriver on a private Xvfb.
  libgtk-3-dev libwebkit2gtk-4.1-dev
  xvfb xauth webkit2gtk-driver openbox
  # The window acceptance run brings loopback up in a network namespace of its own; the multicast
  # DNS tests join two namespaces by a veth pair.
  iproute2
  # The branch partition suite cuts links between the tills' namespaces with iptables.
  iptables
  # Multicast DNS discovery of the branch's tills: Avahi's engine as a library.
  libavahi-core-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# node and npm may come from outside Debian's packages; only ask apt when the commands are absent.
command -v node >/dev/null && missing=("${missing[@]/nodejs}")
command -v npm >/dev/null && missing=("${missing[@]/npm}")
read -r -a missing <<< "${missing[*]}"
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The front end's build needs Node.js 20.19 or later; Debian 12's own nodejs is 18, so a pinned
# Node.js from the npm registry is put in /usr/local/bin, ahead of /usr/bin on the PATH.
node_is_recent() {
  node -e 'const [major, minor] = process.versions.node.split(".").map(Number);
           process.exit(major > 20 || (major === 20 && minor >= 19) ? 0 : 1)' 2>/dev/null
}
if ! node_is_recent; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd bash scripts/fetch_node.sh /usr/local
  hash -r
  node_is_recent || { echo "setup: node on the PATH is still older than 20.19" >&2; exit 1; }
fi

build_type=${POS_BUILD_TYPE:-RelWithDebInfo}
# CI treats every compiler warning as an error; POS_SANITIZE (e.g. address,undefined) builds with
# those sanitizers.
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DPOS_WARNINGS_AS_ERRORS="$werror" \
  -DPOS_SANITIZE="${POS_SANITIZE:-}" >/dev/null
cmake --build build -j"$(nproc)"
