#!/usr/bin/env bash
# Runs nvim_smoke.lua in a headless Neovim with a fresh configuration: nvim_smoke.sh PELLIX.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export PELLIX="$1" PELLIX_EXAMPLE="$here/../../examples/support_triage.plx"
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state"
exec timeout 30 nvim --headless -u NONE -i NONE \
  --cmd "set runtimepath^=$here/../../editors/nvim" \
  -c "luafile $here/nvim_smoke.lua"
