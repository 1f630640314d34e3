flow echo given numbers, person, plain, nested:
  total = sum of numbers
  log "total = {total}"
  return [numbers, person, plain, nested]
