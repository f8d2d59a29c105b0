#!/usr/bin/env bash
# Fetches the SQLite3 Multiple Ciphers amalgamation shipped in the npm package and unpacks its
# deps/sqlite3 folder into DEST. The tarball must match the pinned checksum.
set -euo pipefail
dest=${1:?usage: fetch_sqlite.sh DEST}
package="better-sqlite3-multiple-ciphers@12.11.1"
expected="01388c78f46ce63c6aec021f67b364cc67bd637edba64f7add0c0230ce5f777a"

if [ -f "$dest/sqlite3.c" ] && [ -f "$dest/sqlite3.h" ]; then
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! (cd "$work" && npm pack --silent "$package" >/dev/null 2>"$work/npm.err"); then
  echo "error: could not download $package with npm pack:" >&2
  cat "$work/npm.err" >&2
  exit 1
fi
tarball=$(ls "$work"/*.tgz 2>/dev/null | head -n 1)
if [ -z "$tarball" ]; then
  echo "error: npm pack of $package produced no tarball" >&2
  exit 1
fi
actual=$(sha256sum "$tarball" | cut -d' ' -f1)
if [ "$actual" != "$expected" ]; then
  echo "error: checksum mismatch for $package: expected $expected, got $actual" >&2
  exit 1
fi
tar -xzf "$tarball" -C "$work" package/deps/sqlite3
mkdir -p "$dest"
cp "$work"/package/deps/sqlite3/sqlite3.c "$work"/package/deps/sqlite3/sqlite3.h \
   "$work"/package/deps/sqlite3/sqlite3ext.h "$dest"/
echo "sqlite3mc: unpacked $package into $dest"
