'use strict';
// The dashboard page in headless Chromium: a runner reports an execution over the WebSocket and
// the page must show the execution, its suites and its tests as they change, without a reload;
// the console and the card buttons must report what the tracker answers, refusals included.
// Saves screenshots at desktop and phone sizes. Usage: node dashboard_test.cjs TRACKER SHOT_DIR

const { chromium } = require('playwright-core');
const WebSocket = require('ws');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const [binary, shotDir] = process.argv.slice(2);
const TOKEN = 'browser-T0ken';
const WRONG_TOKEN = 'not-the-' + TOKEN;
const REFUSED = 'Error: the token was refused (HTTP 401)';
const BROWSER = '/usr/bin/chromium';

function fail(message) {
  throw new Error(message);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitUntilServing(port) {
  for (let i = 0; i < 400; ++i) {
    try {
      await fetch(`http://127.0.0.1:${port}/nope`);
      return;
    } catch {
      await new Promise((r) => setTimeout(r, 25));
    }
  }
  fail('the tracker did not start');
}

// A runner on "/ws": messages are taken in order of arrival.
function openRunner(port) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/ws`);
    const queue = [];
    const waiters = [];
    let requests = 0;
    ws.on('message', (data) => {
      const message = JSON.parse(data.toString());
      if (waiters.length) waiters.shift()(message);
      else queue.push(message);
    });
    ws.on('error', reject);
    const next = () =>
      queue.length ? Promise.resolve(queue.shift()) : new Promise((r) => waiters.push(r));
    const send = (message) => ws.send(JSON.stringify(message));
    ws.on('open', () =>
      resolve({
        async auth() {
          send({ type: 'auth', token: TOKEN });
          const reply = await next();
          if (reply.type !== 'auth_response' || reply.success !== true)
            fail('authentication refused: ' + JSON.stringify(reply));
        },
        async call(action, payload) {
          const requestId = `b-${++requests}`;
          send({ type: 'request', action, requestId, payload });
          const reply = await next();
          if (reply.requestId !== requestId || reply.success !== true)
            fail(`${action} failed: ${JSON.stringify(reply)}`);
        },
        close: () => ws.close(),
      }),
    );
  });
}

// Waits until some node under `scope` that matches `selector` has exactly the text `want`.
async function waitForText(page, scope, selector, want) {
  try {
    await page.waitForFunction(
      ([scopeSel, sel, text]) =>
        [...document.querySelectorAll(`${scopeSel} ${sel}`)].some(
          (n) => n.textContent.trim() === text,
        ),
      [scope, selector, want],
      { timeout: 10000 },
    );
  } catch {
    const seen = await page.evaluate(
      ([scopeSel, sel]) =>
        [...document.querySelectorAll(`${scopeSel} ${sel}`)].map((n) => n.textContent.trim()),
      [scope, selector],
    );
    fail(`no ${selector} reads ${JSON.stringify(want)}; seen ${JSON.stringify(seen)}`);
  }
}

// Where some text of a figure cannot be read whole: wider than its box, or cut by its box,
// by an ancestor that clips, or by the window. Null when every shown figure reads whole.
function unreadableFigures(minCountFont) {
  const problems = [];
  const shown = [];
  const figures = document.querySelectorAll('.stat-value, .thermo-rate, .doughnut-center');
  for (const node of figures) {
    if (node.getClientRects().length === 0) continue;
    shown.push(node.id || node.className);
    const range = document.createRange();
    range.selectNodeContents(node);
    const text = range.getBoundingClientRect();
    const name = `${node.id || node.className} "${node.textContent}"`;
    if (node.scrollWidth > node.clientWidth)
      problems.push(`${name}: scrollWidth ${node.scrollWidth} > clientWidth ${node.clientWidth}`);
    const within = (box, what) => {
      if (text.left < box.left - 0.5 || text.right > box.right + 0.5)
        problems.push(`${name}: text ${text.left}..${text.right} outside ${what} ${box.left}..${box.right}`);
    };
    const font = parseFloat(getComputedStyle(node).fontSize);
    if (node.classList.contains('stat-value') && font < minCountFont)
      problems.push(`${name}: font ${font}px, under ${minCountFont}px`);
    within({ left: 0, right: document.documentElement.clientWidth }, 'the window');
    within(node.getBoundingClientRect(), 'its box');
    for (let up = node.parentElement; up && up !== document.body; up = up.parentElement) {
      if (getComputedStyle(up).overflowX !== 'visible' || up.classList.contains('stat-count'))
        within(up.getBoundingClientRect(), up.className);
    }
  }
  return { shown, problems };
}

// The count boxes with nine digits each, at phone, tablet and desktop widths and in TV mode:
// every figure on show must be readable whole, and a count no smaller than 10 px. The runner's
// actions already make nine digits; the other counts are written in by hand, as no test could
// make hundreds of millions of records.
const NINE_DIGITS = '123456789';
async function checkFigures(page, shotDir) {
  await waitForText(page, '#stats-panel', '#stat-actions', NINE_DIGITS);
  await page.evaluate(() => {
    for (const node of document.querySelectorAll('.stat-value'))
      if (!node.id.endsWith('stat-actions')) node.textContent = '987654321';
  });
  const frames = () =>
    page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const layouts = [
    { width: 375, tv: false, counts: 4 },
    { width: 768, tv: false, counts: 4 },
    { width: 1024, tv: false, counts: 5 },
    { width: 1440, tv: false, counts: 5 },
    { width: 1920, tv: false, counts: 5 },
    { width: 1440, tv: true, counts: 5 },
    { width: 1920, tv: true, counts: 5 },
  ];
  const failures = [];
  for (const { width, tv, counts } of layouts) {
    await page.setViewportSize({ width, height: 900 });
    if (tv) await page.click('#tv-btn');
    await frames();
    const name = `dashboard-figures-${width}${tv ? '-tv' : ''}`;
    await page.screenshot({ path: path.join(shotDir, name + '.png'), fullPage: true });
    const { shown, problems } = await page.evaluate(unreadableFigures, 10);
    const boxes = shown.filter((id) => /^(m-)?stat-/.test(id)).length;
    if (boxes !== counts) failures.push(`${name}: ${boxes} count boxes shown, not ${counts}`);
    for (const p of problems) failures.push(`${name}: ${p}`);
    if (tv) await page.click('#tv-btn');
  }
  const texts = await page.evaluate(() =>
    [...document.querySelectorAll('.stat-value')].map((n) => n.textContent),
  );
  if (texts.some((t) => t.length !== 9)) failures.push('figures changed: ' + texts.join(', '));
  if (failures.length) fail('figures not readable whole:\n' + failures.join('\n'));
}

// Every dialog the page opens, in order; confirmations are accepted.
function recordDialogs(page) {
  const seen = [];
  page.on('dialog', (dialog) => {
    seen.push(`${dialog.type()}: ${dialog.message()}`);
    dialog.accept();
  });
  return seen;
}

async function waitFor(what, test) {
  for (let i = 0; i < 400; ++i) {
    if (await test()) return;
    await new Promise((r) => setTimeout(r, 25));
  }
  fail('timed out waiting for ' + what);
}

async function trackerExecutions(port) {
  const reply = await fetch(`http://127.0.0.1:${port}/status`);
  return (await reply.json()).executions.map((e) => `${e.uid}:${e.status}`);
}

