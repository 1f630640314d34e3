flow a:
  x = "open
