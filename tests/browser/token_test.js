// The page of a server that asks for its token (`serve --host 127.0.0.1` with
// PELLIX_SERVE_TOKEN), in a real headless Chromium: the first refused call opens one dialog
// that asks for the token, with the focus in its field; a wrong token is asked for again,
// saying so; the right one loads the tables, and every call from then on carries it; a reload
// in the same tab asks nothing; a new tab asks again, and Escape there leaves the server's
// refusal in place. axe-core finds no serious or critical violation with the dialog open.
//
//   node token_test.js PELLIX_BINARY
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {after, before, describe, test} = require('node:test');

const {launchBrowser} = require('./browser');
const {startServer} = require('./serve');

const kPellix = process.argv[2];
const kProgram = path.join(__dirname, '..', '..', 'examples', 'task_board.plx');
const kAxeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const kToken = 'browser-token-5d0e7c2a91f3';
const kStepTimeoutMs = 5000;
const kWholeTestTimeoutMs = 50000;
const kDialogName = 'This server asks for its token';
const kWrongText = 'The server did not accept that token. Check it and enter it again.';

const watchdog = setTimeout(() => {
  process.stderr.write(`token test still running after ${kWholeTestTimeoutMs} ms\n`);
  process.exit(1);
}, kWholeTestTimeoutMs);
watchdog.unref();

describe('a server that asks for its token', () => {
  let server;
  let browser;

  before(async () => {
    assert.ok(kPellix, 'usage: node token_test.js PELLIX_BINARY');
    server = await startServer(kPellix, kProgram, {
      args: ['--host', '127.0.0.1'],
      environment: {PELLIX_SERVE_TOKEN: kToken},
    });
    browser = await launchBrowser();
    browser.context.setDefaultTimeout(kStepTimeoutMs);
  });

  after(async () => {
    await Promise.all([browser && browser.close(), server && server.stop()]);
  });

  // A fresh tab on the page, recording its script errors, what its Content-Security-Policy
  // refused, and the Authorization header of every API call it makes.
  async function open() {
    const page = await browser.context.newPage();
    const seen = {errors: [], calls: []};
    page.on('pageerror', (error) => seen.errors.push(error.message));
    page.on('console', (message) => {
      if (/Content Security Policy/i.test(message.text())) seen.errors.push(message.text());
    });
    page.on('request', (request) => {
      const url = new URL(request.url());
      if (!url.pathname.startsWith('/api/')) return;
      seen.calls.push(`${request.method()} ${url.pathname} ${request.headers()['authorization']}`);
    });
    await page.goto(server.url + '/');
    return {page, seen};
  }

  function tokenDialog(page) {
    return page.getByRole('dialog', {name: kDialogName});
  }

  test('the page asks once, again after a wrong token, then sends it on every call', async () => {
    const {page, seen} = await open();
    const dialog = tokenDialog(page);
    await dialog.waitFor();
    assert.equal(await page.locator('dialog.token-dialog').count(), 1);
    assert.ok(
        await dialog.getByLabel('Token').evaluate((input) => input === document.activeElement),
        'the focus is in the token field');
    assert.equal(await dialog.getByRole('alert').innerText(), '');

    await page.evaluate(kAxeSource);
    const violations = await page.evaluate(async () => {
      // eslint-disable-next-line no-undef
      const found = await axe.run(document, {resultTypes: ['violations']});
      return found.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
          .map((v) => `${v.id}: ${v.nodes.map((node) => node.target.join(' ')).join(', ')}`);
    });
    assert.deepEqual(violations, []);

    // Nothing entered: the dialog says what to do and stays.
    await dialog.getByRole('button', {name: 'Continue'}).click();
    assert.equal(await dialog.getByRole('alert').innerText(), 'Enter the token to go on.');

    await dialog.getByLabel('Token').fill('not-the-token-at-all');
    await dialog.getByRole('button', {name: 'Continue'}).click();
    await dialog.getByRole('alert').filter({hasText: kWrongText}).waitFor();
    assert.equal(await dialog.getByLabel('Token').inputValue(), '');

    await dialog.getByLabel('Token').fill(kToken);
    await dialog.getByLabel('Token').press('Enter');
    await dialog.waitFor({state: 'hidden'});
    assert.equal(await page.evaluate(() => sessionStorage.getItem('pellix.token')), kToken);

    await page.getByPlaceholder('Task').fill('Fix the lock');
    await page.getByRole('button', {name: 'Add task'}).click();
    await page.locator('#page-board tbody tr', {hasText: 'Fix the lock'}).waitFor();

    // Every call after the right token was entered carried it; the first went without.
    const firstRight = seen.calls.findIndex((call) => call.endsWith(`Bearer ${kToken}`));
    assert.ok(firstRight > 0, seen.calls.join('\n'));
    assert.ok(seen.calls[0].endsWith(' undefined'), seen.calls[0]);
    assert.ok(seen.calls.includes('POST /api/task Bearer ' + kToken), seen.calls.join('\n'));
    assert.deepEqual(seen.calls.slice(firstRight).filter((call) => !call.endsWith(kToken)), []);

    // The same tab keeps the token: a reload asks nothing and shows the row.
    seen.calls.length = 0;
    await page.reload();
    await page.locator('#page-board tbody tr', {hasText: 'Fix the lock'}).waitFor();
    assert.equal(await dialog.isVisible(), false);
    assert.ok(
        seen.calls.length > 0 && seen.calls.every((call) => call.endsWith(kToken)),
        seen.calls.join('\n'));
    assert.deepEqual(seen.errors, []);
    await page.close();
  });

  test('a new tab asks again, and Escape leaves the refusal in place', async () => {
    const {page, seen} = await open();
    const dialog = tokenDialog(page);
    await dialog.waitFor();
    await page.keyboard.press('Escape');
    await dialog.waitFor({state: 'hidden'});
    assert.equal(await page.locator('#page-board tbody tr', {hasText: 'Fix the lock'}).count(), 0);
    assert.equal(
        await page.locator('#page-board .pager-status').innerText(),
        'missing token: send the header "Authorization: Bearer <token>" with the ' +
            'server\'s PELLIX_SERVE_TOKEN');
    assert.equal(await page.evaluate(() => sessionStorage.getItem('pellix.token')), null);
    assert.ok(seen.calls.every((call) => call.endsWith(' undefined')), seen.calls.join('\n'));
    assert.deepEqual(seen.errors, []);
    await page.close();
  });
});
