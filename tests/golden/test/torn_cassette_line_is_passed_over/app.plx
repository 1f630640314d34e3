agent helper uses "gpt-4o-mini":
  can reason

flow test_recorded:
  return summarize "tea"
