-- Neovim's built-in client against `pellix lsp`, set up as editors/nvim says (init.lua has the
-- setup): open an example, receive its diagnostics from one server, ask for a definition and a
-- hover. Run by nvim_smoke.sh; prints one
-- line per step and ends Neovim with status 1 at the first that fails.

local function fail(message)
  io.stdout:write('not ok: ' .. message .. '\n')
  vim.cmd('cquit 1')
end

local function ok(message) io.stdout:write('ok: ' .. message .. '\n') end

local published
local default_handler = vim.lsp.handlers['textDocument/publishDiagnostics']
vim.lsp.handlers['textDocument/publishDiagnostics'] = function(err, result, ctx, config)
  published = result
  return default_handler(err, result, ctx, config)
end

-- The example is opened from the command line, as a user opens a file.
local buffer = vim.api.nvim_get_current_buf()
if vim.bo[buffer].filetype ~= 'pellix' then fail('the file type is ' .. vim.bo[buffer].filetype) end
ok('a .plx file is a pellix buffer')

if not vim.wait(5000, function() return published ~= nil end, 20) then
  fail('no diagnostics arrived')
end
if #published.diagnostics ~= 0 then fail('the example has diagnostics') end
ok('diagnostics arrived for ' .. published.uri)

-- File type detection and the setup both say "pellix"; the buffer still gets one server.
local clients = vim.tbl_values(vim.lsp.buf_get_clients(buffer))
if #clients ~= 1 then fail(#clients .. ' servers are attached to the buffer') end
ok('one server is attached')

-- The line that calls priority_of, and the column of the call.
local lines = vim.api.nvim_buf_get_lines(buffer, 0, -1, false)
local call_line, call_column
for index, line in ipairs(lines) do
  local column = line:find('= priority_of%(')
  if column then
    call_line, call_column = index - 1, column + 1
    break
  end
end
local params = {
  textDocument = { uri = vim.uri_from_bufnr(buffer) },
  position = { line = call_line, character = call_column },
}

local answers = vim.lsp.buf_request_sync(buffer, 'textDocument/definition', params, 5000)
local _, answer = next(answers or {})
local location = answer and answer.result
if location and location[1] then location = location[1] end
if not location or not location.range then fail('no definition') end
local declared = lines[location.range.start.line + 1]
if not declared:find('^to priority_of') then fail('the definition is at: ' .. declared) end
ok('the definition of priority_of is "' .. declared .. '"')

answers = vim.lsp.buf_request_sync(buffer, 'textDocument/hover', params, 5000)
_, answer = next(answers or {})
local hover = answer and answer.result and answer.result.contents.value
if not hover or not hover:find('to priority_of given words', 1, true) then
  fail('the hover is ' .. vim.inspect(hover))
end
ok('the hover shows the declaration')
vim.cmd('qall!')