async function useToken(page, token) {
  if (await page.locator('#console-panel').isHidden()) await page.click('#console-btn');
  await page.fill('#admin-token', token);
}

// Clicks the card's button and waits for its confirmation and, unless `alert` is null, for
// that alert; the dialogs seen are then cleared.
async function pressCardButton(page, dialogs, label, confirmation, alert) {
  const card = page.locator('article.exec-card').first();
  await card.hover();
  await card.locator('.card-action', { hasText: label }).click();
  const want = [`confirm: ${confirmation}`].concat(alert === null ? [] : [`alert: ${alert}`]);
  await waitFor(`the dialogs ${JSON.stringify(want)}, seen ${JSON.stringify(dialogs)}`, () =>
    dialogs.length >= want.length,
  );
  if (JSON.stringify(dialogs) !== JSON.stringify(want))
    fail(`${label}: dialogs ${JSON.stringify(dialogs)}, not ${JSON.stringify(want)}`);
  dialogs.length = 0;
}

// A reply of the tracker that the page must report as a failure, for the cases the real
// tracker cannot be made to give on demand.
async function withReply(page, reply, action) {
  const handler = (route) => route.fulfill(reply);
  await page.route('**/query', handler);
  try {
    await action();
  } finally {
    await page.unroute('**/query', handler);
  }
}

