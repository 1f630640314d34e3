// The part of the page script that fills tables. A table of a declared record shows one page
// of rows at a time from the list route, newest first unless a heading sorts it, narrowed by
// its search box and filters; a row opens in the table's dialog, where it is saved or deleted
// through the row routes. Any other table is filled once with every property of each row.
#include <string_view>

#include "web/html.h"

namespace pellix {
namespace {

// A table with data-source becomes a record table with its own state when its parent holds a
// .pager, a dialog.row-dialog and a tbody; any other table is filled once by fillTable. A record
// table's query always sends limit, offset and sort. It adds desc=1 when the order is descending
// or no heading is chosen, so an unsorted table asks for sort=id&desc=1. pageSize is fixed at
// setup: a window 900 pixels high gives floor(540/48) = 11 rows, never fewer than 5 or more than
// 50. Search waits 250 ms after the last keystroke. Sorting, searching or filtering goes back to
// offset 0.
constexpr std::string_view kTableScript = R"js(
      var searchDelayMs = 250;
      var deleteQuestion = 'Delete this row? This cannot be undone.';
      // Refreshers of the record tables, so that a change made anywhere shows everywhere.
      var recordTables = [];

      function cellText(value) {
        if (value === undefined || value === null) return '';
        if (typeof value === 'object') return JSON.stringify(value);
        return String(value);
      }

      // The server stores times as "YYYY-MM-DD HH:MM:SS" in UTC; they show in local time.
      function localTime(value) {
        if (typeof value !== 'string') return cellText(value);
        var time = new Date(value.replace(' ', 'T') + 'Z');
        return isNaN(time.getTime()) ? value : time.toLocaleString();
      }

      // The database keeps yes/no values as 1 and 0.
      function isYes(value) {
        return value === true || value === 1 || value === '1' || value === 'true';
      }

      function yesNoText(value) {
        if (value === undefined || value === null || value === '') return '';
        return isYes(value) ? 'yes' : 'no';
      }

      function columnText(kind, value) {
        if (kind === 'time') return localTime(value);
        if (kind === 'yes-no') return yesNoText(value);
        return cellText(value);
      }

      // With head cells, one cell per column; without, one per property but the id.
      function appendRow(body, columns, record) {
        if (record === null || typeof record !== 'object') return null;
        var shown = columns.length > 0 ? columns : Object.keys(record).filter(function (name) {
          return name !== 'id';
        }).map(function (name) {
          return { key: name, kind: '' };
        });
        var row = document.createElement('tr');
        shown.forEach(function (column) {
          var cell = document.createElement('td');
          var has = Object.prototype.hasOwnProperty.call(record, column.key);
          var value = has ? record[column.key] : undefined;
          cell.textContent = columnText(column.kind, value);
          row.appendChild(cell);
        });
        body.appendChild(row);
        return row;
      }

      // A head cell names its property in data-key (else by its text, lowercased) and how
      // to show it in data-kind.
      function tableColumns(table) {
        var columns = [];
        var headRow = table.querySelector('thead tr');
        if (!headRow) return columns;
        headRow.querySelectorAll('th').forEach(function (cell) {
          var key = cell.getAttribute('data-key');
          columns.push({
            key: key !== null ? key : cell.textContent.trim().toLowerCase(),
            kind: cell.getAttribute('data-kind') || ''
          });
        });
        return columns;
      }

      // The server answers with the newest rows, oldest first; the table shows newest first.
      function fillTable(table) {
        call('GET', table.getAttribute('data-source')).then(function (answer) {
          if (!succeeded(answer) || !Array.isArray(answer.data)) return;
          var columns = tableColumns(table);
          var body = table.tBodies[0] || table.appendChild(document.createElement('tbody'));
          answer.data.slice().reverse().forEach(function (record) {
            appendRow(body, columns, record);
          });
        }).catch(function () {});
      }

      // As many rows as fit the window below the page's other items, at least five.
      function pageSize() {
        return Math.max(5, Math.min(50, Math.floor((window.innerHeight - 360) / 48)));
      }

