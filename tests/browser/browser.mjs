// What the browser test and the benchmark share: playwright-core from the cache scripts/setup
// fills, Debian's chromium-headless-shell, and a scratch device with the demo app and the page.
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir, homedir } from 'node:os';
import { join } from 'node:path';

const cache = process.env.LIFTWRIGHT_CACHE || join(process.env.XDG_CACHE_HOME || join(homedir(), '.cache'), 'liftwright');
const require = createRequire(join(cache, 'browser', 'node_modules', '/'));

export const tool = process.env.LIFTWRIGHT_DEVICE_TOOL;
export const appPath = process.env.LIFTWRIGHT_APP;
const chromiumPath = process.env.LIFTWRIGHT_CHROMIUM || '/usr/bin/chromium-headless-shell';

export function launchBrowser() {
  const { chromium } = require('playwright-core');
  return chromium.launch({ executablePath: chromiumPath, headless: true });
}

// Resolves with the first line a process prints that matches, or rejects at the deadline.
function lineFrom(child, pattern, ms) {
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`no line matching ${pattern} within ${ms} ms: ${text}`)), ms);
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const match = text.match(pattern);
      if (match) { clearTimeout(timer); resolve(match[0]); }
    });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`exited with ${code} before ${pattern}`)); });
  });
}

// A scratch device with the demo's app running and the page served; stop() ends both.
export async function scratchDevice() {
  if (!tool || !appPath) throw new Error('LIFTWRIGHT_DEVICE_TOOL and LIFTWRIGHT_APP must name the build\'s programs');
  const directory = mkdtempSync(join(tmpdir(), 'liftwright-browser-'));
  const device = join(directory, 'device');
  const run = (...args) => execFileSync(tool, ['--device', device, ...args], { stdio: ['ignore', 'pipe', 'inherit'] }).toString();
  run('create');
  run('set', 'widgets', 'Workout', 'Nutrition', 'TodaysWorkoutWidget');
  const app = spawn(appPath, ['--device', device], { stdio: ['ignore', 'ignore', 'ignore'] });
  run('wait', '--timeout', '30');
  const server = spawn(tool, ['--device', device, 'serve', '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = (await lineFrom(server, /http:\/\/127\.0\.0\.1:\d+\//, 15000)).trim();
  const ended = (child) => (child.exitCode !== null || child.signalCode !== null
    ? Promise.resolve() : new Promise((resolve) => child.once('exit', resolve)));
  // Ends the app (ours, or one the page started, which the server reaps) before the server, and
  // waits for both: the device directory is removed only once nothing runs on it.
  const stop = async () => {
    let pid = null;
    try {
      const status = JSON.parse(run('status', '--json'));
      if (status.app.running && status.app.pid) pid = status.app.pid;
    } catch (error) {
      console.error(`cannot read the device: ${error.message}`);
    }
    if (app.exitCode === null) app.kill('SIGTERM');
    if (pid && pid !== app.pid) {
      process.kill(pid, 'SIGTERM');
      execFileSync('tail', [`--pid=${pid}`, '-f', '/dev/null'], { timeout: 20000 });
    }
    await ended(app);
    server.kill('SIGTERM');
    await ended(server);
  };
  return { device, url, run, stop, remove: () => rmSync(directory, { recursive: true, force: true }) };
}

// The newest contentState shown on the card, as the page keeps it.
export function cardContent(page) {
  return page.$eval('#card', (card) => JSON.parse(card.dataset.content || '{}'));
}
