// Debian's chromium, started headless for one of the scripts here: found on
// PATH (or $CHROMIUM), in a fresh profile, with the background connections
// that a closed network refuses turned off. As root it runs without its
// sandbox, which chromium needs there; users are not root.
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import puppeteer from 'puppeteer-core';

function findChromium(script) {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  if (existsSync('/usr/bin/chromium')) return '/usr/bin/chromium';
  try {
    return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
  } catch {
    console.error(`${script}: no chromium found (Debian package chromium)`);
    process.exit(2);
  }
}

// Starts the browser for `script` (named in the messages); `options` go to
// puppeteer's launch beside the common ones, `extraArgs` after the common
// flags. Returns the browser and a close() that also removes the profile.
export async function launchChromium(script, { extraArgs = [], ...options } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'twinex-chromium-'));
  const args = [
    '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-default-apps',
    '--disable-extensions', '--no-default-browser-check', ...extraArgs,
  ];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: findChromium(script),
    headless: true,
    userDataDir: profile,
    args,
    ...options,
  });
  const close = async () => {
    await browser.close();
    rmSync(profile, { recursive: true, force: true });
  };
  return { browser, close };
}
