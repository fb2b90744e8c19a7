#!/usr/bin/env bash
# Installs the page's npm packages when package-lock.json has changed since the last install, builds
# the page into dist/ and runs its browser tests in headless Chromium.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install.sh
npm run --silent build
npm test
