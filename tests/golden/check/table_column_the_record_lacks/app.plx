record Task:
  track changes
  title is text, required
  done is yes or no

page "Board":
  title is "Board"
  show Task as table:
    columns: title, dne, created
