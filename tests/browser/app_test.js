// The web app that `pellix serve` gives, used in a real headless Chromium as a person would, at
// desktop and at phone width: the table's headings are the columns the page names; a task
// typed into the form (points with decimals too) shows first in the table without a reload;
// the server's refusal shows next to the field it names; rows are paged, searched, sorted and
// filtered, and a row opens to be edited or deleted; the navigation links and "opens page"
// buttons switch the section on view. The page runs under its Content-Security-Policy, and
// nothing it does is refused by it.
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
const kWholeTestTimeoutMs = 75000;
const kViewports = [
  {name: 'desktop', width: 1280, height: 900},
  {name: 'phone', width: 400, height: 800},
];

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

  // A fresh tab at `address` in `viewport`, recording the dialogs it shows (a question to
  // delete is accepted, anything else dismissed), its script errors, whatever its
  // Content-Security-Policy refused, and every request it makes beyond the server it came
  // from (none: the page works the same with no network).
  async function open(address, viewport = kViewports[0]) {
    const page = await browser.context.newPage();
    await page.setViewportSize({width: viewport.width, height: viewport.height});
    const seen = {alerts: [], errors: [], refused: [], elsewhere: []};
    const origin = new URL(address).origin;
    page.on('request', (request) => {
      const url = request.url();
      if (new URL(url).origin !== origin && !url.startsWith('data:')) seen.elsewhere.push(url);
    });
    page.on('dialog', (dialog) => {
      if (dialog.type() === 'confirm') return dialog.accept().catch(() => {});
      seen.alerts.push(dialog.message());
      dialog.dismiss().catch(() => {});
    });
    page.on('pageerror', (error) => seen.errors.push(error.message));
    page.on('console', (message) => {
      if (/Content Security Policy/i.test(message.text())) seen.refused.push(message.text());
    });
    const response = await page.goto(address);
    return {page, seen, response};
  }

  const kNothingAmiss = {alerts: [], errors: [], refused: [], elsewhere: []};
  const board = '#page-board';

  // The text of every cell of the task table's rows, as shown.
  function tableRows(page) {
    return page.locator(`${board} table[data-source="task"] tbody tr`).evaluateAll(
        (rows) => rows.map((row) => [...row.cells].map((cell) => cell.innerText)));
  }

  async function pagerStatus(page) {
    return page.locator(`${board} .pager-status`).innerText();
  }

  // Sends the form as a person would and waits for the row to show.
  async function addTask(page, title, points) {
    await page.getByPlaceholder('Task').fill(title);
    await page.getByPlaceholder('Points').fill(points);
    await page.getByRole('button', {name: 'Add task'}).click();
    await page.locator(`${board} tbody tr`, {hasText: title}).first().waitFor().catch((error) => {
      throw new Error(`no row "${title}" after submitting; ${error.message}\n` +
                      `server output:\n${server.output()}`);
    });
  }

  // Rows stored straight through the API, to have enough of them to page through.
  async function storeTasks(tasks) {
    for (const task of tasks) {
      const answer = await fetch(`${server.url}/api/task`, {
        method: 'POST',
        headers: {'Content-Type': 'application/json'},
        body: JSON.stringify(task),
      });
      assert.equal(answer.status, 201, await answer.text());
    }
  }

  test('the page is served with a policy that keeps other sites and scripts out', async () => {
    const {page, seen, response} = await open(server.url + '/');
    const policy = response.headers()['content-security-policy'];
    assert.match(policy, /default-src 'none'/);
    assert.match(policy, /script-src 'sha256-[A-Za-z0-9+/]+=*'/);
    assert.match(policy, /frame-ancestors 'none'/);
    // A script that found its way into the page would not run.
    await page.evaluate(() => {
      const injected = document.createElement('script');
      injected.textContent = 'window.injectedRan = true;';
      document.body.appendChild(injected);
    });
    assert.equal(await page.evaluate(() => window.injectedRan), undefined);
    assert.equal(seen.refused.length, 1, 'only the injected script is refused');
    await page.close();
  });

  test('the table has a heading per named column', async () => {
    const {page, seen} = await open(server.url + '/');
    assert.deepEqual(
        await page.locator(`${board} table[data-source="task"] thead th`).allInnerTexts(),
        ['TITLE', 'STAGE', 'ESTIMATE']);  // the stylesheet shows headings in capitals
    assert.deepEqual(await page.getByRole('columnheader').allTextContents(),
                     ['Title', 'Stage', 'Estimate']);
    assert.deepEqual(seen, kNothingAmiss);
    await page.close();
  });

  for (const viewport of kViewports) {
    test(`a task sent with the form shows first, without a reload (${viewport.name})`, async () => {
      const {page, seen} = await open(server.url + '/', viewport);
      await page.evaluate(() => (window.notReloaded = true));
      const title = `Buy milk, eggs & <b>bread</b> (${viewport.name})`;
      await addTask(page, title, '2.5');
      const rows = await tableRows(page);
      // Markup typed in shows as the text it is; the stage is the declared default.
      assert.deepEqual(rows[0], [title, 'todo', '2.5']);
      assert.ok(await page.evaluate(() => window.notReloaded), 'the page was not reloaded');
      assert.equal(await page.getByPlaceholder('Task').inputValue(), '');
      assert.equal(await page.locator(`${board} form + .result`).innerText(), 'Saved.');
      assert.deepEqual(seen, kNothingAmiss);
      await page.close();
    });
  }

  test('the form works on the page opened at 127.0.0.1', async () => {
    const {page, seen} = await open(`http://127.0.0.1:${server.port}/`);
    await addTask(page, 'Walk the dog', '2');
    assert.deepEqual((await tableRows(page))[0], ['Walk the dog', 'todo', '2']);
    assert.deepEqual(seen, kNothingAmiss);
    await page.close();
  });

  test('the server\'s refusal shows next to the field it names', async () => {
    const {page, seen} = await open(server.url + '/');
    // As if the browser let any text into the number field.
    await page.locator('#input-estimate').evaluate((input) => (input.type = 'text'));
    await page.getByPlaceholder('Task').fill('Count the stars');
    await page.getByPlaceholder('Points').fill('lots');
    await page.getByRole('button', {name: 'Add task'}).click();
    const message = page.locator(`${board} .field:has(#input-estimate) .field-error`);
    assert.equal(await message.innerText(), 'field "estimate" must be a number');
    assert.equal(await page.locator('#input-estimate').getAttribute('aria-invalid'), 'true');
    assert.ok(await page.locator('#input-estimate').evaluate(
        (input) => input === document.activeElement));
    // What was typed stays, to be mended.
    assert.equal(await page.getByPlaceholder('Task').inputValue(), 'Count the stars');
    assert.deepEqual(seen, kNothingAmiss);
    await page.close();
  });

  for (const viewport of kViewports) {
    test(`rows are paged, searched, sorted and filtered (${viewport.name})`, async () => {
      const word = `Chore${viewport.name}`;
      const stages = ['todo', 'doing', 'done'];
      const tasks = Array.from({length: 13}, (_, i) => ({
        title: `${word} ${String(i + 1).padStart(2, '0')}`,
        stage: stages[i % 3],
        estimate: i + 1,
      }));
      await storeTasks(tasks);
      const {page, seen} = await open(server.url + '/', viewport);
      await page.locator(`${board} .table-tools`).getByLabel('Search').fill(word);
      await page.waitForFunction(
          (text) => document.querySelector('#page-board .pager-status').textContent.endsWith(text),
          '13 rows');
      const firstStatus = await pagerStatus(page);
      const pages = Number(/^Page 1 of (\d+)/.exec(firstStatus)[1]);
      assert.ok(pages >= 2, `the rows fill more than one page: ${firstStatus}`);
      // Newest first, page after page, each row once.
      const seenTitles = [];
      for (let number = 1; number <= pages; ++number) {
        if (number > 1) {
          await page.getByRole('button', {name: 'Next'}).click();
          await page.waitForFunction(
              (text) => document.querySelector('#page-board .pager-status').textContent
                            .startsWith(text),
              `Page ${number} of`);
        }
        seenTitles.push(...(await tableRows(page)).map((row) => row[0]));
      }
      assert.deepEqual(seenTitles, tasks.map((task) => task.title).reverse());
      assert.ok(await page.getByRole('button', {name: 'Next'}).isDisabled());

      // A heading sorts by its column, then the other way round.
      const titleHeading = page.getByRole('columnheader', {name: 'Title'});
      await titleHeading.getByRole('button').click();
      await page.waitForFunction(() => document.querySelector(
          '#page-board th[aria-sort="ascending"]'));
      await page.locator(`${board} tbody tr`).first().filter({hasText: `${word} 01`}).waitFor();
      await titleHeading.getByRole('button').press('Enter');
      await page.locator(`${board} tbody tr`).first().filter({hasText: `${word} 13`}).waitFor();
      assert.equal(await titleHeading.getAttribute('aria-sort'), 'descending');

      // A filter per choice field.
      await page.locator(`${board} .table-tools`).getByLabel('Stage').selectOption('done');
      await page.waitForFunction(
          (text) => document.querySelector('#page-board .pager-status').textContent.endsWith(text),
          '4 rows');
      assert.deepEqual((await tableRows(page)).map((row) => row[1]), ['done', 'done', 'done', 'done']);
      assert.deepEqual(seen, kNothingAmiss);
      await page.close();
    });

    test(`a row opens to be edited and deleted (${viewport.name})`, async () => {
      const title = `Mend the fence (${viewport.name})`;
      await storeTasks([{title, estimate: 3}]);
      const {page, seen} = await open(server.url + '/', viewport);
      await page.locator(`${board} .table-tools`).getByLabel('Search').fill(title);
      const row = page.locator(`${board} tbody tr`, {hasText: title});
      await row.waitFor();
      await row.click();
      const dialog = page.getByRole('dialog', {name: 'Task'});
      await dialog.waitFor();
      assert.equal(await dialog.getByLabel('Title').inputValue(), title);
      assert.equal(await dialog.getByLabel('Stage').inputValue(), 'todo');
      await dialog.getByLabel('Stage').selectOption('doing');
      await dialog.getByLabel('Estimate').fill('4.5');
      await dialog.getByRole('button', {name: 'Save'}).click();
      await dialog.waitFor({state: 'hidden'});
      await page.locator(`${board} tbody tr`, {hasText: '4.5'}).waitFor();
      assert.deepEqual((await tableRows(page))[0], [title, 'doing', '4.5']);

      // The keyboard opens it too; deleting asks first.
      await row.focus();
      await page.keyboard.press('Enter');
      await dialog.waitFor();
      assert.match(await dialog.locator('.row-times').innerText(), /^Created .+ · Updated .+$/);
      await dialog.getByRole('button', {name: 'Delete'}).click();
      await dialog.waitFor({state: 'hidden'});
      await page.waitForFunction(
          () => document.querySelector('#page-board .pager-status').textContent.endsWith(' 0 rows'));
      assert.deepEqual(await tableRows(page), []);
      assert.deepEqual(seen, kNothingAmiss);
      await page.close();
    });
  }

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

    assert.deepEqual(seen, kNothingAmiss);
    await page.close();
  });
});