      function setUpRecordTable(table, container) {
        var source = table.getAttribute('data-source');
        var columns = tableColumns(table);
        var body = table.tBodies[0];
        var status = container.querySelector('.pager-status');
        var previous = container.querySelector('[data-pager=previous]');
        var next = container.querySelector('[data-pager=next]');
        var dialog = container.querySelector('dialog.row-dialog');
        var size = pageSize();
        var state = { offset: 0, total: 0, sort: '', desc: false, search: '', filters: {} };

        function query() {
          var parts = ['limit=' + size, 'offset=' + state.offset];
          // Unsorted, the newest row (the highest id) comes first.
          parts.push('sort=' + encodeURIComponent(state.sort || 'id'));
          if (state.desc || !state.sort) parts.push('desc=1');
          if (state.search) parts.push('q=' + encodeURIComponent(state.search));
          Object.keys(state.filters).forEach(function (key) {
            if (state.filters[key]) {
              parts.push(encodeURIComponent(key) + '=' + encodeURIComponent(state.filters[key]));
            }
          });
          return source + '?' + parts.join('&');
        }

        function showPageOfRows(answer) {
          removeChildren(body);
          answer.data.forEach(function (record) {
            var row = appendRow(body, columns, record);
            if (row && record.id !== undefined) makeOpenable(row, record.id);
          });
          var pages = Math.max(1, Math.ceil(state.total / size));
          var page = Math.floor(state.offset / size) + 1;
          status.textContent = 'Page ' + page + ' of ' + pages + ' \u00b7 ' + state.total +
                               (state.total === 1 ? ' row' : ' rows');
          previous.disabled = state.offset === 0;
          next.disabled = state.offset + size >= state.total;
        }

        function load() {
          return call('GET', query()).then(function (answer) {
            if (!succeeded(answer) || !Array.isArray(answer.data)) {
              status.textContent = errorText(answer);
              return;
            }
            state.total = typeof answer.total === 'number' ? answer.total : answer.data.length;
            // Rows deleted elsewhere can leave this page empty: go to the last one there is.
            if (answer.data.length === 0 && state.offset > 0 && state.total > 0) {
              state.offset = (Math.ceil(state.total / size) - 1) * size;
              return load();
            }
            showPageOfRows(answer);
          }).catch(function () {
            status.textContent = fallbackError;
          });
        }

        function restart() {
          state.offset = 0;
          return load();
        }

        // Headings become buttons that sort by their column, ascending then descending.
        table.querySelectorAll('thead th[data-key]').forEach(function (cell) {
          var button = element('button', 'sort', cell.textContent);
          button.type = 'button';
          removeChildren(cell);
          cell.appendChild(button);
          cell.setAttribute('aria-sort', 'none');
          button.addEventListener('click', function () {
            var key = cell.getAttribute('data-key');
            state.desc = state.sort === key ? !state.desc : false;
            state.sort = key;
            table.querySelectorAll('thead th').forEach(function (other) {
              other.setAttribute('aria-sort', 'none');
            });
            cell.setAttribute('aria-sort', state.desc ? 'descending' : 'ascending');
            restart();
          });
        });

        var search = container.querySelector('[data-search]');
        var searchTimer = null;
        if (search) {
          search.addEventListener('input', function () {
            clearTimeout(searchTimer);
            searchTimer = setTimeout(function () {
              state.search = search.value.trim();
              restart();
            }, searchDelayMs);
          });
        }
        container.querySelectorAll('[data-filter]').forEach(function (select) {
          select.addEventListener('change', function () {
            state.filters[select.getAttribute('data-filter')] = select.value;
            restart();
          });
        });
        previous.addEventListener('click', function () {
          state.offset = Math.max(0, state.offset - size);
          load();
        });
        next.addEventListener('click', function () {
          state.offset += size;
          load();
        });

        // A row opens by a click, or by Enter or Space once it has the focus.
        function makeOpenable(row, id) {
          row.tabIndex = 0;
          row.addEventListener('click', function () {
            openRow(id);
          });
          row.addEventListener('keydown', function (event) {
            if (event.key !== 'Enter' && event.key !== ' ') return;
            event.preventDefault();
            openRow(id);
          });
        }

        var rowForm = dialog.querySelector('form');
        var times = dialog.querySelector('.row-times');
        var openId = null;
        var loadedFields = {};

        function fillRowForm(record) {
          Array.prototype.forEach.call(rowForm.elements, function (control) {
            if (!control.name) return;
            var value = record[control.name];
            if (control.type === 'checkbox') {
              control.checked = isYes(value);
            } else {
              control.value = value === undefined || value === null ? '' : String(value);
            }
          });
          if (times) {
            times.textContent = 'Created ' + localTime(record._created_at) + ' \u00b7 Updated ' +
                                localTime(record._updated_at);
          }
          loadedFields = formFields(rowForm);
        }

        // Only what was changed is sent, so that the fields left alone keep their values as
        // stored (an empty field would otherwise turn nothing into an empty text).
        function changedFields() {
          var fields = formFields(rowForm);
          var changed = {};
          Object.keys(fields).forEach(function (name) {
            if (fields[name] !== loadedFields[name]) changed[name] = fields[name];
          });
          return changed;
        }

        function openRow(id) {
          call('GET', source + '/' + id).then(function (answer) {
            if (!succeeded(answer)) return showError(resultArea(container), answer);
            openId = id;
            clearFieldErrors(rowForm);
            fillRowForm(answer.data);
            if (typeof dialog.showModal === 'function') {
              dialog.showModal();
            } else {
              dialog.setAttribute('open', '');
            }
          }).catch(function () {
            showError(resultArea(container), null);
          });
        }

        function closeRow() {
          if (typeof dialog.close === 'function') {
            dialog.close();
          } else {
            dialog.removeAttribute('open');
          }
          openId = null;
        }

        rowForm.addEventListener('submit', function (event) {
          event.preventDefault();
          if (openId === null) return;
          clearFieldErrors(rowForm);
          var changed = changedFields();
          if (Object.keys(changed).length === 0) return closeRow();
          call('PATCH', source + '/' + openId, changed).then(function (answer) {
            if (!succeeded(answer)) return showFieldError(rowForm, answer);
            closeRow();
            refreshTables(true);
          }).catch(function () {
            showFieldError(rowForm, null);
          });
        });
        dialog.querySelector('[data-row-delete]').addEventListener('click', function () {
          if (openId === null || !confirm(deleteQuestion)) return;
          call('DELETE', source + '/' + openId).then(function (answer) {
            if (!succeeded(answer)) return showFieldError(rowForm, answer);
            closeRow();
            refreshTables(true);
          }).catch(function () {
            showFieldError(rowForm, null);
          });
        });
        dialog.querySelector('[data-row-close]').addEventListener('click', closeRow);

        recordTables.push({ load: load, restart: restart });
        load();
      }

      // Every record table shows its rows again: the page it is on when `keepPage`, else the
      // first, where a new row is.
      function refreshTables(keepPage) {
        recordTables.forEach(function (table) {
          if (keepPage) {
            table.load();
          } else {
            table.restart();
          }
        });
      }

      document.querySelectorAll('table[data-source]').forEach(function (table) {
        var container = table.parentElement;
        var isRecordTable = container && container.querySelector('.pager') &&
                            container.querySelector('dialog.row-dialog') && table.tBodies[0];
        if (isRecordTable) {
          setUpRecordTable(table, container);
        } else {
          fillTable(table);
        }
      });
)js";

}  // namespace

// Returns a view of kTableScript, a constant with static storage. A load can come back with no
// rows past the first page while total is still positive. In that case load jumps to the last page
// and tries again: with total 23 and size 10, offset becomes 20 and the status reads 'Page 3 of 3
// · 23 rows'. The row dialog PATCHes only the fields that differ from those it loaded, and closes
// without a request when none changed. A saved or deleted row reloads every record table on the
// page it is already showing.
std::string_view table_script() { return kTableScript; }

}  // namespace pellix
