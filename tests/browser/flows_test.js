// Flows called from the served page, in a real headless Chromium at desktop and at phone width:
// a form sends its fields to the flow by name, shows that it is working while a model stand-in
// on the loopback address takes its time, then the AI answer with its confidence and cost in
// place; a button's list result shows as a small table; a failing flow shows its error. With all
// three shown, axe-core finds no serious or critical accessibility violation.
//
//   node flows_test.js PELLIX_BINARY
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const {after, before, describe, test} = require('node:test');

const {launchBrowser} = require('./browser');
const {startServer} = require('./serve');

const kPellix = process.argv[2];
const kProgram = path.join(__dirname, 'programs', 'helpdesk.plx');
const kModelAnswer = fs.readFileSync(
    path.join(__dirname, '..', 'fixtures', 'providers', 'openai-ok.json'));
const kAxeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const kModelDelayMs = 700;
const kStepTimeoutMs = 5000;
const kWholeTestTimeoutMs = 60000;
const kViewports = [
  {name: 'desktop', width: 1280, height: 900},
  {name: 'phone', width: 400, height: 800},
];

const watchdog = setTimeout(() => {
  process.stderr.write(`flows test still running after ${kWholeTestTimeoutMs} ms\n`);
  process.exit(1);
}, kWholeTestTimeoutMs);
watchdog.unref();

// A model provider on 127.0.0.1 that answers every chat request with the same reply, late.
// Resolves to {url, questions, close()}; `questions` collects the request bodies.
function startModel() {
  const questions = [];
  const server = http.createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => {
      questions.push(body);
      setTimeout(() => {
        response.writeHead(200, {'Content-Type': 'application/json'});
        response.end(kModelAnswer);
      }, kModelDelayMs);
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({
        url: `http://127.0.0.1:${server.address().port}`,
        questions,
        close: () => new Promise((done) => server.close(done)),
      });
    });
  });
}

describe('flows on the served page', () => {
  let model;
  let server;
  let browser;

  before(async () => {
    assert.ok(kPellix, 'usage: node flows_test.js PELLIX_BINARY');
    model = await startModel();
    server = await startServer(kPellix, kProgram, {
      environment: {
        OPENAI_API_KEY: 'sk-test',
        OPENAI_BASE_URL: model.url + '/',
        PELLIX_AI_RETRIES: '0',
      },
    });
    browser = await launchBrowser();
    browser.context.setDefaultTimeout(kStepTimeoutMs);
  });

  after(async () => {
    await Promise.all(
        [browser && browser.close(), server && server.stop(), model && model.close()]);
  });

  for (const viewport of kViewports) {
    test(`a flow's answer shows in place after a busy state (${viewport.name})`, async () => {
      const page = await browser.context.newPage();
      await page.setViewportSize({width: viewport.width, height: viewport.height});
      const problems = [];
      page.on('pageerror', (error) => problems.push(error.message));
      page.on('console', (message) => {
        if (/Content Security Policy/i.test(message.text())) problems.push(message.text());
      });
      await page.goto(server.url + '/');

      const question = `Where is the printer? (${viewport.name})`;
      await page.getByLabel('Your question').fill(question);
      const ask = page.getByRole('button', {name: 'Ask'});
      await ask.click();
      const result = page.locator('#form-question + .result');
      assert.equal(await result.innerText(), 'Working\u2026');
      assert.ok(await ask.isDisabled(), 'the button waits for the answer');
      await result.locator('.ai-result').waitFor();
      assert.ok(!(await ask.isDisabled()));
      assert.deepEqual(await result.locator('dt').allInnerTexts(),
                       ['Answer', 'Confidence', 'Cost']);
      const details = await result.locator('dd').allInnerTexts();
      assert.equal(details[0], 'Hello! How can I assist you today? Use <b>bold</b> & more.');
      assert.match(details[1], /^\d+%$/);
      assert.match(details[2], /^\$\d+\.\d{4}$/);
      assert.ok(model.questions.some((body) => body.includes(question.replace(/"/g, '\\"'))),
                'the question reached the model');
      assert.equal(await page.getByLabel('Your question').inputValue(), question);

      await page.getByRole('button', {name: 'Tally'}).click();
      const tally = page.locator('button[data-calls="tally"] + .result table');
      await tally.waitFor();
      assert.deepEqual(await tally.locator('th').allInnerTexts(), ['name', 'count']);
      assert.deepEqual(await tally.locator('td').allInnerTexts(), ['open', '3', 'closed', '5']);

      await page.getByRole('button', {name: 'Break'}).click();
      const error = page.locator('button[data-calls="broken"] + .result.error [role="alert"]');
      await error.waitFor();
      assert.ok((await error.innerText()).length > 0);
      assert.deepEqual(problems, []);

      await page.evaluate(kAxeSource);
      const violations = await page.evaluate(async () => {
        // eslint-disable-next-line no-undef
        const found = await axe.run(document, {resultTypes: ['violations']});
        return found.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
            .map((v) => `${v.id}: ${v.nodes.map((node) => node.target.join(' ')).join(', ')}`);
      });
      assert.deepEqual(violations, []);
      await page.close();
    });
  }
});
