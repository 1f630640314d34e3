-- Member access, list and text operations, sums and interpolation.
to double given n:
  return n * 2

to depth given n:
  if n below 1:
    return 0
  otherwise:
    return 1 + depth(n - 1)

flow shapes:
  order = {total: 12.5, name: "Ada", tags: ["a", "b"]}
  items = [3, 1.5, "2", nothing, true]
  log "{order.name} owes {order.total} for {items.count} items"
  add 7 to items
  remove "2" from items
  head = items.count
  tail = order.tags.count
  size = order.name.length
  total = sum of [1, 2.5, order.total]
  if 5 above size:
    log "short name"
  match order.name:
    "Ada" -> log "hello Ada"
    otherwise -> log "who?"
  change order.total to total
  for each item in items where item above 1:
    log "item {item}"
  repeat 3 times:
    size = size + double(size)
  return [head, tail, size, total, depth(20), order, 9223372036854775807 - 1, 7 / 2, 0.1 + 0.2]
