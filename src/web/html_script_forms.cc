// The part of the page script that sends forms and call buttons. A form or button shows that
// its request is under way, then the outcome just after itself, in place: a saved row (and
// the tables show it), a flow's result made readable (text, an AI answer with its confidence
// and cost, lists and maps as small tables), or the error, next to the field it names.
#include <string_view>

#include "web/html.h"

namespace pellix {
namespace {

// Handlers bind to form[data-action] and to non-submit button[data-calls], and both POST to the
// named route through call. Each request disables the control and writes workingText in a result
// div right after it, which resultArea reuses on later sends. A success carrying result renders
// through valueView, which recurses: for [{a:1},{b:2}], listView makes columns a and b and shows
// 'nothing' in the missing cells. Confidence 0.873 shows as 87%, and a cost of 0.5 as $0.5000. A
// form success without result resets the form and shows savedText. Every success sends the record
// tables back to their first page.
constexpr std::string_view kFormScript = R"js(
      var workingText = 'Working\u2026';
      var savedText = 'Saved.';
      var nothingText = 'nothing';
      var emptyListText = 'no items';

      // A repeated field name keeps its last value; a checkbox says true or false; a chosen
      // file is sent by its name.
      function formFields(form) {
        var fields = {};
        Array.prototype.forEach.call(form.elements, function (control) {
          if (!control.name || control.disabled) return;
          if (control.type === 'checkbox') {
            fields[control.name] = control.checked;
          } else if (control.type === 'file') {
            fields[control.name] = control.files && control.files.length ? control.files[0].name
                                                                           : '';
          } else if (control.type !== 'submit' && control.type !== 'button') {
            fields[control.name] = control.value;
          }
        });
        return fields;
      }

      // Where the outcome of a form or button shows: a live region just after it, made once.
      function resultArea(anchor) {
        var next = anchor.nextElementSibling;
        if (next && next.classList.contains('result')) return next;
        var area = element('div', 'result');
        area.setAttribute('role', 'status');
        area.setAttribute('aria-live', 'polite');
        anchor.insertAdjacentElement('afterend', area);
        return area;
      }

      // While busy the control cannot be used again and the area says so; after, it is empty.
      function setBusy(control, area, busy) {
        if (control) control.disabled = busy;
        area.setAttribute('aria-busy', busy ? 'true' : 'false');
        area.className = busy ? 'result busy' : 'result';
        area.textContent = busy ? workingText : '';
      }

      function showResult(area, view) {
        area.className = 'result';
        removeChildren(area);
        area.appendChild(view);
      }

      function showError(area, answer) {
        area.className = 'result error';
        area.setAttribute('aria-busy', 'false');
        removeChildren(area);
        var message = element('p', 'error-text', errorText(answer));
        message.setAttribute('role', 'alert');
        area.appendChild(message);
      }

      function clearFieldErrors(form) {
        form.querySelectorAll('.field-error, .form-error').forEach(function (message) {
          message.parentNode.removeChild(message);
        });
        form.querySelectorAll('[aria-invalid]').forEach(function (control) {
          control.removeAttribute('aria-invalid');
          control.removeAttribute('aria-describedby');
        });
      }

      // A refusal that names a field of the form shows under that field, which takes the
      // focus; any other failure shows at the end of the form.
      function showFieldError(form, answer) {
        var name = answer !== null && typeof answer === 'object' ? answer.field : undefined;
        var control = null;
        Array.prototype.forEach.call(form.elements, function (candidate) {
          if (!control && name && candidate.name === name) control = candidate;
        });
        var field = control && control.closest('.field');
        var message = element('p', field ? 'field-error' : 'form-error', errorText(answer));
        message.setAttribute('role', 'alert');
        if (!field) {
          form.appendChild(message);
          return;
        }
        message.id = (control.id || control.name) + '-error';
        field.appendChild(message);
        control.setAttribute('aria-invalid', 'true');
        control.setAttribute('aria-describedby', message.id);
        control.focus();
      }

      function isPlainObject(value) {
        return value !== null && typeof value === 'object' && !Array.isArray(value);
      }

      // The way the server writes an AI result: its value, confidence, cost and model.
      function isAiResult(value) {
        return isPlainObject(value) && 'value' in value && 'confidence' in value &&
               'cost' in value && 'model' in value;
      }

      function money(amount) {
        return '$' + Number(amount).toFixed(4);
      }

      function valueView(value) {
        if (isAiResult(value)) return aiResultView(value);
        if (Array.isArray(value)) return listView(value);
        if (isPlainObject(value)) return mapView(value);
        return element('span', 'value', value === null || value === undefined ? nothingText
                                                                             : String(value));
      }