// RUN shows the reply, or "Error: " and why the tracker did not run the text.
async function checkConsole(page, port, shotDir) {
  const run = async (query, want) => {
    await page.fill('#query-input', query);
    await page.evaluate(() => {
      document.getElementById('query-result').textContent = '';
    });
    await page.click('#run-btn');
    await waitForText(page, 'body', '#query-result', want.trim());
  };
  await useToken(page, WRONG_TOKEN);
  await run('SELECT * FROM execution', REFUSED);
  await page.screenshot({ path: path.join(shotDir, 'dashboard-console-refused.png') });
  await page.click('#export-btn');
  await waitForText(page, 'body', '#query-result', 'Export error: the token was refused (HTTP 401)');

  await useToken(page, TOKEN);
  const bad = 'SELEC * FROM execution';
  const direct = await fetch(`http://127.0.0.1:${port}/query`, {
    method: 'POST',
    headers: { Authorization: 'Bearer ' + TOKEN, 'Content-Type': 'text/plain' },
    body: bad,
  });
  const { error } = await direct.json();
  if (typeof error !== 'string' || !error) fail('a text that does not parse gave no error');
  await run(bad, 'Error: ' + error);
  await withReply(page, { status: 500, contentType: 'text/plain', body: 'store offline' }, () =>
    run('SELECT * FROM execution', 'Error: HTTP 500: store offline'),
  );
  await run("SELECT uid FROM execution WHERE uid = 'none'", '[]');
}

// Texts as long as the runner's bounds allow, none with a place to break.
const LONG = {
  project_id: 'P'.repeat(1024),
  host: 'h'.repeat(1024),
  name: 'N'.repeat(16384),
  suites: 's'.repeat(262144),
  comment: 'c'.repeat(262144),
  suite: 'S'.repeat(16384),
  test: 't.' + 'T'.repeat(16382),
  package: 'K'.repeat(16384),
};

// The layout of the one card on the page and whether each of its long texts is whole in its
// node's title (null where the node is not shown at this width).
function longCardLayout(want) {
  const card = document.querySelector('article.exec-card');
  const canvas = card.querySelector('.doughnut-box canvas');
  const cardBox = card.getBoundingClientRect();
  const ring = canvas.getBoundingClientRect();
  const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  let painted = 0;
  for (let i = 3; i < pixels.length; i += 4) if (pixels[i] !== 0) painted++;
  const titles = {};
  const title = (key, node) => {
    titles[key] = !node || node.getClientRects().length === 0 ? null : node.title === want[key];
  };
  // The card's lines: started, suites, comment.
  const lines = card.querySelectorAll('.exec-line');
  title('project_id', card.querySelector('.project-link'));
  title('name', card.querySelector('.exec-name'));
  title('host', card.querySelector('.exec-host'));
  title('suites', lines[1]);
  title('comment', lines[2]);
  title('suite', card.querySelector('.suite-name'));
  title('test', card.querySelector('.test-name'));
  title('package', card.querySelector('.test-pkg'));
  return {
    pageWidth: document.documentElement.scrollWidth,
    windowWidth: document.documentElement.clientWidth,
    cardHeight: cardBox.height,
    ringFromTop: ring.top - cardBox.top,
    ringInside: ring.left >= cardBox.left && ring.right <= cardBox.right && ring.width > 0,
    painted,
    titles,
  };
}

