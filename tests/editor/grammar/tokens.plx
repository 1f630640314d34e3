-- SYNTAX TEST "source.pellix" "every kind of token"
record Ticket:
-- <------ storage.type.pellix
--     ^^^^^^ entity.name.type.pellix
--           ^ punctuation.separator.colon.pellix
  subject is text, required -- the title
--        ^^ keyword.operator.word.pellix
--           ^^^^ keyword.other.pellix
--               ^ punctuation.separator.comma.pellix
--                          ^^^^^^^^^^^^ comment.line.double-dash.pellix
flow triage given subject, body:
-- <---- storage.type.pellix
--   ^^^^^^ entity.name.function.pellix
--          ^^^^^ keyword.operator.word.pellix
  total = priority_of(body) + 2.5 * $3 - 50%
-- <~~----- variable.other.pellix
--      ^ keyword.operator.pellix
--        ^^^^^^^^^^^ entity.name.function.call.pellix
--                   ^ punctuation.section.brackets.pellix
--                          ^ keyword.operator.pellix
--                            ^^^ constant.numeric.pellix
--                                  ^^ constant.numeric.pellix
--                                     ^ keyword.operator.pellix
--                                       ^^^ constant.numeric.pellix
  log "{subject}: done"
-- <~~--- keyword.other.pellix
--    ^ string.quoted.double.pellix punctuation.definition.string.begin.pellix
--     ^^^^^^^^^ string.quoted.double.pellix meta.interpolation.pellix
--              ^^^^^^ string.quoted.double.pellix
  if ticket.solved is true and not empty:
-- <~~-- keyword.control.pellix
--         ^ punctuation.accessor.dot.pellix
--                    ^^^^ constant.language.pellix
--                         ^^^ keyword.operator.word.pellix
    answer = reason about body: reply
--           ^^^^^^ support.function.ai.pellix
--                  ^^^^^ keyword.other.pellix
  items |> sorted -> [1, 2] —— a note
--      ^^ keyword.operator.pellix
--                ^^ keyword.operator.pellix
--                   ^ punctuation.section.brackets.pellix
--                          ^^^^^^^^^ comment.line.em-dash.pellix
  return nothing ─ boxed
-- <~~------ keyword.control.pellix
--       ^^^^^^^ constant.language.pellix
--               ^^^^^^^ comment.line.box.pellix
