// The web app that `pellix serve` gives, used in a real headless Chromium as a person would:
// the table's headings are the record's declared fields, a task typed into the form (points with
// decimals too) shows first in the table once the page has reloaded, whether the page
// was opened at localhost or at 127.0.0.1, and the navigation links and "opens page" buttons
// switch the section on view.
//
//   node app_test.js PELLIX_BINARY
'use strict';

const assert = require('node:assert/strict');
const path = require('node:path');
const {after, before, describe, test} = require('node:test');

const {launchBrowser} = require('./browser');
const {startServer} = require('./serve');

const kPellix = process.argv[2];
const kProgram = path.join(__dirname, '..', '..', 'examples', 'task_board.plx');
const kStepTimeoutMs = 5000;
// Past this the test gives up as a whole, well within the time ctest allows it, so that what
// it started is ended by its own hands.
const kWholeTestTimeoutMs = 60000;

const watchdog = setTimeout(() => {
  process.stderr.write(`browser test still running after ${kWholeTestTimeoutMs} ms\n`);
  process.exit(1);  // the server and the browser are ended by their exit handlers
}, kWholeTestTimeoutMs);
watchdog.unref();

describe('the served task board', () => {
  let server;
  let browser;

  before(async () => {
    assert.ok(kPellix, 'usage: node app_test.js PELLIX_BINARY');
    server = await startServer(kPellix, kProgram);
    browser = await launchBrowser();
    browser.context.setDefaultTimeout(kStepTimeoutMs);
  });

  after(async () => {
    await Promise.all([browser && browser.close(), server && server.stop()]);
  });

  // A fresh tab at `address`, recording the alerts it shows (and dismissing them) and the
  // script errors it meets.
  async function open(address) {
    const page = await browser.context.newPage();
    const seen = {alerts: [], errors: []};
    page.on('dialog', (dialog) => {
      seen.alerts.push(dialog.message());
      dialog.dismiss().catch(() => {});
    });
    page.on('pageerror', (error) => seen.errors.push(error.message));
    await page.goto(address);
    return {page, seen};
  }

  // The text of every cell of the task table's rows, as shown.
  function tableRows(page) {
    return page.locator('#page-board table[data-source="task"] tbody tr').evaluateAll(
        (rows) => rows.map((row) => [...row.cells].map((cell) => cell.innerText)));
  }

  async function addTask(address, title, points) {
    const {page, seen} = await open(address);
    const rowsBefore = await tableRows(page);
    // The reload makes a new document, without this mark.
    await page.evaluate(() => (window.beforeReload = true));
    await page.getByPlaceholder('Task').fill(title);
    await page.getByPlaceholder('Points').fill(points);
    await page.getByRole('button', {name: 'Add task'}).click();
    await page.locator('#page-board tbody tr', {hasText: title})
        .waitFor()
        .catch((error) => {
          throw new Error(`no row "${title}" after submitting at ${address}; ` +
                          `alerts: ${JSON.stringify(seen.alerts)}\n${error.message}\n` +
                          `server output:\n${server.output()}`);
        });
    const rowsAfter = await tableRows(page);
    const state = {
      reloaded: await page.evaluate(() => window.beforeReload === undefined),
      fieldAfter: await page.getByPlaceholder('Task').inputValue(),
      rowsBefore,
      rowsAfter,
      seen,
    };
    await page.close();
    return state;
  }

  test('a task sent with the form is in the table after the reload', async () => {
    const {reloaded, fieldAfter, rowsBefore, rowsAfter, seen} =
        await addTask(server.url + '/', 'Buy milk, eggs & <b>bread</b>', '3');
    assert.deepEqual(seen, {alerts: [], errors: []});
    assert.ok(reloaded, 'the page reloads after a task is added');
    assert.equal(fieldAfter, '');
    assert.deepEqual(rowsBefore, []);
    // Markup typed in shows as the text it is; the stage is the declared default and the notes,
    // not in the form, are empty. The stored times are not shown.
    assert.deepEqual(rowsAfter, [['Buy milk, eggs & <b>bread</b>', 'todo', '3', '']]);
  });

  test('the table has a heading per declared field', async () => {
    const {page, seen} = await open(server.url + '/');
    assert.deepEqual(
        await page.locator('#page-board table[data-source="task"] thead th').allInnerTexts(),
        ['TITLE', 'STAGE', 'ESTIMATE', 'NOTES']);  // the stylesheet shows headings in capitals
    assert.deepEqual(await page.getByRole('columnheader').allTextContents(),
                     ['Title', 'Stage', 'Estimate', 'Notes']);
    assert.deepEqual(seen, {alerts: [], errors: []});
    await page.close();
  });

  test('points with decimals are accepted', async () => {
    const {rowsAfter, seen} = await addTask(server.url + '/', 'Paint the fence', '2.5');
    assert.deepEqual(seen, {alerts: [], errors: []});
    assert.deepEqual(rowsAfter[0], ['Paint the fence', 'todo', '2.5', '']);
  });

  test('the form works on the page opened at 127.0.0.1', async () => {
    const address = `http://127.0.0.1:${server.port}/`;
    const {reloaded, rowsBefore, rowsAfter, seen} = await addTask(address, 'Walk the dog', '2');
    assert.deepEqual(seen, {alerts: [], errors: []});
    assert.ok(reloaded, 'the page reloads after a task is added');
    // The newest row comes first.
    assert.deepEqual(rowsAfter, [['Walk the dog', 'todo', '2', ''], ...rowsBefore]);
  });

  test('links and "opens page" buttons switch the page on view', async () => {
    const {page, seen} = await open(server.url + '/');
    // What a person sees: the heading of the section shown, and the highlighted link.
    const onView = async () => ({
      headings: await page.locator('main h2:visible').allInnerTexts(),
      active: await page.locator('nav a.active').allInnerTexts(),
      formVisible: await page.getByRole('button', {name: 'Add task'}).isVisible(),
    });

    assert.deepEqual(await onView(), {headings: ['Tasks'], active: ['Board'], formVisible: true});
    await page.getByRole('link', {name: 'Summary'}).click();
    assert.deepEqual(await onView(),
                     {headings: ['Summary'], active: ['Summary'], formVisible: false});
    assert.equal(await page.locator('.card-title:visible').innerText(), 'Estimate');

    await page.getByRole('button', {name: 'Back'}).click();
    assert.deepEqual(await onView(), {headings: ['Tasks'], active: ['Board'], formVisible: true});
    await page.getByRole('button', {name: 'Summary'}).click();
    assert.deepEqual(await onView(),
                     {headings: ['Summary'], active: ['Summary'], formVisible: false});
    await page.getByRole('link', {name: 'Board'}).click();
    assert.deepEqual(await onView(), {headings: ['Tasks'], active: ['Board'], formVisible: true});

    assert.deepEqual(seen, {alerts: [], errors: []});
    await page.close();
  });
});
