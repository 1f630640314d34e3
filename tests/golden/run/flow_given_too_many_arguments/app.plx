flow triage given subject, body:
  return subject

flow single given x:
  return x
