-- Failures that are caught, stops, pretend blocks, memory and records.
record Task:
  title is text, required
  points is number, default 1

to explode given n:
  return explode(n + 1)

flow control:
  done = false
  count = 0
  repeat 10 times:
    count = count + 1
    if count above 4:
      done = true
  try:
    x = 1 / 0
  if it fails:
    log "caught"
  try:
    explode(1)
  if it fails:
    log "too deep"
  need count above 2 otherwise "too few"
  assume count above 100
  but if wrong:
    log "assumed wrong"
  pretend:
    send email to "a@b.c":
      subject is "Hi {count}"
      body is "Hello"
  remember "green tea" about guest as drink
  recall drink about guest
  forget drink about guest
  create Task:
    title is "Write"
    points is 3
  update task:
    change points to 5
  delete Task where points below 1
  flag count as "odd", review
  notify admin "look", loud
  narrate "done {count}"
  return count
