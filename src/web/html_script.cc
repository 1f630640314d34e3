// The script of the generated app. It binds its handlers once the document has loaded and
// reaches the API at the base URL the server gave, or at the page's own origin when that is the
// same server under another loopback name. Everything the API sends is written with
// textContent, so a stored value such as "<img src=x onerror=...>" shows as the text it is.
#include <string>
#include <string_view>

#include "web/html.h"

namespace pellix {
namespace {

// The base URL, as a script string, stands between these two parts.
constexpr std::string_view kScriptStart = R"js(
    document.addEventListener('DOMContentLoaded', function () {
      var baseUrl = )js";

constexpr std::string_view kScriptCore = R"js(;
      var fallbackError = 'Something went wrong';
      var loopbackNames = ['localhost', '127.0.0.1'];

      // Whether `origin` is the server at `base` under another of its loopback names. The
      // server answers at both, and a page opened at one that called the other would send
      // cross-origin requests, whose preflight the server does not answer.
      function isSameServer(origin, base) {
        var page;
        var server;
        try {
          page = new URL(origin);
          server = new URL(base);
        } catch (error) {
          return false;
        }
        return server.origin === base && page.protocol === server.protocol &&
               page.port === server.port && loopbackNames.indexOf(page.hostname) >= 0 &&
               loopbackNames.indexOf(server.hostname) >= 0;
      }

      if (isSameServer(location.origin, baseUrl)) baseUrl = location.origin;

      function address(name) {
        return baseUrl + '/api/' + name;
      }

      // Answers come back as JSON objects; anything else counts as a failed call.
      function call(method, name, fields) {
        var options = { method: method };
        if (fields !== undefined) {
          options.headers = { 'Content-Type': 'application/json' };
          options.body = JSON.stringify(fields);
        }
        return fetch(address(name), options).then(function (response) {
          return response.json();
        });
      }

      function succeeded(answer) {
        return answer !== null && typeof answer === 'object' && answer.ok === true;
      }

      // The server's own words for a failure, or a plain one when it sent none.
      function errorText(answer) {
        var error = answer !== null && typeof answer === 'object' ? answer.error : undefined;
        return error ? String(error) : fallbackError;
      }

      function element(tag, className, text) {
        var made = document.createElement(tag);
        if (className) made.className = className;
        if (text !== undefined) made.textContent = text;
        return made;
      }

      function removeChildren(parent) {
        while (parent.firstChild) parent.removeChild(parent.firstChild);
      }

      // Shows one page's section. The given link, or else every link naming the page, is
      // marked active; every other link loses the mark.
      function showPage(slug, clickedLink) {
        document.querySelectorAll('.page').forEach(function (page) {
          page.style.display = 'none';
        });
        document.querySelectorAll('nav a').forEach(function (link) {
          var isCurrent = clickedLink ? link === clickedLink
                                      : link.getAttribute('data-page') === slug;
          link.classList.toggle('active', isCurrent);
        });
        var section = document.getElementById('page-' + slug);
        if (section) section.style.display = 'block';
      }

      // On a narrow screen the sidebar opens over the page from the menu button, and closes
      // when a page is chosen, on Escape, on a click beside it, or from the button again.
      var menuButton = document.querySelector('.menu-button');
      var sidebar = document.getElementById('sidebar');
      function setMenuOpen(open) {
        if (!menuButton || !sidebar) return;
        sidebar.classList.toggle('open', open);
        menuButton.setAttribute('aria-expanded', open ? 'true' : 'false');
      }
      if (menuButton) {
        menuButton.addEventListener('click', function () {
          setMenuOpen(!sidebar.classList.contains('open'));
        });
      }
      document.addEventListener('click', function (event) {
        var isOutside = sidebar && !sidebar.contains(event.target) &&
                        !(menuButton && menuButton.contains(event.target));
        if (isOutside && sidebar.classList.contains('open')) setMenuOpen(false);
      });
      document.addEventListener('keydown', function (event) {
        if (event.key !== 'Escape' || !sidebar || !sidebar.classList.contains('open')) return;
        setMenuOpen(false);
        menuButton.focus();
      });

      document.querySelectorAll('nav a').forEach(function (link) {
        link.addEventListener('click', function (event) {
          event.preventDefault();
          showPage(link.getAttribute('data-page') || '', link);
          setMenuOpen(false);
        });
      });

      document.querySelectorAll('button[data-opens]').forEach(function (button) {
        button.addEventListener('click', function () {
          showPage(button.getAttribute('data-opens'));
        });
      });
)js";

// Closes the handler that runs once the document has loaded.
constexpr std::string_view kScriptEnd = R"js(    });
  )js";

}  // namespace

// Joins the pieces into one script whose whole body runs inside a single DOMContentLoaded handler.
// Every piece therefore shares one function scope, and a function declared in one piece can be
// called from another. With any prompt other than TokenPrompt::OnRefusal, the token piece is empty
// and call stays as the core defines it.
std::string page_script(std::string_view base_url, TokenPrompt prompt) {
  // Both views point at constants with static storage, so they stay valid after this function
  // returns.
  const std::string_view tables = table_script();
  const std::string_view forms = form_script();
  // The token piece replaces `call` before the tables and forms make their first calls.
  const std::string_view token = prompt == TokenPrompt::OnRefusal ? token_script() : "";
  std::string out;
  // Reserving the summed sizes up front lets the appends below mostly avoid reallocating. The 16
  // only enlarges the hint; append still grows the string if the written base URL needs more.
  out.reserve(kScriptStart.size() + base_url.size() + 16 + kScriptCore.size() + token.size() +
              tables.size() + forms.size() + kScriptEnd.size());
  out += kScriptStart;
  // Must come directly after kScriptStart, because the start piece ends with 'var baseUrl = ' and
  // the next text has to be the value.
  append_script_string(out, base_url);
  // The table piece's setup runs as soon as it is reached and starts loading rows, while the form
  // piece only binds submit and click handlers. kScriptEnd closes the handler that kScriptStart
  // opened.
  out.append(kScriptCore).append(token).append(tables).append(forms).append(kScriptEnd);
  return out;
}

}  // namespace pellix
