// Headless Chromium for the browser tests, driven by playwright-core from the
// chart page's npm packages. Chromium is the first of $BARWISE_CHROMIUM,
// chromium, chromium-browser on PATH.
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

function findChromium() {
  if (process.env.BARWISE_CHROMIUM) return process.env.BARWISE_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    for (const dir of (process.env.PATH || '').split(path.delimiter)) {
      const candidate = path.join(dir, name);
      if (dir && fs.existsSync(candidate)) return candidate;
    }
  }
  throw new Error('no chromium on PATH and no BARWISE_CHROMIUM (scripts/setup installs chromium)');
}

// Without the background services, which this machine's closed network refuses.
export function launchChromium() {
  const { chromium } = createRequire(path.join(root, 'chart/package.json'))('playwright-core');
  return chromium.launch({
    executablePath: findChromium(),
    timeout: 60000,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}