// A card of texts at their bounds: at phone and desktop widths the page keeps to the window,
// the card's doughnut is drawn near its top, the card keeps a sane height, and each long text
// is cut or wraps with the whole of it in its title.
async function checkLongValues(page, runner, shotDir) {
  await runner.call('execution.start', {
    uid: 'b-long', uuid: 'b-long-uuid', project_id: LONG.project_id, host: LONG.host,
    name: LONG.name, suites: LONG.suites, comment: LONG.comment,
  });
  await runner.call('suite.start', { uid: 'b-long-s', exec_uid: 'b-long', name: LONG.suite });
  await runner.call('test.start', {
    uid: 'b-long-t', suite_uid: 'b-long-s', name: LONG.test, package: LONG.package,
  });
  await waitForText(page, 'article.exec-card', '.test-status', '○ RUN');
  const failures = [];
  for (const width of [375, 1440]) {
    await page.setViewportSize({ width, height: 900 });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    // The window alone: a page broken by such texts can be too large to capture whole.
    await page.screenshot({ path: path.join(shotDir, `dashboard-long-values-${width}.png`) });
    const got = await page.evaluate(longCardLayout, LONG);
    const name = `${width} px`;
    if (got.pageWidth > got.windowWidth) failures.push(`${name}: the page is ${got.pageWidth} px wide`);
    if (got.cardHeight > 600) failures.push(`${name}: the card is ${got.cardHeight} px tall`);
    if (!got.ringInside || got.ringFromTop > 150 || got.painted === 0)
      failures.push(`${name}: the doughnut is not drawn at the card's top: ${JSON.stringify(got)}`);
    for (const [key, whole] of Object.entries(got.titles)) {
      if (whole === false) failures.push(`${name}: the title of ${key} is not its whole text`);
    }
    const shown = Object.entries(got.titles).filter(([, whole]) => whole !== null).length;
    if (shown < (width > 768 ? 8 : 5)) failures.push(`${name}: only ${shown} long texts shown`);
  }
  if (failures.length) fail('long values break the page:\n' + failures.join('\n'));
}

const FAILED_QUERY = { status: 200, contentType: 'application/json', body: '{"error":"disk full"}' };

