#!/bin/sh
# Installs the JavaScript test modules, exactly as package-lock.json pins
# them, into DIR (the build tree): install.sh DIR. Done again only when the
# lock file changed.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
dir=$1
mkdir -p "$dir"
if [ -d "$dir/node_modules" ] && cmp -s "$here/package-lock.json" "$dir/package-lock.json"; then
  exit 0
fi
cp "$here/package.json" "$here/package-lock.json" "$dir/"
cd "$dir"
# --ignore-scripts: puppeteer-core fetches no browser; Debian's chromium is used.
npm ci --no-audit --no-fund --ignore-scripts --loglevel=error
