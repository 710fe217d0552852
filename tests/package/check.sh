#!/usr/bin/env bash
# Builds both packages, installs the Debian package into a temporary root, runs the installed
# program on a fixture, renders the manual page, and runs the zipped Windows program under Wine
# (those checks are skipped, with a line that says so, while the Windows build has no program).
set -euo pipefail
posix_build=$1
windows_build=$2
wine_run=$3
# The packaging needs the build folders; every run of a packaged program is sandboxed.
sandbox=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../scripts" && pwd)/sandbox
if "$sandbox" -- true; then :; else
  status=$?
  [ $status -eq 77 ] && echo "skip: the packaged programs run only in a mount namespace, and none can be made here"
  exit $status
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pass=0
fail=0
check() {
  local name=$1
  shift
  if "$@"; then
    echo "ok   $name"
    pass=$((pass + 1))
  else
    echo "FAIL $name"
    fail=$((fail + 1))
  fi
}

(cd "$posix_build" && cpack -G DEB -B "$work/deb" >/dev/null)
deb=$(ls "$work"/deb/randglatt_*.deb)
dpkg-deb -x "$deb" "$work/root"

fixture() {
  mkdir -p "$work/data"
  printf '  eins    zwei  \n\n\n\ndrei\n' >"$work/data/a.txt"
  "$sandbox" --rw "$work" -- "$work/root/usr/bin/randglatt" "$work/data/a.txt" >"$work/out.txt"
  printf 'eins   zwei\n\ndrei\n' | cmp -s - "$work/data/a.txt" &&
    grep -q 'Bearbeite: "'"$work"'/data/a.txt"...OK.' "$work/out.txt"
}
check "installed program cleans a file" fixture

manpage() {
  local page="$work/root/usr/share/man/man1/randglatt.1"
  [ -f "$page" ] || return 1
  local warnings
  warnings=$(MANWIDTH=80 man -l --warnings "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "$warnings"; return 1; }
  MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q 'Vier oder mehr aufeinander folgende Leerzeichen'
}
check "manual page renders without warnings" manpage

version() { dpkg-deb -f "$deb" Version | grep -qx '1.01'; }
check "package version 1.01" version

if [ ! -f "$windows_build/Randglatt.exe" ]; then
  echo "skip the zip checks: no Windows program in $windows_build (cmake --build --preset windows)"
  echo "$pass passed, $fail failed"
  [ "$fail" -eq 0 ]
  exit
fi

(cd "$windows_build" && cpack -G ZIP -B "$work/zip" >/dev/null)
zipfile=$(ls "$work"/zip/randglatt-*-win64.zip)
zip_contents() {
  python3 - "$zipfile" <<'PY'
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
names = sorted(z.namelist())
readme = z.read("LIESMICH.txt") if "LIESMICH.txt" in names else b""
ok = names == ["LIESMICH.txt", "Randglatt.exe"] and readme.startswith(b"Randglatt 1.01\r\n")
sys.exit(0 if ok else (print(names, readme[:40]) or 1))
PY
}
check "zip holds Randglatt.exe and LIESMICH.txt" zip_contents

zip_exe_runs() {
  mkdir -p "$work/unzipped"
  python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zipfile" "$work/unzipped"
  local out
  out=$("$sandbox" --rw "$work" --wine -- "$wine_run" "$work/unzipped/Randglatt.exe" /? </dev/null)
  [[ "$out" == *"Randglatt.exe V1.01 (D10.2)"* && "$out" == *"Syntax: Randglatt.exe <Indatei> [/V] [/?|/H]"* ]]
}
check "zipped Randglatt.exe runs under Wine" zip_exe_runs

# Without the manifest, Windows refuses paths past MAX_PATH even where long paths are enabled.
exe_manifest() {
  local exe="$work/unzipped/Randglatt.exe"
  x86_64-w64-mingw32-objdump -p "$exe" | grep -q 'Entry: ID: 0x000018' &&
    python3 - "$exe" <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read()
m = re.search(rb"<assembly .*?</assembly>", data, re.S)
ok = m is not None and b"<ws2:longPathAware>true</ws2:longPathAware>" in m.group(0) \
    and b'level="asInvoker"' in m.group(0)
sys.exit(0 if ok else 1)
PY
}
check "Randglatt.exe carries its manifest (long paths, no elevation)" exe_manifest

echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
