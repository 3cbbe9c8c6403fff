// From a tap to the new card painted in the device page, measured in the browser: the page sends
// the tap (POST /api/tap, as its buttons do) and waits until the card shows the new state and the
// browser has painted it. The floor is the tap's round trip alone (the app ran the intent and
// answered), from the same samples. Then GET /api/state, fetched and read whole by the page,
// beside the same request from curl (its own timing, without its start), the same number of times.
//
//   node bench/browser/tap-to-paint.mjs [CHANGES]     (bench/browser/run sets the programs)
import { execFileSync } from 'node:child_process';
import { launchBrowser, scratchDevice } from '../../tests/browser/browser.mjs';

const changes = Number(process.argv[2] || 100);
const device = await scratchDevice();
const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  await page.goto(device.url);
  await page.waitForSelector('#card svg', { timeout: 15000 });
  await page.waitForSelector('#connection.on', { timeout: 15000 });
  const samples = await page.evaluate(async (count) => {
    const card = document.querySelector('#card');
    const reps = () => JSON.parse(card.dataset.content || '{}').currentReps;
    // After the frame that shows it: a task queued from the frame's callback runs once it is painted.
    const painted = () => new Promise((resolve) => requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve(performance.now());
      channel.port2.postMessage(0);
    }));
    const shown = (expected) => new Promise((resolve, reject) => {
      if (reps() === expected) return resolve();
      const timer = setTimeout(() => reject(new Error(`the card never showed ${expected} reps`)), 10000);
      const observer = new MutationObserver(() => {
        if (reps() !== expected) return;
        observer.disconnect();
        clearTimeout(timer);
        resolve();
      });
      observer.observe(card, { attributes: true, attributeFilter: ['data-content'] });
    });
    const result = [];
    for (let i = 0; i < count; ++i) {
      const action = i % 2 ? 'decreaseReps' : 'increaseReps';
      const expected = String(Number(reps()) + (i % 2 ? -1 : 1));
      const start = performance.now();
      const reply = fetch('/api/tap', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                                        body: JSON.stringify({ action }) })
        .then((response) => { if (!response.ok) throw new Error(`tap: ${response.status}`); return performance.now(); });
      await shown(expected);
      const paint = await painted();
      result.push({ painted: paint - start, answered: (await reply) - start });
    }
    return result;
  }, changes);
  const quantile = (values, q) => {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
  };
  const row = (name, values) =>
    console.log(`${name.padEnd(34)} median ${quantile(values, 0.5).toFixed(1).padStart(6)} ms   p99 ${quantile(values, 0.99).toFixed(1).padStart(6)} ms`);
  console.log(`tap to card painted, ${changes} changes, measured in the page (chromium-headless-shell)`);
  const painted = samples.map((s) => s.painted), answered = samples.map((s) => s.answered);
  row('tap → new card painted (ours)', painted);
  row('tap answered by the app (floor)', answered);
  console.log(`ratio of medians: ${(quantile(painted, 0.5) / quantile(answered, 0.5)).toFixed(2)}`);

  const fetched = await page.evaluate(async (count) => {
    const result = [];
    for (let i = 0; i < count; ++i) {
      const start = performance.now();
      const response = await fetch('/api/state');
      const state = await response.json();
      if (!response.ok || !state.status) throw new Error(`GET /api/state: ${response.status}`);
      result.push(performance.now() - start);
    }
    return result;
  }, changes);
  const curled = [];
  for (let i = 0; i < changes; ++i) {
    const out = execFileSync('curl', ['-sS', '-o', '/dev/null', '-w', '%{http_code} %{time_total}', `${device.url}api/state`]).toString();
    const [code, seconds] = out.split(' ');
    if (code !== '200') throw new Error(`curl GET /api/state: ${code}`);
    curled.push(Number(seconds) * 1000);
  }
  console.log(`GET /api/state, ${changes} times`);
  row('in the page (fetch, read whole)', fetched);
  row('curl (the same request)', curled);
  console.log(`ratio of medians: ${(quantile(fetched, 0.5) / quantile(curled, 0.5)).toFixed(2)}`);
} finally {
  await browser.close();
  await device.stop();
  device.remove();
}
