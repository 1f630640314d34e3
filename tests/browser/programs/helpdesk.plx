app "Helpdesk"

agent helper uses "gpt-4o-mini":
  can reason
  job answer:
    return 1

flow consult given question:
  return reason about question

flow tally:
  return [{name: "open", count: 3}, {name: "closed", count: 5}]

flow broken:
  return 1 / 0

page "Help":
  title is "Ask the helpdesk"
  form "Question":
    input question as long text, required, label "Your question"
    submit "Ask" calls consult
  button "Tally" calls tally
  button "Break" calls broken, danger
