agent helper uses "gpt-4o-mini":
  can reason

flow test_recorded:
  return summarize "tea"

flow test_changed_since:
  return summarize "tea with lemon"
