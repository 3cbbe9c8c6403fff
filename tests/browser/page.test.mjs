// The device page in a real browser: the demo on a scratch device, every action and the card's
// Log Set link, the rest notification after the clock moves 90 s, the island's presentations,
// widget kinds named like inherited members, the lock screen in the device's locale and zone, the app stopped and started from the page; a
// screenshot is kept in the build directory.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, scratchDevice, cardContent } from './browser.mjs';

const artifacts = process.env.LIFTWRIGHT_ARTIFACTS || '.';
const deadline = { timeout: 15000 };

const device = await scratchDevice();
const browser = await launchBrowser();
let failed = false;
try {
  const page = await browser.newPage({ viewport: { width: 1400, height: 1100 } });
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  await page.goto(device.url);
  await page.waitForSelector('#card svg', deadline);
  await page.waitForSelector('#connection.on', deadline);
  assert.equal((await cardContent(page)).currentReps, '10');

  // Each action, as the lock screen's buttons run it, and what the card shows after it.
  const steps = [
    ['increaseReps', { currentReps: '11' }],
    ['decreaseReps', { currentReps: '10' }],
    ['increaseWeight', { currentWeight: '62.5' }],
    ['decreaseWeight', { currentWeight: '60' }],
    ['logSet', { currentSet: '2', isResting: true }],
  ];
  for (const [action, shows] of steps) {
    const before = await page.$eval('#card', (card) => card.innerHTML);
    await page.click(`#actions button[data-action="${action}"]`);
    await page.waitForFunction(([expected, old]) => {
      const card = document.querySelector('#card');
      const content = JSON.parse(card.dataset.content);
      return card.innerHTML !== old && Object.entries(expected).every(([key, value]) => content[key] === value);
    }, [shows, before], deadline);
  }
  await page.click('#actions button[data-action="loadHistory"]');
  await page.waitForSelector('#events li[data-kind="intent.performed"] >> text=LoadHistoryIntent', deadline);

  // The card's own link: opens the app's URL, which logs a set.
  await page.click('#card-links .card-link[data-url="trainova://action/openWithLiveActivity"]');
  await page.waitForFunction(() => JSON.parse(document.querySelector('#card').dataset.content).currentSet === '3', null, deadline);
  await page.waitForSelector('#pending li', deadline);

  // The rest is over 90 s later on the device's clock: the banner comes.
  await page.fill('#advance-seconds', '90');
  await page.click('#advance');
  await page.waitForSelector('#banner:not([hidden])', deadline);
  assert.notEqual((await page.textContent('#banner-title')).trim(), '');
  assert.match(await page.textContent('#banner-sound'), /♪ \S+/);

  for (const [button, view] of [['minimal', 'island-minimal'], ['expanded', 'island-expanded'], ['compact', 'island-compact']]) {
    await page.click(`#island-switch button[data-presentation="${button}"]`);
    await page.waitForSelector(`#island .${view} svg, #island .${view}-leading svg`, deadline);
  }
  // Widget kinds named like what every object inherits are drawn as any other. The tool installs
  // only the app's kinds, so they are written into the device's store as a hostile device
  // directory may hold them, and a setting changed after them wakes the page.
  const inherited = ['constructor', 'toString', '__proto__', 'valueOf'];
  execFileSync('sqlite3', [join(device.device, 'device.sqlite'),
    `UPDATE settings SET value = '${JSON.stringify(['Workout', ...inherited])}' WHERE key = 'widgets'`]);
  device.run('set', 'notifications', 'allow');
  for (const kind of inherited) {
    const section = await page.waitForSelector(`#widgets .widget[data-kind="${kind}"]`, deadline);
    assert.match(await section.textContent(), /reloaded 0×/);
  }
  device.run('set', 'widgets', 'Workout', 'Nutrition', 'TodaysWorkoutWidget');
  // The lock screen's clock and date in the device's locale and time zone, not the server's.
  device.run('set', 'locale', 'th_TH');
  device.run('set', 'time-zone', 'Asia/Tokyo');
  await page.waitForFunction(() => {
    const now = Date.now() + JSON.parse(document.querySelector('#device-clock').dataset.offset || '0');
    const shown = (options) => new Intl.DateTimeFormat('th-TH', { timeZone: 'Asia/Tokyo', ...options }).format(now);
    return document.querySelector('#lock-date').textContent === shown({ weekday: 'long', month: 'long', day: 'numeric' })
      && document.querySelector('#lock-time').textContent === shown({ hour: 'numeric', minute: '2-digit' })
      && document.querySelector('#set-locale').value === 'th_TH'
      && document.querySelector('#set-time-zone').value === 'Asia/Tokyo';
  }, null, deadline);
  device.run('set', 'locale', 'en_US');
  device.run('set', 'time-zone', 'UTC');
  // Settled before the next clicks: a control redrawn under a click would lose it.
  await page.waitForFunction(() => document.querySelector('#set-locale').value === 'en_US'
    && document.querySelector('#set-time-zone').value === 'UTC', null, deadline);
  mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: join(artifacts, 'device-page.png'), fullPage: true });

  // No app: the page says so and offers to start the last one; an action pressed while it
  // starts waits for it.
  await page.click('#stop-app');
  await page.waitForSelector('#start-app:not([hidden]):not([disabled])', deadline);
  assert.match(await page.textContent('#app-status'), /No app is running/);
  const increases = () => page.$$eval('#events li[data-kind="intent.performed"]',
                                      (items) => items.filter((item) => item.textContent.includes('IncreaseRepsIntent')).length);
  const before = await increases();
  await page.click('#start-app');
  const tap = page.waitForResponse((response) => response.url().endsWith('/api/tap'), deadline);
  await page.click('#actions button[data-action="increaseReps"]');
  assert.equal((await tap).status(), 200, await (await tap).text());
  await page.waitForSelector('#stop-app:not([hidden])', deadline);
  await page.waitForFunction(([selector, count]) => [...document.querySelectorAll(selector)]
    .filter((item) => item.textContent.includes('IncreaseRepsIntent')).length > count,
  ['#events li[data-kind="intent.performed"]', before], deadline);
  assert.equal(await page.isHidden('#problem'), true, await page.textContent('#problem'));
  assert.deepEqual(problems, []);
  console.log('browser test: 1 passed, 0 failed');
} catch (error) {
  failed = true;
  console.error(error);
} finally {
  await browser.close();
  await device.stop();
  if (!failed) device.remove();
}
process.exit(failed ? 1 : 0);
