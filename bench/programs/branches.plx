flow main:
  inside = 0
  outside = 0
  i = 0
  repeat 2000 times:
    j = 0
    repeat 1000 times:
      j = j + 1
      if not j above i:
        inside = inside + 1
      otherwise:
        outside = outside + 1
    i = i + 1
  return inside - outside
