#!/usr/bin/env bash
# Builds and tests the pages with Debian 12's own Node 18 as the only Node on PATH, the way a fresh
# Debian 12 machine does after scripts/install-deps: whatever Node this machine has, the page tools
# must run on that one too. Node comes from the Debian packages, unpacked into a temporary folder;
# npm is the version Debian 12 ships, taken from the npm registry (it bundles its own modules).
# Usage: debian_node18_pages.sh <ui folder>
set -euo pipefail
ui=$(cd "$1" && pwd)
npm_version=9.2.0
work=$(mktemp -d "${TMPDIR:-/tmp}/velto-node18.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() { echo "debian_node18_pages: $*" >&2; exit 1; }

# The newest Node 18 in the Debian archive; the machine's own nodejs package may be another one.
version=$(apt-cache madison nodejs | awk -F'|' '{gsub(/ /, "", $2); print $2}' | grep '^18\.' | sort -V | tail -n 1)
[ -n "$version" ] || fail "no Node 18 in the Debian package lists (apt-get update?)"
(cd "$work" && apt-get download -q "nodejs=$version" "libnode108=$version" 2>&1 | grep -v '^W: Download is performed unsandboxed' || true)
debs=("$work"/nodejs_*.deb "$work"/libnode108_*.deb)
for deb in "${debs[@]}"; do
  [ -f "$deb" ] || fail "apt-get download did not fetch nodejs and libnode108 $version"
  dpkg-deb -x "$deb" "$work/root"
done

# Debian's libnode loads a few built-in modules from fixed paths; scripts/install-deps installs
# the packages that hold them. Without them Node aborts ("Cannot load externalized builtin").
for module in cjs-module-lexer/lexer.js undici/undici-fetch.js acorn/dist/acorn.js acorn-walk/dist/walk.js; do
  [ -f "/usr/share/nodejs/$module" ] || fail "/usr/share/nodejs/$module is missing (run scripts/install-deps)"
done

# Fetched with the machine's own npm, before Node 18 comes first on PATH.
(cd "$work" && npm pack --silent "npm@$npm_version" >/dev/null)
mkdir "$work/npm"
tar -xzf "$work/npm-$npm_version.tgz" -C "$work/npm"

export PATH="$work/root/usr/bin:$PATH"
export LD_LIBRARY_PATH="$work/root/usr/lib/x86_64-linux-gnu${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
npm() { node "$work/npm/package/bin/npm-cli.js" "$@"; }
[ "$(command -v node)" = "$work/root/usr/bin/node" ] || fail "the unpacked node is not first on PATH"
[ "$(node --version)" = "v${version%%+*}" ] || fail "node says $(node --version), expected v${version%%+*}"
echo "debian_node18_pages: node $(node --version), npm $(npm --version)"

# A copy of the pages' sources: the build folder's node_modules belong to the machine's Node.
mkdir "$work/ui"
tar -C "$ui" --exclude=./node_modules --exclude=./dist -cf - . | tar -C "$work/ui" -xf -
cd "$work/ui"
npm ci --no-audit --no-fund --loglevel=error
npm run --silent typecheck
npm run --silent build -- --logLevel warn
for page in new.html index.html; do
  [ -s "dist/$page" ] || fail "the build wrote no dist/$page"
done
npm test --silent
echo "debian_node18_pages: pages built, type-checked and tested with Debian's Node $version"
