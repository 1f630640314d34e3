-- Every AI form, answered in pretend mode.
agent helper uses "claude-sonnet-4-6":
  can reason, send
  job greet given name:
    answer = reason about name: say hello
    return answer
  job rate given words:
    mood = sense words
    return mood

team desk is helper, helper

flow consult:
  topic = "tea"
  answer = reason about topic: be brief
  mood = sense "I love it"
  french = translate "hello" to "French"
  short = summarize "a long text about tea and coffee"
  match confidence of answer:
    certain -> log "sure"
    probable -> log "likely"
  run helper greet "Ada"
  together:
    run helper greet "Lin"
    run helper rate "fine"
  return [answer, mood, french, short, "{answer.value}"]
