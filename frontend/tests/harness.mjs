// What the page tests share: the built page served from loopback, Debian's Chromium driven headless,
// and a stand-in for the native bridge that records every call and lets a test fire the events.
import { createReadStream, mkdirSync } from 'node:fs';
import { stat } from 'node:fs/promises';
import { createServer } from 'node:http';
import { dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

export const frontendDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const distDir = join(frontendDir, 'dist');
export const screenshotDir = join(frontendDir, 'test-output', 'screenshots');

// The window's size; the page is laid out for it.
export const VIEWPORT = { width: 768, height: 384 };

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
};

// Serves `root` on 127.0.0.1 at a free port, the root address giving index.html, like the window
// host's private origin. Resolves to { url, close }.
export async function serveDirectory(root) {
  const server = createServer(async (request, response) => {
    let path;
    try {
      path = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    } catch {
      path = null;
    }
    const file = path === null ? null : normalize(join(root, path === '/' ? 'index.html' : path));
    const found = file !== null && file.startsWith(root + sep) && (await stat(file).catch(() => null))?.isFile();
    if (request.method !== 'GET' || !found) {
      response.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
      return;
    }
    response.writeHead(200, { 'content-type': CONTENT_TYPES[extname(file)] ?? 'application/octet-stream' });
    createReadStream(file).pipe(response);
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    close: () => new Promise((done) => { server.closeAllConnections(); server.close(done); }),
  };
}

// Debian's Chromium; nothing is downloaded. Playwright gives every launch a new, empty profile.
// Without the background-networking flags Chromium keeps reaching out, and this machine refuses it.
export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    chromiumSandbox: false,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
}

// Starts the server and the browser for one test file; open(options) gives a fresh page.
export function useBrowser() {
  const shared = {};
  before(async () => {
    if (!(await stat(join(distDir, 'index.html')).catch(() => null))) {
      throw new Error(`${distDir} has no index.html: run "npm run build" first`);
    }
    shared.server = await serveDirectory(distDir);
    shared.browser = await launchBrowser();
  });
  after(async () => {
    await shared.browser?.close();
    await shared.server?.close();
  });
  return { open: (options) => openPage(shared.browser, shared.server.url, options) };
}

// Runs in the page before any page script, in place of the host's bridge. Calls are recorded in
// window.__bridgeTest.calls; fire(name, ...args) delivers an event to the page's subscribers.
function bridgeStandIn() {
  const listeners = new Map();
  const subscriptions = [];
  const calls = [];
  const violations = [];
  const record = (name) => (...args) => {
    calls.push({ name, args });
    return Promise.resolve();
  };
  window.bridge = {
    gui: {
      Handler: {
        Install: record('Install'),
        Process: record('Process'),
        ContinueInstallation: record('ContinueInstallation'),
        Exit: record('Exit'),
      },
    },
    on(name, callback) {
      subscriptions.push({ name, screenBuilt: document.querySelector('#app main') !== null });
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(callback);
    },
  };
  document.addEventListener('securitypolicyviolation', (event) => {
    violations.push({ directive: event.effectiveDirective, sample: event.sample });
  });
  window.__bridgeTest = {
    calls,
    violations,
    subscriptions,
    fire(name, ...args) {
      for (const callback of listeners.get(name) ?? []) callback(...args);
    },
  };
}

// A new page on its own context with the bridge stand-in, loaded from `url`. With `clockTime` the
// page's timers and date are fake, start at that time and stand still until the test moves them.
export async function openPage(browser, url, { clockTime } = {}) {
  const context = await browser.newContext({ viewport: VIEWPORT });
  const page = await context.newPage();
  const consoleLines = [];
  const pageErrors = [];
  page.on('console', (message) => consoleLines.push({ type: message.type(), text: message.text() }));
  page.on('pageerror', (error) => pageErrors.push(error));
  await page.addInitScript(bridgeStandIn);
  if (clockTime !== undefined) {
    // The fake clock runs until paused; it may only be paused ahead of where it stands.
    await page.clock.install({ time: new Date(clockTime.getTime() - 60_000) });
    await page.clock.pauseAt(clockTime);
  }
  await page.goto(url);
  await page.waitForSelector('#app main');
  return { page, consoleLines, pageErrors, close: () => context.close() };
}

export const calls = (page) => page.evaluate(() => window.__bridgeTest.calls);
export const violations = (page) => page.evaluate(() => window.__bridgeTest.violations);
export const fire = (page, name, ...args) =>
  page.evaluate(([n, a]) => window.__bridgeTest.fire(n, ...a), [name, args]);

// The parts of the screen that the page switches on and off, by the selector that finds them.
export const PARTS = [
  '#logo', '#welcome-message', '#form', '#progress-bar', '#progress-message',
  '#alert', '#exit-button', '#finish-button', '#confirm', 'footer',
];

// The parts whose element and ancestors are all displayed (computed display is not "none").
export function shownParts(page) {
  return page.evaluate((parts) => parts.filter((selector) => {
    for (let node = document.querySelector(selector); node; node = node.parentElement) {
      if (getComputedStyle(node).display === 'none') return false;
    }
    return true;
  }), PARTS);
}

export async function fillForm(page, key, feature) {
  await page.fill('#i_key', key);
  await page.selectOption('#feature', feature);
}

// Fills the form and presses INSTALL: the Validating screen.
export async function submitForm(page, key = 'test-key-0001', feature = 'NETWORK_SCANNER') {
  await fillForm(page, key, feature);
  await page.click('#send-button');
}

// Saves the screen as test-output/screenshots/<name>.png once the labels and the bar have eased
// into place.
export async function screenshot(page, name) {
  mkdirSync(screenshotDir, { recursive: true });
  await page.waitForTimeout(500);
  await page.screenshot({ path: join(screenshotDir, `${name}.png`) });
}
