#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the toolkit needs.
# Safe to run again: packages already present are left as they are.
set -euo pipefail

packages=(
  g++ make cmake pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  tcl8.6-dev tk8.6-dev tclx8.4 tclx8.4-dev
  libtirpc-dev rpcsvc-proto rpcbind
  postgresql-15 postgresql-client-15 libpq-dev
  libgif-dev
  zlib1g-dev libgdbm-dev libgdbm-compat-dev libmd-dev libcrypt-dev
  libblas-dev liblapack-dev
  libmimalloc-dev libjemalloc-dev
  libxml2-dev libxml2-utils
  blt-dev tk8.6-blt2.5 libgv-tcl libtk-img libgd3 python3-pil xdotool
  xvfb xauth x11-utils x11-apps x11-xserver-utils x11-common
  mailutils exim4-daemon-light pgpgpg gnupg lpr gzip sharutils
  python3-rdkit python3-networkx python3-numpy netbase
  python3-openbabel
  openbabel python3-rdkit
  python3-pyftpdlib mailcap
  man-db strace
  nodejs npm
  libreoffice-calc-nogui libreoffice-base-drivers
)

missing=()
for p in "${packages[@]}"; do
  # a Node.js build that brings its own npm (it conflicts with Debian's) serves as well
  if [ "$p" = npm ] && command -v npm >/dev/null 2>&1; then continue; fi
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "install-deps: done"
