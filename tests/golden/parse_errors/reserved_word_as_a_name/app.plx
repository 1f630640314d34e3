flow ask:
  return 1
