-- Starts `pellix lsp` for Pellix buffers with Neovim's built-in client (Neovim 0.7 or later).
-- From init.lua:
--   vim.opt.runtimepath:append('/path/to/pellix/editors/nvim')
--   require('pellix').setup()            -- or setup({ cmd = { '/path/to/pellix', 'lsp' } })
local M = {}

function M.setup(options)
  options = options or {}
  vim.api.nvim_create_autocmd({ 'BufRead', 'BufNewFile' }, {
    pattern = '*.plx',
    callback = function() vim.bo.filetype = 'pellix' end,
  })
  local client_id
  vim.api.nvim_create_autocmd('FileType', {
    pattern = 'pellix',
    callback = function(event)
      vim.bo[event.buf].commentstring = '-- %s'
      vim.bo[event.buf].shiftwidth = 2
      vim.bo[event.buf].expandtab = true
      -- One server for the session: it keeps every open buffer.
      if not client_id or vim.lsp.client_is_stopped(client_id) then
        client_id = vim.lsp.start_client({
          name = 'pellix',
          cmd = options.cmd or { 'pellix', 'lsp' },
          root_dir = vim.fn.fnamemodify(vim.api.nvim_buf_get_name(event.buf), ':p:h'),
        })
      end
      vim.lsp.buf_attach_client(event.buf, client_id)
    end,
  })
end

return M
