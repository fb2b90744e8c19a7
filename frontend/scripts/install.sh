#!/usr/bin/env bash
# Runs `npm ci` only when node_modules was not installed from the current package-lock.json.
set -euo pipefail
cd "$(dirname "$0")/.."

required=20.19.0
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "frontend: Node.js $required or later with npm is needed to build the page" >&2
  exit 1
fi
if ! node -e '
  const want = process.argv[1].split(".").map(Number);
  const have = process.versions.node.split(".").map(Number);
  for (let i = 0; i < 3; i++) if (have[i] !== want[i]) process.exit(have[i] > want[i] ? 0 : 1);
' "$required"; then
  echo "frontend: Node.js $required or later is needed to build the page; this is $(node --version)" >&2
  exit 1
fi

stamp=node_modules/.package-lock.sha256
wanted=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ "$(cat "$stamp" 2>/dev/null)" != "$wanted" ]; then
  npm ci --no-audit --no-fund
  echo "$wanted" > "$stamp"
fi
