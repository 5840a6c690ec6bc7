#!/usr/bin/env bash
# The installed toolkit works with no environment beyond PATH and HOME: installs the build tree
# into a temporary prefix inside it and runs the programs, the Tcl package, the manual page and a
# program built with the pkg-config flags from there.
# Arguments: <build dir> <C++ compiler> [extra compiler flag]...
# TCLSH_ENV (optional): words put before tclsh8.6 in its environment (the sanitizer runtime).
set -euo pipefail
build=$1
cxx=$2
shift 2
extra_flags=("$@")

prefix=$(mktemp -d "$build/install-test.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
home=$prefix/home
mkdir -p "$home"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Compares the output of a step with what it must be; standard error must stay empty.
check() { # <name> <expected stdout> <command...>
  local name=$1 expected=$2 out err status=0
  shift 2
  out=$("$@" 2>"$prefix/err") || status=$?
  err=$(cat "$prefix/err")
  [ "$status" -eq 0 ] || fail "$name: exit status $status"
  [ "$out" = "$expected" ] || fail "$name: output '$out', expected '$expected'"
  [ -z "$err" ] || fail "$name: standard error: $err"
}

cmake --install "$build" --prefix "$prefix" >/dev/null
run() { env -i PATH="$prefix/bin:/usr/bin:/bin" HOME="$home" "$@"; }

datadir=$prefix/lib/tavrix/DATA
check "ensgate -c" "C2H6O $datadir" \
  run ensgate -c 'puts "[ens get [ens create CCO] E_FORMULA] $env(DATADIR)"'
check "ensgate-static -c" "C2H6O $datadir" \
  run ensgate-static -c 'puts "[ens get [ens create CCO] E_FORMULA] $env(DATADIR)"'
printf 'puts [ens get [ens create c1ccccc1] E_FORMULA]\n' >"$home/script.tcl"
check "ensgate -f" "C6H6" run ensgate -f "$home/script.tcl"

# A plain tclsh reading its script from a pipe stays non-interactive: no prompt, no echo.
tclsh_script="lappend auto_path {$prefix/lib}
package require TclTavrix
puts \"[ens get [ens create CCO] E_FORMULA] \$tcl_interactive\""
# shellcheck disable=SC2086
check "tclsh package require" "C2H6O 0" \
  bash -c 'printf "%s\n" "$1" | env -i PATH="$2/bin:/usr/bin:/bin" HOME="$3" $4 tclsh8.6' \
  _ "$tclsh_script" "$prefix" "$home" "${TCLSH_ENV:-}"

check "man -w" "$prefix/share/man/man1/ensgate.1" run man -w ensgate
man_page=$(run man ensgate 2>/dev/null) || fail "man ensgate: exit status $?"
grep -q 'ensgate' <<<"$man_page" || fail "man ensgate shows no page"

# A host program built with the installed headers and the pkg-config flags.
cat >"$home/host.cpp" <<'EOF'
#include "kvor.h"
#include <cstdio>
int main() {
    EnsP ep = TScreateEns(nullptr, 0);
    std::puts(ep ? "created" : "failed");
    if (!ep) return 1;
    TSdestroyEns(ep, nullptr);
    return 0;
}
EOF
flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs kvor)
# shellcheck disable=SC2086
"$cxx" -std=c++20 "${extra_flags[@]}" "$home/host.cpp" -o "$home/host" $flags || fail "host program does not build"
[ -x "$home/host" ] && check "host program" "created" run "$home/host"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "installed program: all checks passed"
