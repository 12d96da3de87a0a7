// Measures how long a page written by TWINEX takes to open in Debian's
// chromium: from the start of the navigation to the load event and every
// picture inside the window decoded.
//
//   node tests/browser/open-time.mjs PAGE.html [RUNS]
//
// Opens the page RUNS times (default 3), each in a new tab of one browser,
// and prints the median in milliseconds alone on one line; the figures of
// each open go to standard error.
import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { launchChromium } from './chromium.mjs';

const [pagePath, runsText] = process.argv.slice(2);
const runs = Math.max(1, Number(runsText ?? 3) || 3);
if (!pagePath) {
  console.error('usage: node open-time.mjs PAGE.html [RUNS]');
  process.exit(2);
}

const { browser, close } = await launchChromium('open-time.mjs', { defaultViewport: { width: 1280, height: 800 } });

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
  await close();
}
times.sort((a, b) => a - b);
console.log(times[Math.floor(times.length / 2)]);
