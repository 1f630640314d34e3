app "Bench"

agent helper uses "gpt-4o-mini":
  can reason
  job greet:
    return 1

record Item:
  name is text, required
  done is yes or no, default false
  points is whole number, default 0

flow consult:
  return reason about "tea"
