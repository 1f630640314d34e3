flow total given items:
  total = 0
  return total
