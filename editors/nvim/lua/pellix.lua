-- Starts `pellix lsp` for Pellix buffers with Neovim's built-in client (Neovim 0.7 or later).
-- From init.lua:
--   vim.opt.runtimepath:append('/path/to/pellix/editors/nvim')
--   require('pellix').setup()            -- or setup({ cmd = { '/path/to/pellix', 'lsp' } })
local M = {}

function M.setup(options)
  options = options or {}
  vim.api.nvim_create_autocmd({ 'BufRead', 'BufNewFile' }, {
    pattern = '*.plx',
    -- ftdetect/pellix.lua may have set it already; setting it again would run FileType twice.
    callback = function()
      if vim.bo.filetype ~= 'pellix' then vim.bo.filetype = 'pellix' end
    end,
  })
  local client_id
  vim.api.nvim_create_autocmd('FileType', {
    pattern = 'pellix',
    callback = function(event)
      vim.bo[event.buf].commentstring = '-- %s'
      vim.bo[event.buf].shiftwidth = 2
      vim.bo[event.buf].expandtab = true
      -- One server for the session: it keeps every open buffer. A client still starting is
      -- not yet "active", so ask for the client itself: client_is_stopped would say yes and
      -- a second server would start.
      if not client_id or not vim.lsp.get_client_by_id(client_id) then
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
