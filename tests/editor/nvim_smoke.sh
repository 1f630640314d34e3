#!/usr/bin/env bash
# Runs nvim_smoke.lua in a headless Neovim whose whole configuration is the init.lua that the
# README gives (so file type detection is on, as in every real setup): nvim_smoke.sh PELLIX.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export PELLIX="$1" PELLIX_EXAMPLE="$here/../../examples/support_triage.plx"
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state"
mkdir -p "$XDG_CONFIG_HOME/nvim"
cat > "$XDG_CONFIG_HOME/nvim/init.lua" <<EOF
vim.opt.runtimepath:append('$here/../../editors/nvim')
require('pellix').setup({ cmd = { '$PELLIX', 'lsp' } })
EOF
exec timeout 30 nvim --headless -i NONE "$PELLIX_EXAMPLE" -c "luafile $here/nvim_smoke.lua"
