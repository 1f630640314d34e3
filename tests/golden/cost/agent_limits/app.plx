-- Each agent prices its own jobs at its own model; the flow's call is the first agent's.
agent reviewer uses "claude-haiku-4-5":
  costs at most $2 per day
  allow at most 10 per minute
  rules:
    never reveal customer emails
  job review given draft:
    verdict = reason about draft
    tone = sense draft

agent writer uses "claude-sonnet-4-6":
  costs at most $0.01 per run
  job write given topic:
    outline = summarize topic

agent drafter uses "gpt-4o-mini":
  costs at most $0.05 per run
  job outline given topic:
    outline = summarize topic

flow main:
  opening = summarize "tea"
  run reviewer review opening