      function aiResultView(result) {
        var list = element('dl', 'ai-result');
        var parts = [
          ['Answer', valueView(result.value)],
          ['Confidence', element('span', '', Math.round(Number(result.confidence) * 100) + '%')],
          ['Cost', element('span', '', money(result.cost))]
        ];
        parts.forEach(function (part) {
          list.appendChild(element('dt', '', part[0]));
          var detail = element('dd');
          detail.appendChild(part[1]);
          list.appendChild(detail);
        });
        return list;
      }

      // A small table: a head row when `headings` are given, a cell per value; a row may start
      // with its own heading cell.
      function smallTable(headings, rows, rowHeadings) {
        var table = element('table', 'result-table');
        if (headings) {
          var headRow = table.createTHead().insertRow();
          headings.forEach(function (heading) {
            var cell = element('th', '', heading);
            cell.scope = 'col';
            headRow.appendChild(cell);
          });
        }
        var body = table.createTBody();
        rows.forEach(function (values, index) {
          var row = body.insertRow();
          if (rowHeadings) {
            var cell = element('th', '', rowHeadings[index]);
            cell.scope = 'row';
            row.appendChild(cell);
          }
          values.forEach(function (value) {
            row.insertCell().appendChild(valueView(value));
          });
        });
        return table;
      }

      // A list of maps is a table with a column per key; any other list, a row per item.
      function listView(items) {
        if (items.length === 0) return element('span', 'value', emptyListText);
        var areMaps = items.every(function (item) {
          return isPlainObject(item) && !isAiResult(item);
        });
        if (!areMaps) {
          return smallTable(null, items.map(function (item) {
            return [item];
          }));
        }
        var keys = [];
        items.forEach(function (item) {
          Object.keys(item).forEach(function (key) {
            if (keys.indexOf(key) < 0) keys.push(key);
          });
        });
        return smallTable(keys, items.map(function (item) {
          return keys.map(function (key) {
            return item[key];
          });
        }));
      }

      function mapView(map) {
        var keys = Object.keys(map);
        return smallTable(null, keys.map(function (key) {
          return [map[key]];
        }), keys);
      }

      // A flow's answer: its result, and what it cost when the result does not say.
      function flowView(answer) {
        var view = element('div', 'flow-result');
        view.appendChild(valueView(answer.result));
        if (!isAiResult(answer.result) && Number(answer.cost) > 0) {
          view.appendChild(element('p', 'cost', 'Cost: ' + money(answer.cost)));
        }
        return view;
      }

      // A form names a record (a saved row clears it) or a flow (its result shows and its
      // fields stay, to be changed and sent again).
      document.querySelectorAll('form[data-action]').forEach(function (form) {
        form.addEventListener('submit', function (event) {
          event.preventDefault();
          var action = form.getAttribute('data-action');
          if (!action) return;
          var submit = form.querySelector('button[type="submit"]');
          var area = resultArea(form);
          clearFieldErrors(form);
          setBusy(submit, area, true);
          call('POST', action, formFields(form)).then(function (answer) {
            setBusy(submit, area, false);
            if (!succeeded(answer)) return showFieldError(form, answer);
            if ('result' in answer) {
              showResult(area, flowView(answer));
            } else {
              form.reset();
              showResult(area, element('span', 'saved', savedText));
            }
            refreshTables(false);
          }).catch(function () {
            setBusy(submit, area, false);
            showError(area, null);
          });
        });
      });

      // A form's submit button also names its flow, but the form posts it.
      var callButtons = document.querySelectorAll('button[data-calls]:not([type="submit"])');
      callButtons.forEach(function (button) {
        button.addEventListener('click', function () {
          var area = resultArea(button);
          setBusy(button, area, true);
          call('POST', button.getAttribute('data-calls')).then(function (answer) {
            setBusy(button, area, false);
            if (!succeeded(answer)) return showError(area, answer);
            showResult(area, flowView(answer));
            refreshTables(false);
          }).catch(function () {
            setBusy(button, area, false);
            showError(area, null);
          });
        });
      });
)js";

}  // namespace

// Returns a view of kFormScript, a constant with static storage, so the view stays valid for the
// whole program. page_script appends this piece last, inside the same load handler as the core and
// table pieces. It calls their call, succeeded, errorText, element, removeChildren and
// refreshTables directly. The table piece in turn uses this piece's formFields, resultArea,
// showError, clearFieldErrors and showFieldError. When a request fails outright, for example when
// response.json rejects, the fallback text shows. A refusal on a form goes to showFieldError, and
// on a button to showError.
std::string_view form_script() { return kFormScript; }

}  // namespace pellix
