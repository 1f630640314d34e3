// Every page of every example that has pages, checked by axe-core (the accessibility rules
// engine from npm) in a real headless Chromium, at desktop and at phone width, and the task
// board with a refusal shown and its row dialog open: no serious or critical violation. Also the phone width's menu button: it opens the sidebar, and choosing a
// page or pressing Escape closes it.
//
//   node accessibility_test.js PELLIX_BINARY
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {after, before, describe, test} = require('node:test');

const {launchBrowser} = require('./browser');
const {startServer} = require('./serve');

const kPellix = process.argv[2];
const kExamples = path.join(__dirname, '..', '..', 'examples');
const kAxeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const kStepTimeoutMs = 5000;
const kWholeTestTimeoutMs = 75000;
const kViewports = [
  {name: 'desktop', width: 1280, height: 900},
  {name: 'phone', width: 400, height: 800},
];

const watchdog = setTimeout(() => {
  process.stderr.write(`accessibility test still running after ${kWholeTestTimeoutMs} ms\n`);
  process.exit(1);
}, kWholeTestTimeoutMs);
watchdog.unref();

// The examples whose programs declare pages.
function examplesWithPages() {
  return fs.readdirSync(kExamples)
      .filter((name) => name.endsWith('.plx'))
      .filter((name) => /^page "/m.test(fs.readFileSync(path.join(kExamples, name), 'utf8')))
      .sort();
}

// The serious and critical violations on what the page shows now, one line each.
async function seriousViolations(page) {
  const results = await page.evaluate(async () => {
    // eslint-disable-next-line no-undef
    const found = await axe.run(document, {resultTypes: ['violations']});
    return found.violations.map((violation) => ({
      id: violation.id,
      impact: violation.impact,
      targets: violation.nodes.map((node) => node.target.join(' ')),
    }));
  });
  return results.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id} (${v.impact}): ${v.targets.join(', ')}`);
}

describe('accessibility of the served examples', () => {
  let browser;

  before(async () => {
    assert.ok(kPellix, 'usage: node accessibility_test.js PELLIX_BINARY');
    browser = await launchBrowser();
    browser.context.setDefaultTimeout(kStepTimeoutMs);
  });

  after(async () => {
    await (browser && browser.close());
  });

  for (const example of examplesWithPages()) {
    test(`${example}: every page passes axe-core at every width`, async () => {
      const server = await startServer(kPellix, path.join(kExamples, example));
      try {
        for (const viewport of kViewports) {
          const page = await browser.context.newPage();
          await page.setViewportSize({width: viewport.width, height: viewport.height});
          await page.goto(server.url + '/');
          // The page's policy allows no script of another's, but a script run through the
          // browser's own debugging channel is not the page's.
          await page.evaluate(kAxeSource);
          const links = await page.locator('nav a').evaluateAll(
              (all) => all.map((link) => link.getAttribute('data-page')));
          for (const slug of links) {
            if (viewport.name === 'phone') await page.getByRole('button', {name: 'Menu'}).click();
            await page.locator(`nav a[data-page="${slug}"]`).click();
            await page.locator(`#page-${slug}`).waitFor();
            assert.deepEqual(await seriousViolations(page), [],
                             `${example}, page ${slug}, ${viewport.name}`);
          }
          await page.close();
        }
      } finally {
        await server.stop();
      }
    });
  }

  test('the row dialog and a refusal under a field pass axe-core at every width', async () => {
    const server = await startServer(kPellix, path.join(kExamples, 'task_board.plx'));
    try {
      const stored = await fetch(`${server.url}/api/task`, {
        method: 'POST',
        headers: {'Content-Type': 'application/json'},
        body: JSON.stringify({title: 'Water the plants', estimate: 1}),
      });
      assert.equal(stored.status, 201);
      for (const viewport of kViewports) {
        const page = await browser.context.newPage();
        await page.setViewportSize({width: viewport.width, height: viewport.height});
        await page.goto(server.url + '/');
        await page.evaluate(kAxeSource);
        // A refusal shown under its field.
        await page.locator('#input-estimate').evaluate((input) => (input.type = 'text'));
        await page.getByPlaceholder('Task').fill('Sort the mail');
        await page.getByPlaceholder('Points').fill('many');
        await page.getByRole('button', {name: 'Add task'}).click();
        await page.locator('.field-error').waitFor();
        // The dialog a row opens in.
        await page.locator('#page-board tbody tr').first().click();
        await page.getByRole('dialog').waitFor();
        await page.mouse.move(0, 0);
        assert.deepEqual(await seriousViolations(page), [], viewport.name);
        await page.close();
      }
    } finally {
      await server.stop();
    }
  });

  test('the menu button shows the sidebar on a narrow screen', async () => {
    const server = await startServer(kPellix, path.join(kExamples, 'task_board.plx'));
    try {
      const page = await browser.context.newPage();
      await page.setViewportSize({width: 400, height: 800});
      await page.goto(server.url + '/');
      const menu = page.getByRole('button', {name: 'Menu'});
      const sidebar = page.locator('#sidebar');
      assert.ok(await menu.isVisible());
      assert.ok(!(await sidebar.isVisible()));
      await menu.click();
      assert.equal(await menu.getAttribute('aria-expanded'), 'true');
      await page.getByRole('link', {name: 'Summary'}).click();
      assert.ok(!(await sidebar.isVisible()));
      assert.equal(await page.locator('main h2:visible').innerText(), 'Summary');
      await menu.click();
      await page.keyboard.press('Escape');
      assert.ok(!(await sidebar.isVisible()));
      await page.setViewportSize({width: 1280, height: 900});
      assert.ok(!(await menu.isVisible()));
      assert.ok(await sidebar.isVisible());
      await page.close();
    } finally {
      await server.stop();
    }
  });
});
