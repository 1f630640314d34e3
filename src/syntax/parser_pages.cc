// Page blocks: interface items and their nested blocks.
#include <utility>

#include "syntax/parser.h"

namespace pellix {
namespace {

constexpr std::string_view kExpectedPageItem =
    "page item (title, text, show, form, button, beside, if)";
constexpr std::string_view kDefaultDisplayType = "detail";
constexpr std::string_view kDefaultButtonStyle = "primary";

PageItem make(PageItem::Variant node) { return PageItem{std::move(node)}; }

// The style keywords a modifier may name, with their spelling.
struct StyleWord {
  TokenKind token;
  std::string_view name;
};
constexpr StyleWord kStyleWords[] = {
    {TokenKind::Primary, "primary"}, {TokenKind::Secondary, "secondary"},
    {TokenKind::Muted, "muted"},     {TokenKind::Urgent, "urgent"},
    {TokenKind::Danger, "danger"},
};

}  // namespace

// item_block -> ":"-introduced Indent { Newline | page_item } ( Dedent | Eof )
Parsed<std::vector<PageItem>> Parser::parse_item_block() {
  // Each nested item block holds a NestingScope on depth_ while it parses, and deeper(scope) is
  // checked before the Indent is read. This matters because beside, card, panel and if items all
  // come back here for their bodies.
  NestingScope scope(depth_);
  PX_CHECK(deeper(scope));
  PX_CHECK(expect_indent());
  std::vector<PageItem> items;
  while (true) {
    // Blank lines between items are passed over. The loop stops at a Dedent or Eof, and end_block
    // then closes the block.
    skip_newlines();
    if (at_block_end()) break;
    // PX_TRY returns the error from this function as soon as one item fails, so the items
    // collected so far are dropped with it.
    PX_TRY(PageItem item, parse_page_item());
    items.push_back(std::move(item));
  }
  end_block();
  return items;
}

Parsed<PageItem> Parser::parse_page_item() {
  // title is recognised by its text rather than by a token kind, and must be followed by is and a
  // string literal, as in title is "Orders".
  if (at_word("title")) {
    advance();
    PX_CHECK(expect(Token(TokenKind::Is)));
    PX_TRY(std::string text, expect_string());
    return make(page::Title{std::move(text)});
  }
  // text takes any expression, not only a string literal.
  if (at(TokenKind::Text)) {
    advance();
    PX_TRY(Expression content, parse_expression());
    return make(page::Text{std::move(content)});
  }
  if (at(TokenKind::Show)) return parse_show();
  if (at(TokenKind::Form)) return parse_form();
  if (at(TokenKind::Button)) return parse_button();
  // beside needs a colon and an indented item block. Any page item may sit inside it, including
  // another beside.
  if (at(TokenKind::Beside)) {
    advance();
    PX_CHECK(expect(Token(TokenKind::Colon)));
    PX_TRY(auto items, parse_item_block());
    return make(page::Beside{std::move(items)});
  }
  if (at_word("card")) return parse_card();
  if (at_word("panels")) return parse_panels();
  // divider and spacer take nothing after the word; the token that follows is left for the caller.
  if (at_word("divider")) {
    advance();
    return make(page::Divider{});
  }
  if (at_word("spacer")) {
    advance();
    return make(page::Spacer{});
  }
  if (at(TokenKind::If)) return parse_conditional_item();
  return fail_found(kExpectedPageItem);
}

// A plain identifier is accepted by its text, so any word can name a style. Only after that are
// the five keyword tokens tried, each mapped back to its spelling. Nothing is consumed here, so
// callers advance past the token themselves.
std::optional<std::string> Parser::style_word() const {
  if (at(TokenKind::Identifier)) return std::string(current().text());
  for (const StyleWord& style : kStyleWords) {
    if (at(style.token)) return std::string(style.name);
  }
  return std::nullopt;
}

// The block under a show item is read and ignored, nested blocks included.
void Parser::skip_indented_block() {
  // open counts the Indents met inside the block being skipped. A Dedent with open at zero closes
  // the block and is consumed. For Indent Dedent Dedent, open goes to 1 and then back to 0, and
  // the function returns after the second Dedent.
  std::size_t open = 0;
  // At Eof the loop stops without consuming it, so the caller still sees the end of input.
  while (!at(TokenKind::Eof)) {
    if (at(TokenKind::Indent)) ++open;
    if (at(TokenKind::Dedent)) {
      if (open == 0) {
        advance();
        return;
      }
      --open;
    }
    advance();
  }
}

// show_block -> { "columns" ":" name_list | other line [ nested block ] } Dedent
// A later "columns:" line replaces an earlier one; every other line, with any block under it,
// is read and ignored.
Parsed<void> Parser::parse_show_block(ShowDecl& show) {
  while (true) {
    skip_newlines();
    if (at_block_end()) break;
    // peek_next makes columns count only when a colon follows it directly; a columns line without
    // the colon is skipped like any other line.
    if (at_word("columns") && peek_next().kind() == TokenKind::Colon) {
      advance();
      advance();
      // name_list overwrites show.columns, so the last columns line wins.
      PX_TRY(show.columns, name_list());
    }
    // On a columns line this drops whatever name_list left on the line; on any other line it drops
    // the whole line. The Newline and any block under the line are consumed next.
    skip_line();
    if (at(TokenKind::Newline)) advance();
    // The opening Indent is consumed here so that skip_indented_block starts with open at zero and
    // stops at the Dedent that matches it.
    if (at(TokenKind::Indent)) {
      advance();
      skip_indented_block();
    }
  }
  end_block();
  return {};
}

// show -> "show" expression [ "as" Identifier ] { "," option } [ ":" show_block ]
Parsed<PageItem> Parser::parse_show() {
  advance();
  PX_TRY(Expression expression, parse_expression());
  // The display type starts as detail and the remaining members start empty, until the as clause,
  // the options or the block fill them.
  ShowDecl show{std::move(expression), std::string(kDefaultDisplayType), {}, {}, {}, {}};
  if (at(TokenKind::As)) {
    advance();
    PX_TRY(show.display_type, expect_identifier());
  }
  // Options follow commas. label "X" appends a ShowOption, and a style word sets the modifier,
  // with a later one replacing an earlier one. Any other token ends the options with its comma
  // already consumed. For example, show orders, label "Open", urgent gives one label option and
  // the modifier urgent.
  while (at(TokenKind::Comma)) {
    advance();
    if (at_word("label")) {
      advance();
      PX_TRY(std::string label, expect_string());
      show.options.push_back(ShowOption{std::move(label)});
    } else if (auto style = style_word()) {
      advance();
      show.modifier = std::move(style);
    } else {
      break;
    }
  }
  if (at(TokenKind::Colon)) {
    advance();
    PX_CHECK(expect_indent());
    PX_CHECK(parse_show_block(show));
  }
  return make(page::Show{std::move(show)});
}

// form -> "form" [ String ] ":" Indent { input_line | submit_line | other line } Dedent
Parsed<PageItem> Parser::parse_form() {
  advance();
  FormDecl form;
  if (at(TokenKind::StringLit)) {
    form.name = std::string(current().text());
    advance();
  }
  PX_CHECK(expect(Token(TokenKind::Colon)));
  PX_CHECK(expect_indent());
  // Only input and submit lines are parsed. Every other line in the form is dropped with
  // skip_line.
  while (true) {
    skip_newlines();
    if (at_block_end()) break;
    if (at(TokenKind::Input)) {
      PX_TRY(InputDecl input, parse_input());
      form.inputs.push_back(std::move(input));
    } else if (at(TokenKind::Submit)) {
      // A later submit line replaces an earlier one.
      PX_TRY(form.submit, parse_submit());
    } else {
      skip_line();
    }
  }
  end_block();
  return make(page::Form{std::move(form)});
}

// input -> "input" Identifier "as" type { "," ( "required" | "default" expression
//          | "label" String | Identifier ) }
Parsed<InputDecl> Parser::parse_input() {
  advance();
  PX_TRY(std::string name, expect_identifier());
  PX_CHECK(expect(Token(TokenKind::As)));
  PX_TRY(FieldType type, parse_type());
  // The input starts not required, with no default value and no label, until its options set them.
  InputDecl input{std::move(name), std::move(type), std::nullopt, false, std::nullopt};
  // For example, input email as text, required, label "Email" sets required and the label. Any
  // other bare identifier option is consumed and dropped, and a token of any other kind ends the
  // list.
  while (at(TokenKind::Comma)) {
    advance();
    if (at_word("required")) {
      advance();
      input.required = true;
    } else if (at_word("default")) {
      advance();
      PX_TRY(input.default_value, parse_expression());
    } else if (at_word("label")) {
      advance();
      PX_TRY(input.label, expect_string());
    } else if (at(TokenKind::Identifier)) {
      advance();
    } else {
      break;
    }
  }
  return input;
}

// submit -> "submit" String [ "calls" [ "flow" ] Identifier ]
Parsed<SubmitDecl> Parser::parse_submit() {
  advance();
  PX_TRY(std::string label, expect_string());
  // calls stays empty unless a calls clause follows.
  SubmitDecl submit{std::move(label), ""};
  if (at_word("calls")) {
    advance();
    // The flow keyword is optional, so calls flow save and calls save store the same name.
    if (at(TokenKind::Flow)) advance();
    PX_TRY(submit.calls, expect_identifier());
  }
  return submit;
}

// button -> "button" String [ "calls" [ "flow" ] Identifier | "opens" "page" String ]
//           [ "," style ]
Parsed<PageItem> Parser::parse_button() {
  advance();
  PX_TRY(std::string label, expect_string());
  // Every button starts with a Calls action naming the empty string, so a button with neither
  // calls nor opens still carries a Calls node.
  ButtonDecl button{std::move(label), ButtonAction{action::Calls{""}}, std::nullopt};
  if (at_word("calls")) {
    advance();
    if (at(TokenKind::Flow)) advance();
    PX_TRY(std::string flow, expect_identifier());
    button.action.node = action::Calls{std::move(flow)};
  } else if (at_word("opens")) {
    advance();
    PX_CHECK(expect(Token(TokenKind::Page)));
    PX_TRY(std::string page_name, expect_string());
    button.action.node = action::Opens{std::move(page_name)};
  }
  if (at(TokenKind::Comma)) {
    advance();
    // Exactly one token after the comma is taken as the style. For button "Go", 42 the modifier
    // becomes primary and the 42 is consumed.
    button.modifier = style_word().value_or(std::string(kDefaultButtonStyle));
    advance();  // whatever the token was, it is the style
  }
  return make(page::Button{std::move(button)});
}

// card -> "card" [ String ] [ "," style ] ":" item_block
Parsed<PageItem> Parser::parse_card() {
  advance();
  CardDecl card;
  if (at(TokenKind::StringLit)) {
    // The card title is stored as a string-literal expression, while panel titles are kept as
    // plain strings.
    card.title = Expression{expr::StringLit{std::string(current().text())}};
    advance();
  }
  // If the token after the comma is not a style word, it is left in place for the colon check that
  // follows.
  if (at(TokenKind::Comma)) {
    advance();
    if (auto style = style_word()) {
      advance();
      card.modifier = std::move(style);
    }
  }
  PX_CHECK(expect(Token(TokenKind::Colon)));
  PX_TRY(card.body, parse_item_block());
  return make(page::Card{std::move(card)});
}

// panels -> "panels" ":" Indent { panel | other line } Dedent
Parsed<PageItem> Parser::parse_panels() {
  advance();
  PX_CHECK(expect(Token(TokenKind::Colon)));
  PX_CHECK(expect_indent());
  std::vector<PanelDecl> panels;
  while (true) {
    skip_newlines();
    if (at_block_end()) break;
    // Lines that do not start with panel are skipped whole, so only panel entries reach the list.
    if (!at_word("panel")) {
      skip_line();
      continue;
    }
    PX_TRY(PanelDecl panel, parse_panel());
    panels.push_back(std::move(panel));
  }
  end_block();
  return make(page::Panels{std::move(panels)});
}

// panel -> "panel" [ String ] [ "," Identifier ] ":" item_block
Parsed<PanelDecl> Parser::parse_panel() {
  advance();
  PanelDecl panel;
  if (at(TokenKind::StringLit)) {
    panel.title = std::string(current().text());
    advance();
  }
  if (at(TokenKind::Comma)) {
    advance();
    // The size is taken only from an identifier. Any other token after the comma stays for the
    // colon check.
    if (at(TokenKind::Identifier)) {
      panel.size = std::string(current().text());
      advance();
    }
  }
  PX_CHECK(expect(Token(TokenKind::Colon)));
  PX_TRY(panel.body, parse_item_block());
  return panel;
}

// conditional -> "if" expression ":" item_block [ "otherwise" ":" item_block ]
Parsed<PageItem> Parser::parse_conditional_item() {
  advance();
  PX_TRY(Expression condition, parse_expression());
  PX_CHECK(expect(Token(TokenKind::Colon)));
  PX_TRY(auto then_body, parse_item_block());
  page::Conditional node{std::move(condition), std::move(then_body), {}};
  // The then block ends at its Dedent, so newlines are skipped before looking for otherwise on the
  // next line.
  skip_newlines();
  if (at(TokenKind::Otherwise)) {
    advance();
    PX_CHECK(expect(Token(TokenKind::Colon)));
    PX_TRY(node.else_body, parse_item_block());
  }
  return make(std::move(node));
}

}  // namespace pellix
