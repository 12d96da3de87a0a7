// Measures how long a page written by TWINEX takes to open in Debian's
// chromium: from the start of the navigation to the load event and every
// picture inside the window decoded.
//
//   node tests/browser/open-time.mjs PAGE.html [RUNS]
//
// Opens the page RUNS times (default 3), each in a new tab of one browser,
// and prints the median in milliseconds alone on one line; the figures of
// each open go to standard error.
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { execFileSync } from 'node:child_process';
import puppeteer from 'puppeteer-core';

const [pagePath, runsText] = process.argv.slice(2);
const runs = Math.max(1, Number(runsText ?? 3) || 3);
if (!pagePath) {
  console.error('usage: node open-time.mjs PAGE.html [RUNS]');
  process.exit(2);
}

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  if (existsSync('/usr/bin/chromium')) return '/usr/bin/chromium';
  try {
    return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
  } catch {
    console.error('open-time.mjs: no chromium found (Debian package chromium)');
    process.exit(2);
  }
}

const profile = mkdtempSync(join(tmpdir(), 'twinex-chromium-'));
const args = [
  '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--disable-default-apps',
  '--disable-extensions', '--no-default-browser-check',
];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({
  executablePath: findChromium(),
  headless: true,
  userDataDir: profile,
  args,
  defaultViewport: { width: 1280, height: 800 },
});

const url = pathToFileURL(resolve(pagePath)).href;
const times = [];
try {
  for (let run = 0; run < runs; run += 1) {
    const page = await browser.newPage();
    // Timed inside the page, from the start of the navigation, so that the
    // protocol's own delays are not counted.
    await page.evaluateOnNewDocument(() => {
      // The pictures inside the window are those an intersection observer
      // reports at its first look, which lays out only what is shown.
      window.addEventListener('load', () => {
        const images = [...document.querySelectorAll('img')];
        const observer = new IntersectionObserver((entries) => {
          observer.disconnect();
          const inside = entries.filter((entry) => entry.isIntersecting)
            .map((entry) => entry.target);
          Promise.all(inside.map((image) => image.decode().catch(() => {}))).then(() => {
            window.__opened = { ms: performance.now(), pictures: inside.length };
          });
        });
        if (images.length === 0) {
          window.__opened = { ms: performance.now(), pictures: 0 };
        } else {
          images.forEach((image) => observer.observe(image));
        }
      });
    });
    await page.goto(url, { waitUntil: 'load', timeout: 120000 });
    const opened = await page.waitForFunction(() => window.__opened, { timeout: 120000 })
      .then((handle) => handle.jsonValue());
    const elapsed = Math.round(opened.ms);
    times.push(elapsed);
    console.error(`open ${run + 1}: ${elapsed} ms, ${opened.pictures} pictures in the window`);
    await page.close();
  }
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}
times.sort((a, b) => a - b);
console.log(times[Math.floor(times.length / 2)]);
