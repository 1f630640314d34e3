-- A limit per run names its period with the keyword run.
agent helper uses "claude-haiku-4-5":
  costs at most $0.50 per run
  allow at most 3 per run
