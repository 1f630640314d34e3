// Statements: chosen by their first token; anything unrecognised is an expression statement.
#include <utility>

#include "syntax/parser.h"

namespace pellix {
namespace {

Statement make(Statement::Variant node) { return Statement{std::move(node)}; }

// Builds an identifier expression for a name that has already been consumed, used when a bare name
// stands alone as a statement.
Expression identifier(std::string name) { return Expression{expr::Identifier{std::move(name)}}; }

// The confidence levels an arm of `match confidence of` may name, with their spelling.
struct ConfidenceLevel {
  TokenKind token;
  std::string_view name;
};
// parse_confidence_match scans the whole table. These levels are keyword tokens rather than
// identifiers, so the table maps each token kind back to the text stored in the arm.
constexpr ConfidenceLevel kConfidenceLevels[] = {
    {TokenKind::Certain, "certain"},   {TokenKind::Confident, "confident"},
    {TokenKind::Probable, "probable"}, {TokenKind::Uncertain, "uncertain"},
    {TokenKind::Doubtful, "doubtful"},
};

// This many seconds is stored as the timeout of a try statement's second if clause. The words of
// that clause never change it.
constexpr int kTimeoutSeconds = 30;

}  // namespace

// block -> Indent { Newline | statement } ( Dedent | Eof )
Parsed<Body> Parser::parse_block() {
  // Each nested statement block holds a NestingScope on depth_ for its whole parse, and
  // deeper(scope) is checked before the Indent is read.
  NestingScope scope(depth_);
  PX_CHECK(deeper(scope));
  PX_CHECK(expect_indent());
  Body body;
  while (true) {
    skip_newlines();
    // The loop ends at either a Dedent or Eof, so input that ends inside a block still closes it
    // through end_block.
    if (at_block_end()) break;
    PX_TRY(Statement statement, parse_statement());
    body.push_back(std::move(statement));
  }
  end_block();
  return body;
}

Parsed<Statement> Parser::parse_statement() {
  // The first token alone chooses the form of the statement. Identifiers take their own path so
  // that assignments and calls are found first, and any unlisted token starts an expression
  // statement.
  switch (current().kind()) {
    case TokenKind::Identifier:
      return parse_identifier_statement();
    case TokenKind::Change:
      return parse_change();
    case TokenKind::If:
      return parse_if();
    case TokenKind::Match:
      return parse_match();
    case TokenKind::For:
      return parse_for_each();
    case TokenKind::Repeat:
      return parse_repeat();
    // The return keyword is always followed by a parsed expression.
    case TokenKind::Return: {
      advance();
      PX_TRY(Expression value, parse_expression());
      return make(stmt::Return{std::move(value)});
    }
    case TokenKind::Need:
      return parse_need();
    case TokenKind::Try:
      return parse_try();
    case TokenKind::Assume:
      return parse_assume();
    // pretend and together share parse_keyword_block and differ only in the node that wraps the
    // body.
    case TokenKind::Pretend: {
      PX_TRY(Body body, parse_keyword_block());
      return make(stmt::Pretend{std::move(body)});
    }
    case TokenKind::Together: {
      PX_TRY(Body body, parse_keyword_block());
      return make(stmt::Together{std::move(body)});
    }
    // stop and undo are complete after their single keyword.
    case TokenKind::Stop:
      advance();
      return make(stmt::Stop{});
    case TokenKind::Undo:
      advance();
      return make(stmt::Undo{});
    case TokenKind::Check:
      return parse_check();
    case TokenKind::Remember:
      return parse_remember();
    case TokenKind::Recall:
      return parse_recall_statement();
    case TokenKind::Forget:
      return parse_forget();
    case TokenKind::Teach: {
      advance();
      PX_TRY(std::string lesson, expect_string());
      return make(stmt::Teach{std::move(lesson)});
    }
    case TokenKind::Narrate: {
      advance();
      PX_TRY(Expression message, parse_expression());
      return make(stmt::Narrate{std::move(message)});
    }
    case TokenKind::Log:
      return parse_log();
    case TokenKind::Flag:
      return parse_flag();
    case TokenKind::Notify:
      return parse_notify();
    case TokenKind::Send:
      return parse_send();
    case TokenKind::Call:
      return parse_call_api();
    case TokenKind::Run:
      return parse_run();
    case TokenKind::Create:
      return parse_create();
    case TokenKind::Update:
      return parse_update();
    case TokenKind::Delete:
      return parse_delete();
    case TokenKind::Add:
      return parse_add();
    case TokenKind::Remove:
      return parse_remove();
    default: {
      PX_TRY(Expression expression, parse_expression());
      return make(stmt::ExprStatement{std::move(expression)});
    }
  }
}

// A statement that starts with a name ends right after it unless "=" or "(" follows, so
// "x + 1" on its own line fails at the "+".
Parsed<Statement> Parser::parse_identifier_statement() {
  // The name is copied before advancing, because current() moves on.
  std::string name(current().text());
  // peek_next looks past the name without consuming it, so x = 1 becomes an assignment. The two
  // advances consume the name and the equals sign.
  if (peek_next().kind() == TokenKind::Equals) {
    advance();
    advance();
    PX_TRY(Expression value, parse_expression());
    return make(stmt::Assignment{std::move(name), std::move(value)});
  }
  advance();
  if (!at(TokenKind::LeftParen)) return make(stmt::ExprStatement{identifier(std::move(name))});
  // name(...) becomes a function-call expression built from the parsed arguments. Nothing after
  // the closing parenthesis is read here.
  PX_TRY(auto args, parse_call_args());
  return make(
      stmt::ExprStatement{Expression{expr::FunctionCall{std::move(name), std::move(args)}}});
}

// change -> "change" Identifier [ "." Identifier ] "to" expression
Parsed<Statement> Parser::parse_change() {
  advance();
  PX_TRY(std::string target, expect_identifier());
  std::optional<std::string> field;
  // change order.total to 5 gives target order and field total. Without a dot the field stays
  // empty.
  if (at(TokenKind::Dot)) {
    advance();
    PX_TRY(field, expect_identifier());
  }
  PX_CHECK(expect(Token(TokenKind::To)));
  PX_TRY(Expression value, parse_expression());
  return make(stmt::Change{std::move(target), std::move(field), std::move(value)});
}

// if -> "if" expression ":" block { "else" "if" expression ":" block } [ "otherwise" ":" block ]
Parsed<Statement> Parser::parse_if() {
  advance();
  PX_TRY(Expression condition, parse_expression());
  PX_CHECK(expect(Token(TokenKind::Colon)));
  PX_TRY(Body then_body, parse_block());
  // else_ifs and else_body start empty.
  stmt::If node{std::move(condition), std::move(then_body), {}, {}};
  while (true) {
    // Newlines are skipped between branches so that else if on a line after the Dedent is found.
    // Each else must be followed by if; an otherwise ends the chain.
    skip_newlines();
    if (!at(TokenKind::Else)) break;
    advance();
    PX_CHECK(expect(Token(TokenKind::If)));
    PX_TRY(Expression else_condition, parse_expression());
    PX_CHECK(expect(Token(TokenKind::Colon)));
    PX_TRY(Body body, parse_block());
    node.else_ifs.emplace_back(std::move(else_condition), std::move(body));
  }
  if (at(TokenKind::Otherwise)) {
    advance();
    PX_CHECK(expect(Token(TokenKind::Colon)));
    PX_TRY(node.else_body, parse_block());
  }
  return make(std::move(node));
}

// match -> "match" expression ":" Indent { pattern "->" statement } Dedent
//        | "match" "confidence" "of" expression ":" Indent { level "->" statement } Dedent
Parsed<Statement> Parser::parse_match() {
  advance();
  // A confidence token right after match chooses the other form.
  if (at(TokenKind::Confidence)) return parse_confidence_match();
  PX_TRY(Expression subject, parse_expression());
  PX_CHECK(expect(Token(TokenKind::Colon)));
  // Match arms are not statements, so their block is opened here with the same depth check that
  // parse_block uses.
  NestingScope scope(depth_);
  PX_CHECK(deeper(scope));
  PX_CHECK(expect_indent());
  stmt::Match node{std::move(subject), {}};
  while (true) {
    skip_newlines();
    if (at_block_end()) break;
    PX_TRY(Expression pattern, parse_expression());
    PX_CHECK(expect(Token(TokenKind::Arrow)));
    // Each arm holds exactly one statement after the arrow, wrapped in a one-element Body. That
    // statement may still open its own block, as an if or a for does.
    PX_TRY(Statement statement, parse_statement());
    Body body;
    body.push_back(std::move(statement));
    node.arms.push_back(MatchArm{std::move(pattern), std::move(body)});
  }
  end_block();
  return make(std::move(node));
}

Parsed<Statement> Parser::parse_confidence_match() {
  advance();
  PX_CHECK(expect(Token(TokenKind::Of)));
  PX_TRY(Expression subject, parse_expression());
  PX_CHECK(expect(Token(TokenKind::Colon)));
  NestingScope scope(depth_);
  PX_CHECK(deeper(scope));
  PX_CHECK(expect_indent());
  stmt::ConfidenceMatch node{std::move(subject), {}};
  while (true) {
    skip_newlines();
    if (at_block_end()) break;
    std::string level;
    // Every level is tested, and at most one token kind matches the current token.
    for (const ConfidenceLevel& known : kConfidenceLevels) {
      if (at(known.token)) level = known.name;
    }
    // When no keyword matched, the level must be an identifier, and its text is used as written,
    // as in likely -> stop. A matched keyword is consumed by the advance.
    if (level.empty()) {
      PX_TRY(level, expect_identifier());
    } else {
      advance();
    }
    PX_CHECK(expect(Token(TokenKind::Arrow)));
    PX_TRY(Statement statement, parse_statement());
    Body body;
    body.push_back(std::move(statement));
    node.arms.push_back(ConfidenceArm{std::move(level), std::move(body)});
  }
  end_block();
  return make(std::move(node));
}

// for_each -> "for" "each" Identifier "in" expression [ "where" expression ] ":" block
Parsed<Statement> Parser::parse_for_each() {
  advance();
  PX_CHECK(expect(Token(TokenKind::Each)));
  PX_TRY(std::string item, expect_identifier());
  PX_CHECK(expect(Token(TokenKind::In)));
  PX_TRY(Expression collection, parse_expression());
  // The filter stays empty unless a where clause is present.
  OptionalBox<Expression> filter;
  if (at(TokenKind::Where)) {
    advance();
    PX_TRY(filter, parse_expression());
  }
  PX_CHECK(expect(Token(TokenKind::Colon)));
  PX_TRY(Body body, parse_block());
  return make(
      stmt::ForEach{std::move(item), std::move(collection), std::move(filter), std::move(body)});
}

// repeat -> "repeat" "until" expression ":" block | "repeat" expression [ "times" ] ":" block
Parsed<Statement> Parser::parse_repeat() {
  advance();
  stmt::Repeat node;
  // An until condition and a count are mutually exclusive here. After a count, the word times is
  // optional, so repeat 3 times: and repeat 3: are the same.
  if (at(TokenKind::Until)) {
    advance();
    PX_TRY(node.until, parse_expression());
  } else {
    PX_TRY(node.count, parse_expression());
    if (at_word("times")) advance();
  }
  PX_CHECK(expect(Token(TokenKind::Colon)));
  PX_TRY(node.body, parse_block());
  return make(std::move(node));
}

// need -> "need" expression [ "otherwise" String ]
Parsed<Statement> Parser::parse_need() {
  advance();
  PX_TRY(Expression condition, parse_expression());
  std::optional<std::string> otherwise;
  if (at(TokenKind::Otherwise)) {
    advance();
    PX_TRY(otherwise, expect_string());
  }
  return make(stmt::Need{std::move(condition), std::move(otherwise)});
}

// Passes over the words of an `if …:` clause after `try`; they carry no meaning.
void Parser::skip_clause_words(bool stop_after_fails) {
  // Stops before a colon, newline or Eof without consuming it. With stop_after_fails, it returns
  // right after the word fails, so if it fails: leaves the colon for the caller.
  while (!at(TokenKind::Colon) && !at(TokenKind::Newline) && !at(TokenKind::Eof)) {
    const bool is_fails = at_word("fails");
    advance();
    if (stop_after_fails && is_fails) return;
  }
}

// try -> "try" ":" block [ "if" words ":" block ] [ "if" words ":" block ]
Parsed<Statement> Parser::parse_try() {
  advance();
  PX_CHECK(expect(Token(TokenKind::Colon)));
  PX_TRY(Body body, parse_block());
  // on_fail starts empty and on_timeout starts unset.
  stmt::Try node{std::move(body), {}, std::nullopt};
  skip_newlines();
  // The first if clause after the try block becomes on_fail, whatever its words, once they reach a
  // colon. If no colon follows, no block is read.
  if (at(TokenKind::If)) {
    advance();
    skip_clause_words(true);
    if (at(TokenKind::Colon)) {
      advance();
      PX_TRY(node.on_fail, parse_block());
    }
  }
  skip_newlines();
  // The second if clause, whatever its words, becomes on_timeout, paired with a fixed integer
  // expression of kTimeoutSeconds. The order of the clauses, not their wording, decides their
  // role.
  if (at(TokenKind::If)) {
    advance();
    skip_clause_words(false);
    if (at(TokenKind::Colon)) {
      advance();
      PX_TRY(Body on_timeout, parse_block());
      node.on_timeout.emplace(Expression{expr::Integer{kTimeoutSeconds}}, std::move(on_timeout));
    }
  }
  return make(std::move(node));
}

// assume -> "assume" expression [ "but" "if" [ "wrong" ] ":" block ]
Parsed<Statement> Parser::parse_assume() {
  advance();
  PX_TRY(Expression condition, parse_expression());
  stmt::Assume node{std::move(condition), {}};
  // Newlines are skipped so that but if may start the next line.
  skip_newlines();
  if (at(TokenKind::But)) {
    advance();
    PX_CHECK(expect(Token(TokenKind::If)));
    // wrong is optional, so but if: and but if wrong: are the same.
    if (at_word("wrong")) advance();
    PX_CHECK(expect(Token(TokenKind::Colon)));
    PX_TRY(node.but_if_wrong, parse_block());
  }
  return make(std::move(node));
}

// Consumes the keyword and the colon, then parses the indented body.
Parsed<Body> Parser::parse_keyword_block() {
  advance();
  PX_CHECK(expect(Token(TokenKind::Colon)));
  return parse_block();
}

// check -> "check" expression [ ":" ( expression | Indent { check_line } Dedent ) ]
Parsed<Statement> Parser::parse_check() {
  advance();
  PX_TRY(Expression target, parse_expression());
  CheckExpr check{std::move(target), {}, {}, {}};
  // Without a colon the check has no conditions at all.
  if (!at(TokenKind::Colon)) return make(stmt::Check{std::move(check)});
  advance();
  // If the line ends after the colon, a block of check lines follows. Otherwise the rest of the
  // line is a single custom condition, as in check order: order.total > 0.
  if (at_line_end()) return parse_check_block(std::move(check));
  PX_TRY(Expression condition, parse_expression());
  check.conditions.push_back(CheckCondition{check::Custom{std::move(condition)}});
  return make(stmt::Check{std::move(check)});
}

// check_line -> "has" Identifier | "prove" "with" name_list | "otherwise" statement
//             | "confidence" "above" number | expression
Parsed<Statement> Parser::parse_check_block(CheckExpr check) {
  NestingScope scope(depth_);
  PX_CHECK(deeper(scope));
  PX_CHECK(expect_indent());
  while (true) {
    skip_newlines();
    if (at_block_end()) break;
    if (at_word("has")) {
      advance();
      PX_TRY(std::string field, expect_identifier());
      check.conditions.push_back(CheckCondition{check::HasField{std::move(field)}});
    } else if (at(TokenKind::Prove)) {
      advance();
      PX_CHECK(expect(Token(TokenKind::With)));
      // A later prove with line replaces the earlier name list.
      PX_TRY(check.prove_with, name_list());
    } else if (at(TokenKind::Otherwise)) {
      advance();
      // Each otherwise line adds one statement, so several of them run in the order written.
      PX_TRY(Statement statement, parse_statement());
      check.otherwise.push_back(std::move(statement));
    } else if (at(TokenKind::Confidence)) {
      advance();
      PX_CHECK(expect(Token(TokenKind::Above)));
      // number() yields a double, as in confidence above 0.8.
      PX_TRY(double threshold, number());
      check.conditions.push_back(CheckCondition{check::ConfidenceAbove{threshold}});
    } else {
      PX_TRY(Expression condition, parse_expression());
      check.conditions.push_back(CheckCondition{check::Custom{std::move(condition)}});
    }
  }
  end_block();
  return make(stmt::Check{std::move(check)});
}

// remember -> "remember" expression [ "about" Identifier { "." Identifier } ] [ "as" Identifier ]
Parsed<Statement> Parser::parse_remember() {
  advance();
  PX_TRY(Expression what, parse_expression());
  stmt::Remember node{std::move(what), std::nullopt, std::nullopt};
  if (at(TokenKind::About)) {
    advance();
    PX_TRY(std::string path, expect_identifier());
    // A dotted path is joined into one string, so about customer.address stores customer.address.
    while (at(TokenKind::Dot)) {
      advance();
      PX_TRY(std::string part, expect_identifier());
      path += '.';
      path += part;
    }
    node.about = std::move(path);
  }
  if (at(TokenKind::As)) {
    advance();
    PX_TRY(node.as_name, expect_identifier());
  }
  return make(std::move(node));
}

// recall -> "recall" Identifier [ "about" Identifier ] [ "from" [ "last" ] expression ]
Parsed<Statement> Parser::parse_recall_statement() {
  advance();
  PX_TRY(std::string what, expect_identifier());
  stmt::Recall node{std::move(what), std::nullopt, std::nullopt};
  if (at(TokenKind::About)) {
    advance();
    PX_TRY(node.about, expect_identifier());
  }
  if (at(TokenKind::From)) {
    advance();
    // last is optional, so from last 5 and from 5 store the same expression.
    if (at(TokenKind::Last)) advance();
    PX_TRY(node.from_last, parse_expression());
  }
  return make(std::move(node));
}

// forget -> "forget" Identifier [ "about" Identifier ]
Parsed<Statement> Parser::parse_forget() {
  advance();
  PX_TRY(std::string what, expect_identifier());
  stmt::Forget node{std::move(what), std::nullopt};
  if (at(TokenKind::About)) {
    advance();
    PX_TRY(node.about, expect_identifier());
  }
  return make(std::move(node));
}

// log -> "log" expression [ "as" Identifier ]
Parsed<Statement> Parser::parse_log() {
  advance();
  PX_TRY(Expression message, parse_expression());
  std::optional<std::string> level;
  if (at(TokenKind::As)) {
    advance();
    PX_TRY(level, expect_identifier());
  }
  return make(stmt::Log{std::move(message), std::move(level)});
}

// After a comma, an identifier is the modifier; any other token ends the statement there.
std::optional<std::string> Parser::parse_modifier_after_comma() {
  // With no comma, nothing is consumed. With a comma but no identifier after it, the comma is
  // consumed and the next token is left in place.
  if (!at(TokenKind::Comma)) return std::nullopt;
  advance();
  if (!at(TokenKind::Identifier)) return std::nullopt;
  std::string modifier(current().text());
  advance();
  return modifier;
}

// flag -> "flag" expression "as" String [ "," Identifier ]
Parsed<Statement> Parser::parse_flag() {
  advance();
  PX_TRY(Expression target, parse_expression());
  PX_CHECK(expect(Token(TokenKind::As)));
  PX_TRY(std::string label, expect_string());
  // The modifier is read only after the label has been consumed by the lines above.
  return make(stmt::Flag{std::move(target), std::move(label), parse_modifier_after_comma()});
}

// notify -> "notify" Identifier expression [ "," Identifier ]
Parsed<Statement> Parser::parse_notify() {
  advance();
  PX_TRY(std::string target, expect_identifier());
  PX_TRY(Expression message, parse_expression());
  return make(stmt::Notify{std::move(target), std::move(message), parse_modifier_after_comma()});
}

// send -> "send" Identifier "to" expression ":" Indent { field_line } Dedent
Parsed<Statement> Parser::parse_send() {
  advance();
  PX_TRY(std::string channel, expect_identifier());
  PX_CHECK(expect(Token(TokenKind::To)));
  PX_TRY(Expression to, parse_expression());
  PX_CHECK(expect(Token(TokenKind::Colon)));
  PX_CHECK(expect_indent());
  // subject starts unset and body starts as an empty string literal, so a send with no body line
  // still carries a body.
  SendExpr send{std::move(channel), std::move(to), std::nullopt, Expression{expr::StringLit{""}}};
  while (true) {
    skip_newlines();
    if (at_block_end()) break;
    if (at_word("body") || at_word("subject")) {
      // is_body is recorded before advance moves past the word. A later body or subject line
      // replaces an earlier one, and other lines are skipped.
      const bool is_body = at_word("body");
      advance();
      PX_CHECK(expect(Token(TokenKind::Is)));
      PX_TRY(Expression value, parse_expression());
      if (is_body) {
        send.body = std::move(value);
      } else {
        send.subject = std::move(value);
      }
    } else {
      skip_line();
    }
  }
  end_block();
  return make(stmt::Send{std::move(send)});
}

// call -> "call" [ "api" ] String ":" Indent { keep_line | expires_line | field_line } Dedent
Parsed<Statement> Parser::parse_call_api() {
  advance();
  if (at_word("api")) advance();
  PX_TRY(std::string service, expect_string());
  PX_CHECK(expect(Token(TokenKind::Colon)));
  PX_CHECK(expect_indent());
  CallApiExpr call{std::move(service), {}, std::nullopt, std::nullopt};
  while (true) {
    skip_newlines();
    if (at_block_end()) break;
    if (at(TokenKind::Keep)) {
      call.keep_result_for = rest_of_line();  // from the keep token itself
    } else if (at(TokenKind::Expires)) {
      advance();
      PX_CHECK(expect(Token(TokenKind::After)));
      call.expires_after = rest_of_line();
    } else if (at(TokenKind::Identifier)) {
      std::string name(current().text());
      advance();
      PX_CHECK(expect(Token(TokenKind::Is)));
      PX_TRY(Expression value, parse_expression());
      call.fields.emplace_back(std::move(name), std::move(value));
    } else {
      skip_line();
    }
  }
  end_block();
  return make(stmt::CallApi{std::move(call)});
}

// run -> "run" Identifier Identifier [ expression { "," expression } ]
Parsed<Statement> Parser::parse_run() {
  advance();
  PX_TRY(std::string agent, expect_identifier());
  PX_TRY(std::string job, expect_identifier());
  std::vector<Expression> args;
  // With the line ending right after the job name there are no arguments. Otherwise,
  // comma-separated expressions are read until no comma follows, so run helper summarise doc, 3
  // gives two arguments.
  if (!at_line_end()) {
    while (true) {
      PX_TRY(Expression arg, parse_expression());
      args.push_back(std::move(arg));
      if (!at(TokenKind::Comma)) break;
      advance();
    }
  }
  return make(stmt::Run{std::move(agent), std::move(job), std::move(args)});
}

// create -> "create" Identifier ":" Indent { Identifier "is" expression } Dedent
Parsed<Statement> Parser::parse_create() {
  advance();
  PX_TRY(std::string record_type, expect_identifier());
  PX_CHECK(expect(Token(TokenKind::Colon)));
  PX_CHECK(expect_indent());
  CreateExpr create{std::move(record_type), {}};
  // Every line in the block must have the form field is value. Unlike the update block, no other
  // line is skipped here.
  while (true) {
    skip_newlines();
    if (at_block_end()) break;
    PX_TRY(std::string field, expect_identifier());
    PX_CHECK(expect(Token(TokenKind::Is)));
    PX_TRY(Expression value, parse_expression());
    create.fields.emplace_back(std::move(field), std::move(value));
  }
  end_block();
  return make(stmt::Create{std::move(create)});
}

// update -> "update" Identifier ":" Indent { "change" Identifier "to" expression } Dedent
Parsed<Statement> Parser::parse_update() {
  advance();
  PX_TRY(std::string target, expect_identifier());
  PX_CHECK(expect(Token(TokenKind::Colon)));
  PX_CHECK(expect_indent());
  UpdateExpr update{std::move(target), {}};
  while (true) {
    skip_newlines();
    if (at_block_end()) break;
    // Lines that do not start with change are skipped whole.
    if (!at(TokenKind::Change)) {
      skip_line();
      continue;
    }
    advance();
    PX_TRY(std::string field, expect_identifier());
    PX_CHECK(expect(Token(TokenKind::To)));
    PX_TRY(Expression value, parse_expression());
    update.changes.emplace_back(std::move(field), std::move(value));
  }
  end_block();
  return make(stmt::Update{std::move(update)});
}

// delete -> "delete" Identifier [ "where" expression ]
// Without a condition every row goes, as if the condition were `true`.
Parsed<Statement> Parser::parse_delete() {
  advance();
  PX_TRY(std::string record_type, expect_identifier());
  if (!at(TokenKind::Where)) {
    return make(
        stmt::Delete{DeleteExpr{std::move(record_type), Expression{expr::Bool{true}}}});
  }
  // Consumes where; the condition may be any expression.
  advance();
  PX_TRY(Expression condition, parse_expression());
  return make(stmt::Delete{DeleteExpr{std::move(record_type), std::move(condition)}});
}

// add -> "add" expression "to" Identifier
Parsed<Statement> Parser::parse_add() {
  advance();
  PX_TRY(Expression item, parse_expression());
  PX_CHECK(expect(Token(TokenKind::To)));
  // The target after to must be a plain identifier, not an expression.
  PX_TRY(std::string to, expect_identifier());
  return make(stmt::Add{std::move(item), std::move(to)});
}

// remove -> "remove" expression "from" Identifier
Parsed<Statement> Parser::parse_remove() {
  advance();
  PX_TRY(Expression item, parse_expression());
  PX_CHECK(expect(Token(TokenKind::From)));
  // As with add, the list after from must be a plain identifier.
  PX_TRY(std::string from, expect_identifier());
  return make(stmt::Remove{std::move(item), std::move(from)});
}

}  // namespace pellix