async function main() {
  if (!binary || !shotDir) fail('usage: node dashboard_test.cjs TRACKER SHOT_DIR');
  fs.mkdirSync(shotDir, { recursive: true });
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'qvr-browser-'));
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'qvr-browser-profile-'));
  const port = await freePort();
  const tracker = spawn(binary, [`token=${TOKEN}`, `port=${port}`], {
    cwd: work,
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  let context;
  try {
    await waitUntilServing(port);
    context = await chromium.launchPersistentContext(profile, {
      executablePath: BROWSER,
      headless: true,
      viewport: { width: 1280, height: 800 },
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
    });
    const page = context.pages()[0] || (await context.newPage());
    const errors = [];
    page.on('pageerror', (err) => errors.push(String(err)));
    const dialogs = recordDialogs(page);

    await page.goto(`http://127.0.0.1:${port}/`);
    await waitForText(page, 'body', '#ws-status', '● LIVE');
    // Survives only if the page is never loaded again.
    await page.evaluate(() => {
      window.qvrSameDocument = true;
    });

    const runner = await openRunner(port);
    await runner.auth();
    await runner.call('execution.start', {
      uid: 'b-exec',
      uuid: 'b-uuid',
      host: 'ci-browser',
      name: 'Browser nightly',
      project_id: 'qvr',
      suites: 'Login suite,Cart suite',
      comment: 'seen in chromium',
    });
    await runner.call('suite.start', { uid: 'b-s1', exec_uid: 'b-exec', name: 'Login suite' });
    await runner.call('test.start', {
      uid: 'b-t1', suite_uid: 'b-s1', name: 'auth.SignIn', package: 'WebApp',
    });
    await runner.call('test.end', { uid: 'b-t1', status: 'passed', actions: 4 });
    await runner.call('test.start', {
      uid: 'b-t2', suite_uid: 'b-s1', name: 'auth.BadPassword', package: 'WebApp',
    });
    // Nine digits of actions in all, the most a count box is checked with below.
    await runner.call('test.end', { uid: 'b-t2', status: 'failed', actions: 123456785 });
    await runner.call('suite.end', { uid: 'b-s1' });
    await runner.call('suite.start', { uid: 'b-s2', exec_uid: 'b-exec', name: 'Cart suite' });
    await runner.call('test.start', {
      uid: 'b-t3', suite_uid: 'b-s2', name: 'cart.AddItem', package: 'Shop',
    });

    // While it runs, the card is open on its running suite.
    const card = 'article.exec-card';
    await waitForText(page, card, '.exec-name', 'Browser nightly');
    await waitForText(page, card, '.exec-host', '@ci-browser');
    await waitForText(page, card, '.status-badge', 'running');
    await waitForText(page, card, '.suite-name', 'Login suite');
    await waitForText(page, card, '.suite-name', '● RUNNING: Cart suite');
    await waitForText(page, card, '.test-name', 'AddItem');
    await waitForText(page, card, '.test-pkg', 'shop');
    await waitForText(page, card, '.test-status', '○ RUN');
    await waitForText(page, card, '.doughnut-center', '50%');
    await page.screenshot({ path: path.join(shotDir, 'dashboard-running-desktop.png'), fullPage: true });

    await checkConsole(page, port, shotDir);
    // A refused stop says so, and the execution runs on.
    await useToken(page, WRONG_TOKEN);
    await pressCardButton(page, dialogs, 'Stop tracking', 'Stop tracking this execution?', REFUSED);
    await page.waitForTimeout(300);
    await waitForText(page, card, '.status-badge', 'running');
    if ((await trackerExecutions(port)).join() !== 'b-exec:running')
      fail('a refused stop changed the execution: ' + (await trackerExecutions(port)).join());
    await withReply(page, FAILED_QUERY, () =>
      pressCardButton(page, dialogs, 'Stop tracking', 'Stop tracking this execution?', 'Error: disk full'),
    );

    await runner.call('execution.end', { uid: 'b-exec' });
    await waitForText(page, card, '.status-badge', 'complete');
    // The test left running is canceled; a finished card opens the suite that is clicked.
    await waitForText(page, card, '.doughnut-center', '33%');
    await page.locator('.suite-name', { hasText: 'Login suite' }).click();
    await waitForText(page, card, '.test-name', 'SignIn');
    await waitForText(page, card, '.test-name', 'BadPassword');
    await waitForText(page, card, '.test-status', '● PASS');
    await waitForText(page, card, '.test-status', '✖ FAIL');
    await page.screenshot({ path: path.join(shotDir, 'dashboard-finished-desktop.png'), fullPage: true });

    // A delete that was refused, or that failed, keeps the card and says why.
    const confirmDelete = 'Delete this execution and all related data?';
    await useToken(page, WRONG_TOKEN);
    await pressCardButton(page, dialogs, 'Delete', confirmDelete, REFUSED);
    await useToken(page, TOKEN);
    await withReply(page, FAILED_QUERY, () =>
      pressCardButton(page, dialogs, 'Delete', confirmDelete, 'Error: disk full'),
    );
    await withReply(page, { status: 413, contentType: 'text/plain', body: '' }, () =>
      pressCardButton(page, dialogs, 'Delete', confirmDelete, 'Error: HTTP 413'),
    );
    await page.waitForTimeout(300);
    await waitForText(page, card, '.exec-name', 'Browser nightly');
    if ((await trackerExecutions(port)).join() !== 'b-exec:complete')
      fail('a refused delete changed the executions: ' + (await trackerExecutions(port)).join());

    await page.setViewportSize({ width: 390, height: 844 });
    await waitForText(page, card, '.exec-name', 'Browser nightly');
    await page.screenshot({ path: path.join(shotDir, 'dashboard-finished-phone.png'), fullPage: true });

    await checkFigures(page, shotDir);

    // Only a delete the tracker did removes the card.
    await page.setViewportSize({ width: 1280, height: 800 });
    await useToken(page, TOKEN);
    await pressCardButton(page, dialogs, 'Delete', confirmDelete, null);
    await waitFor('the card to go', async () => (await page.locator(card).count()) === 0);
    if ((await trackerExecutions(port)).length !== 0)
      fail('the delete left ' + (await trackerExecutions(port)).join());
    await page.waitForTimeout(300);
    if (dialogs.length) fail('a delete that worked said ' + JSON.stringify(dialogs));

    await checkLongValues(page, runner, shotDir);

    if (!(await page.evaluate(() => window.qvrSameDocument === true)))
      fail('the page was reloaded');
    if (errors.length) fail('script errors on the page: ' + errors.join('; '));
    runner.close();
    console.log('dashboard shows the execution, its suites and tests; screenshots in ' + shotDir);
  } finally {
    if (context) await context.close();
    tracker.kill('SIGKILL');
    fs.rmSync(work, { recursive: true, force: true });
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

setTimeout(() => {
  console.error('the browser test did not finish in time');
  process.exit(1);
}, 120000).unref();

main().then(
  () => process.exit(0),
  (err) => {
    console.error(err && err.stack ? err.stack : String(err));
    process.exit(1);
  },
);
