// Pictures of the served task board for the README, at desktop and at phone width, with a few
// tasks in it (scripts/screenshots runs this).
//
//   node screenshots.js PELLIX_BINARY OUTPUT_FOLDER
'use strict';

const path = require('node:path');

const {launchBrowser} = require('./browser');
const {startServer} = require('./serve');

const [kPellix, kOutput] = process.argv.slice(2);
const kProgram = path.join(__dirname, '..', '..', 'examples', 'task_board.plx');
const kTasks = [
  {title: 'Plan the sprint', stage: 'done', estimate: 2},
  {title: 'Write the release notes', stage: 'doing', estimate: 1.5},
  {title: 'Fix the login timeout', stage: 'doing', estimate: 3},
  {title: 'Review the API changes', stage: 'todo', estimate: 2},
  {title: 'Update the onboarding guide', stage: 'todo', estimate: 1},
];
const kViewports = [
  {name: 'task_board_desktop.png', width: 1280, height: 900},
  {name: 'task_board_phone.png', width: 400, height: 800},
];

async function main() {
  if (!kPellix || !kOutput) throw new Error('usage: node screenshots.js PELLIX_BINARY OUTPUT_FOLDER');
  const server = await startServer(kPellix, kProgram);
  const browser = await launchBrowser();
  try {
    for (const task of kTasks) {
      const answer = await fetch(`${server.url}/api/task`, {
        method: 'POST',
        headers: {'Content-Type': 'application/json'},
        body: JSON.stringify(task),
      });
      if (answer.status !== 201) throw new Error(`storing a task: ${await answer.text()}`);
    }
    for (const viewport of kViewports) {
      const page = await browser.context.newPage();
      await page.setViewportSize({width: viewport.width, height: viewport.height});
      await page.goto(server.url + '/');
      await page.locator('#page-board tbody tr').nth(kTasks.length - 1).waitFor();
      await page.screenshot({path: path.join(kOutput, viewport.name)});
      process.stdout.write(`  wrote ${path.join(kOutput, viewport.name)}\n`);
      await page.close();
    }
  } finally {
    await Promise.all([browser.close(), server.stop()]);
  }
}

main().catch((error) => {
  process.stderr.write(`${error.stack}\n`);
  process.exit(1);
});
