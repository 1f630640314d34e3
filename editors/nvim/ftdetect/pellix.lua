-- .plx files are Pellix programs (an autocommand, which every Neovim since 0.5 reads here).
vim.api.nvim_create_autocmd({ 'BufRead', 'BufNewFile' }, {
  pattern = '*.plx',
  callback = function() vim.bo.filetype = 'pellix' end,
})
