app "Shop"

record Item:
  name is text

flow triage given subject, body:
  return subject

flow main:
  total = count(3)
  label = triage("a", "b")
  run helper greet
  return totl

page "Home":
  title is "Shop"
  form:
    input name as text
    submit "Add" calls add_item
