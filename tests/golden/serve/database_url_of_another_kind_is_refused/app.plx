app "Shop"

record Task:
  title is text
