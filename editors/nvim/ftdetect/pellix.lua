-- .plx files are Pellix programs (an autocommand, which every Neovim since 0.5 reads here).
vim.api.nvim_create_autocmd({ 'BufRead', 'BufNewFile' }, {
  pattern = '*.plx',
  callback = function()
    if vim.bo.filetype ~= 'pellix' then vim.bo.filetype = 'pellix' end
  end,
})
