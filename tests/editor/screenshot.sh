#!/usr/bin/env bash
# Captures Neovim, set up as the README says, editing a program with a mistake: the server's
# warning beside the line and the hover of a function call open. Writes the terminal's cells
# with their colours (tmux's capture, escape sequences kept) to OUTPUT, which
# tests/browser/terminal_picture.js turns into a picture. screenshot.sh PELLIX OUTPUT
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
pellix="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
output="$2"
work="$(mktemp -d)"
session="pellix-screenshot-$$"
trap 'tmux -L "$session" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT

# The support desk example with a misspelt variable, which the server warns about.
sed 's/  if verdict contains "urgent":/  if verdit contains "urgent":/' \
  "$here/../../examples/support_triage.plx" > "$work/support_triage.plx"
grep -q 'if verdit contains' "$work/support_triage.plx"

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state"
mkdir -p "$XDG_CONFIG_HOME/nvim"
cat > "$XDG_CONFIG_HOME/nvim/init.lua" <<EOF
vim.opt.runtimepath:append('$here/../../editors/nvim')
require('pellix').setup({ cmd = { '$pellix', 'lsp' } })
-- What a typical configuration adds: line numbers, K for hover in a bordered window, calm colours.
vim.opt.number = true
vim.keymap.set('n', 'K', vim.lsp.buf.hover)
vim.lsp.handlers['textDocument/hover'] = vim.lsp.with(vim.lsp.handlers.hover, { border = 'rounded' })
vim.cmd('highlight SignColumn ctermbg=NONE')
vim.cmd('highlight NormalFloat ctermbg=236 ctermfg=255')
vim.cmd('highlight FloatBorder ctermbg=236 ctermfg=245')
vim.cmd('highlight LineNr ctermfg=243')
EOF

# Lines 30 to 54 in view, the cursor on the call of priority_of.
line=$(grep -n '= priority_of(' "$work/support_triage.plx" | cut -d: -f1)
column=$(( $(sed -n "${line}p" "$work/support_triage.plx" | grep -b -o 'priority_of' | head -1 | cut -d: -f1) + 2 ))
cd "$work"
tmux -L "$session" -f /dev/null new-session -d -x 100 -y 27 \
  "nvim -i NONE -c 'call cursor(30, 1)' -c 'normal! zt' -c 'call cursor($line, $column)' support_triage.plx"

# Waits until the screen shows `text`, for at most 10 seconds.
wait_for() {
  for _ in $(seq 100); do
    tmux -L "$session" capture-pane -p | grep -qF "$1" && return 0
    sleep 0.1
  done
  echo "screenshot.sh: Neovim never showed \"$1\"" >&2
  tmux -L "$session" capture-pane -p >&2
  exit 1
}
wait_for 'is read but never assigned'
tmux -L "$session" send-keys K
wait_for 'to priority_of given words'
tmux -L "$session" capture-pane -p -e > "$output"
