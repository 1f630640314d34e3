// The part of the page script of a server that asks every API call for its token. The first
// call refused for the lack of it opens a small dialog that asks for the token; the token is
// kept in the tab's session storage and sent with every call from then on, and a token the
// server refuses is asked for again, saying so. Calls refused side by side wait for one dialog.
#include <string_view>

#include "web/html.h"

namespace pellix {
namespace {

constexpr std::string_view kTokenScript = R"js(
      var tokenKey = 'pellix.token';
      var tokenTitleText = 'This server asks for its token';
      var tokenHelpText = 'Enter the token the server was started with (PELLIX_SERVE_TOKEN). ' +
                          'It is kept until this tab is closed.';
      var tokenLabelText = 'Token';
      var tokenSendText = 'Continue';
      var tokenCancelText = 'Cancel';
      var tokenWrongText = 'The server did not accept that token. Check it and enter it again.';
      var tokenEmptyText = 'Enter the token to go on.';

      // Session storage may be refused (storage turned off); the token then lasts as long as
      // the page.
      var pageToken = null;
      function storedToken() {
        try {
          return sessionStorage.getItem(tokenKey) || pageToken;
        } catch (error) {
          return pageToken;
        }
      }
      function keepToken(token) {
        pageToken = token;
        try {
          if (token === null) {
            sessionStorage.removeItem(tokenKey);
          } else {
            sessionStorage.setItem(tokenKey, token);
          }
        } catch (error) {
          // kept in the page alone
        }
      }

      var tokenParts = null;
      var tokenAsked = null;    // the open dialog's promise of a token (null: cancelled)
      var settleToken = null;
      var focusBeforeToken = null;

      function closeTokenDialog(token) {
        var settle = settleToken;
        settleToken = null;
        tokenAsked = null;
        var dialog = tokenParts.dialog;
        if (typeof dialog.close === 'function') {
          if (dialog.open) dialog.close();
        } else {
          dialog.removeAttribute('open');
        }
        if (focusBeforeToken && typeof focusBeforeToken.focus === 'function') {
          focusBeforeToken.focus();
        }
        if (settle) settle(token);
      }

      // Made once, in the style of the row dialogs: a heading, what to enter, a labelled
      // password field with a line for what went wrong, and the buttons. Escape cancels.
      function makeTokenDialog() {
        var dialog = element('dialog', 'row-dialog token-dialog');
        dialog.setAttribute('aria-labelledby', 'token-title');
        dialog.setAttribute('aria-describedby', 'token-help');
        var form = element('form', 'form');
        var title = element('h3', '', tokenTitleText);
        title.id = 'token-title';
        var help = element('p', '', tokenHelpText);
        help.id = 'token-help';
        help.style.marginBottom = '1rem';
        var field = element('div', 'field');
        var label = element('label', '', tokenLabelText);
        label.htmlFor = 'token-input';
        var input = element('input');
        input.type = 'password';
        input.id = 'token-input';
        input.name = 'token';
        input.autocomplete = 'off';
        input.setAttribute('aria-describedby', 'token-problem');
        var problem = element('p', 'field-error');
        problem.id = 'token-problem';
        problem.setAttribute('role', 'alert');
        field.appendChild(label);
        field.appendChild(input);
        field.appendChild(problem);
        var actions = element('div', 'row-actions');
        var send = element('button', 'btn primary', tokenSendText);
        send.type = 'submit';
        var cancel = element('button', 'btn', tokenCancelText);
        cancel.type = 'button';
        actions.appendChild(send);
        actions.appendChild(cancel);
        form.appendChild(title);
        form.appendChild(help);
        form.appendChild(field);
        form.appendChild(actions);
        dialog.appendChild(form);
        document.body.appendChild(dialog);

        form.addEventListener('submit', function (event) {
          event.preventDefault();
          var token = input.value.trim();
          if (!token) {
            problem.textContent = tokenEmptyText;
            input.setAttribute('aria-invalid', 'true');
            input.focus();
            return;
          }
          keepToken(token);
          closeTokenDialog(token);
        });
        cancel.addEventListener('click', function () {
          closeTokenDialog(null);
        });
        dialog.addEventListener('cancel', function (event) {
          event.preventDefault();
          closeTokenDialog(null);
        });
        return {dialog: dialog, input: input, problem: problem};
      }

      // Resolves to the token entered, or null when the person cancels; `problem` says why
      // the dialog asks again.
      function askToken(problem) {
        if (tokenAsked) return tokenAsked;
        if (!tokenParts) tokenParts = makeTokenDialog();
        tokenParts.problem.textContent = problem;
        tokenParts.input.value = '';
        tokenParts.input.setAttribute('aria-invalid', problem ? 'true' : 'false');
        focusBeforeToken = document.activeElement;
        tokenAsked = new Promise(function (resolve) {
          settleToken = resolve;
        });
        if (typeof tokenParts.dialog.showModal === 'function') {
          tokenParts.dialog.showModal();
        } else {
          tokenParts.dialog.setAttribute('open', '');
        }
        tokenParts.input.focus();
        return tokenAsked;
      }

      // Every call carries the token; a refusal (401) asks for it and sends the call again, or
      // gives the server's answer when the person cancels.
      call = function (method, name, fields) {
        var token = storedToken();
        var options = { method: method, headers: {} };
        if (fields !== undefined) {
          options.headers['Content-Type'] = 'application/json';
          options.body = JSON.stringify(fields);
        }
        if (token) options.headers.Authorization = 'Bearer ' + token;
        return fetch(address(name), options).then(function (response) {
          if (response.status !== 401) return response.json();
          return response.json().then(function (refusal) {
            // A call answered late may have gone with a token that is already replaced.
            var current = storedToken();
            if (current && current !== token) return call(method, name, fields);
            if (token) keepToken(null);
            return askToken(token ? tokenWrongText : '').then(function (given) {
              return given === null ? refusal : call(method, name, fields);
            });
          });
        });
      };
)js";

}  // namespace

std::string_view token_script() { return kTokenScript; }

}  // namespace pellix
