// The device's page: everything it shows comes from the server's stream (state and events);
// everything it changes goes through a POST to the server.
'use strict';

const $ = (selector) => document.querySelector(selector);

// The keys each widget kind reads, as the app writes them; any other key of the suite is
// shared storage the script chose.
const widgetKeys = {
  Workout: ['com.trainova.ai.workout.widget', 'com.trainova.ai.workout.widget.next.thumbnails',
            'com.trainova.ai.active.workout.widget'],
  Nutrition: ['nutritionWidgetMealsDataKey', 'NutritionWidgetData'],
};
const knownKeys = new Set(Object.values(widgetKeys).flat());

let state = null;
let presentation = 'compact';
let lastEventId = 0;
// What is on the page already, so that a state that leaves a part as it was does not redraw it.
const drawn = {};
// The event that last wrote each container file: its picture is fetched again after it.
const fileVersions = new Map();
// Notifications delivered while the page is open, shown as a banner once their state comes.
const awaitingBanner = new Set();
// Events from before the page opened come as history, not as news.
let firstEventId = null;

// A member the device's data has itself: widget kinds, defaults keys and file names are anyone's
// text, and "constructor" or "__proto__" must not find what every object inherits.
function own(object, key) {
  return object && Object.hasOwn(object, key) ? object[key] : undefined;
}

function element(tag, properties = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(properties)) {
    if (key === 'dataset') Object.assign(node.dataset, value);
    else if (key in node) node[key] = value;
    else node.setAttribute(key, value);
  }
  for (const child of children) node.append(child);
  return node;
}

function deviceNow() { return Date.now() + (state ? state.clockOffsetMs : 0); }

function settings() { return (state && state.status && state.status.settings) || {}; }

function formatTime(ms, options) {
  const { locale, timeZone } = settings();
  const tag = (locale || 'en-US').replace('_', '-').replace(/@.*/, '');
  try {
    return new Intl.DateTimeFormat(tag, { timeZone, ...options }).format(new Date(ms));
  } catch {
    return new Intl.DateTimeFormat('en-US', options).format(new Date(ms));
  }
}

function left(ms) {
  const seconds = Math.max(0, Math.ceil(ms / 1000));
  const m = Math.floor(seconds / 60), s = seconds % 60;
  return `${m}:${String(s).padStart(2, '0')}`;
}

function showProblem(text) {
  const problem = $('#problem');
  problem.textContent = text;
  problem.hidden = !text;
}

async function post(path, body = {}) {
  let response;
  try {
    response = await fetch(path, { method: 'POST', headers: { 'Content-Type': 'application/json' },
                                   body: JSON.stringify(body) });
  } catch (error) {
    showProblem(`${path}: the server does not answer (${error.message})`);
    return { ok: false };
  }
  const text = (await response.text()).trim();
  showProblem(response.ok ? '' : `${path.replace('/api/', '')}: ${text}`);
  return { ok: response.ok, status: response.status, text };
}

// ---- drawing the state

function tick() {
  const now = deviceNow();
  $('#lock-time').textContent = formatTime(now, { hour: 'numeric', minute: '2-digit' });
  $('#lock-date').textContent = formatTime(now, { weekday: 'long', month: 'long', day: 'numeric' });
  $('#device-clock').dataset.offset = String(state ? state.clockOffsetMs : 0);
  $('#device-clock').textContent = `${new Date(now).toISOString()}  (real time + ${(state ? state.clockOffsetMs : 0) / 1000} s)`;
  for (const item of document.querySelectorAll('#pending li[data-fire]'))
    item.querySelector('.left').textContent = `in ${left(Number(item.dataset.fire) - now)}`;
}

// Several drawings share one document: each gets its own ids (cairo names glyphs and clips alike).
function svgMarkup(name) {
  const prefix = `${name}-`;
  return state.views[name].replace(/(\bid="|href="#|url\(#)/g, `$1${prefix}`);
}

function drawCard() {
  const card = $('#card'), links = $('#card-links'), none = $('#no-activity');
  const views = state && state.views;
  $('#card-frame').hidden = !views;
  none.hidden = !!views;
  if (!views) {
    drawn.card = null;
    card.replaceChildren();
    links.replaceChildren();
    none.textContent = state && state.renderError ? `No Live Activity to show: ${state.renderError}` : '';
    return;
  }
  if (drawn.card !== views['lock-screen']) {
    card.innerHTML = svgMarkup('lock-screen');  // our renderer's SVG: shapes only, text as outlines
    drawn.card = views['lock-screen'];
  }
  card.dataset.content = JSON.stringify(((state.status.activities || []).at(-1) || {}).contentState || {});
  links.replaceChildren(...(state.links || []).map((link) => element('button', {
    className: 'card-link', title: `Opens ${link.url}`, type: 'button',
    style: `left:${link.x}px;top:${link.y}px;width:${link.width}px;height:${link.height}px`,
    dataset: { url: link.url },
    onclick: () => post('/api/open', { url: link.url }),
  })));
}

function drawIsland() {
  const island = $('#island');
  const key = presentation + JSON.stringify(state && state.views && Object.entries(state.views).filter(([name]) => name.startsWith('island')));
  if (drawn.island === key) return;
  drawn.island = key;
  island.dataset.presentation = presentation;
  const views = state && state.views;
  if (!views) { island.replaceChildren(element('div', { className: 'camera' })); return; }
  const svg = (name) => { const box = element('div', { className: `island-view ${name}` }); box.innerHTML = svgMarkup(name); return box; };
  if (presentation === 'expanded') island.replaceChildren(svg('island-expanded'));
  else if (presentation === 'minimal') island.replaceChildren(svg('island-minimal'));
  else island.replaceChildren(svg('island-compact'));
  for (const button of document.querySelectorAll('#island-switch button'))
    button.classList.toggle('selected', button.dataset.presentation === presentation);
}

function drawApp() {
  const app = (state.status && state.status.app) || { running: false };
  $('#app-status').textContent = app.running ? `The app is running${app.pid ? ` (pid ${app.pid})` : ''}.`
    : state.lastApp ? `No app is running on this device. The last one was ${state.lastApp}.`
    : 'No app is running on this device, and none has run here yet.';
  $('#app-panel').classList.toggle('stopped', !app.running);
  $('#start-app').hidden = app.running;
  $('#start-app').disabled = !state.lastApp;
  $('#stop-app').hidden = !app.running;
}

function notificationItem(notification, extra) {
  return element('li', {}, element('b', {}, notification.title || '(no title)'), ` ${notification.body || ''} `,
                 element('span', { className: 'sound' }, `♪ ${notification.sound}`), ' ', extra);
}

function drawNotifications() {
  const { pending = [], delivered = [] } = state.status.notifications || {};
  $('#pending').replaceChildren(...pending.map((n) => {
    const item = notificationItem(n, element('span', { className: 'left' }));
    item.dataset.fire = Date.parse(n.fireDate);
    return item;
  }));
  $('#delivered').replaceChildren(...delivered.slice(-10).reverse().map((n) => notificationItem(n, n.deliveredDate)));
  for (const n of [...delivered].reverse()) {
    if (!awaitingBanner.has(n.identifier)) continue;
    awaitingBanner.delete(n.identifier);
    showBanner(n);
  }
}

function showBanner(notification) {
  $('#banner-title').textContent = notification.title;
  $('#banner-body').textContent = notification.body;
  $('#banner-sound').textContent = `♪ ${notification.sound}`;
  $('#banner').hidden = false;
}

function pretty(value) {
  return element('pre', {}, JSON.stringify(value && value.$json !== undefined ? value.$json : value, null, 2));
}

function drawWidgets() {
  const { widgets = {}, defaults = {}, files = [] } = state.status;
  const key = JSON.stringify([widgets, defaults, files, [...fileVersions]]);
  if (drawn.widgets === key) return;
  drawn.widgets = key;
  const installed = widgets.installed || [];
  const sections = installed.map((kind) => {
    const keys = own(widgetKeys, kind) || Object.keys(defaults).filter((key) => !knownKeys.has(key));
    const records = keys.filter((key) => Object.hasOwn(defaults, key))
      .map((key) => element('div', { className: 'record' }, element('code', {}, key), pretty(defaults[key])));
    return element('div', { className: 'widget', dataset: { kind } },
                   element('h3', {}, `${kind} `, element('small', {}, `reloaded ${own(widgets.reloads, kind) || 0}×`)),
                   ...(records.length ? records : [element('p', {}, 'No records yet.')]));
  });
  $('#widgets').replaceChildren(...(sections.length ? sections : [element('p', {}, 'No widget is on the home screen.')]));
  $('#images').replaceChildren(...files.map((file) => element('figure', {},
    element('img', { src: `/images/${encodeURIComponent(file.name)}?v=${fileVersions.get(file.name) || 0}`, alt: file.name, width: file.width, height: file.height }),
    element('figcaption', {}, `${file.name} (${file.width}×${file.height})`))));
}

function drawSettings() {
  const s = settings();
  const keep = (input, value) => { if (document.activeElement !== input) input.value = value; };
  $('#set-live-activities').checked = !!s.liveActivities;
  keep($('#set-notifications'), s.notifications || 'allow');
  keep($('#set-locale'), s.locale || '');
  keep($('#set-time-zone'), s.timeZone || '');
  keep($('#set-widgets'), ((state.status.widgets || {}).installed || []).join(' '));
}

// One button per action of the Live Activity, as the device lists them; made again only when the
// list changes.
function drawActions() {
  const actions = state.actions || [];
  const list = $('#actions');
  const key = JSON.stringify(actions);
  if (list.dataset.key === key) return;
  list.dataset.key = key;
  list.replaceChildren(...actions.map(({ action, title }) => {
    const button = element('button', { dataset: { action } }, title);
    button.addEventListener('click', () => post('/api/tap', { action }));
    return button;
  }));
}

function applyState(next) {
  state = next;
  drawActions();
  $('#device-path').textContent = state.device || '';
  const error = $('#device-error');
  error.textContent = state.error ? `The device cannot be read: ${state.error}` : '';
  error.hidden = !state.error;
  document.body.classList.toggle('broken', !!state.error);
  if (state.error) { state.views = null; drawCard(); drawIsland(); return; }
  drawApp();
  drawCard();
  drawIsland();
  drawNotifications();
  drawWidgets();
  drawSettings();
  tick();
  document.body.dataset.revision = String(Number(document.body.dataset.revision || 0) + 1);
}

function describe(event) {
  const { id, time, kind, ...fields } = event;
  return Object.entries(fields).map(([k, v]) => `${k}=${typeof v === 'string' ? v : JSON.stringify(v)}`).join('  ');
}

function addEvents(events) {
  const list = $('#events');
  if (firstEventId === null) firstEventId = events.length ? events.at(-1).id : 0;
  for (const event of events) {
    if (event.id <= lastEventId && event.kind !== 'device.erased') continue;
    lastEventId = event.id;
    if (event.kind === 'notification.delivered' && event.id > firstEventId) awaitingBanner.add(event.identifier);
    if (event.kind === 'device.erased') $('#banner').hidden = true;
    if (event.kind === 'file.written') fileVersions.set(event.name, event.id);
    list.prepend(element('li', { dataset: { kind: event.kind } },
                         element('span', { className: 'time' }, event.time), ' ',
                         element('b', {}, event.kind), ' ', describe(event)));
  }
  while (list.children.length > 200) list.lastElementChild.remove();
}

// ---- controls

function wire() {
  for (const button of document.querySelectorAll('#island-switch button'))
    button.addEventListener('click', () => { presentation = button.dataset.presentation; drawIsland(); });
  $('#island').addEventListener('click', () => {
    presentation = { compact: 'expanded', expanded: 'minimal', minimal: 'compact' }[presentation];
    drawIsland();
  });
  $('#banner').addEventListener('click', () => { $('#banner').hidden = true; });
  $('#start-app').addEventListener('click', () => post('/api/app/start'));
  $('#stop-app').addEventListener('click', () => post('/api/app/stop'));
  $('#advance-form').addEventListener('submit', (event) => {
    event.preventDefault();
    post('/api/clock/advance', { seconds: Number($('#advance-seconds').value) });
  });
  $('#set-live-activities').addEventListener('change', (event) => post('/api/settings', { liveActivities: event.target.checked }));
  $('#set-notifications').addEventListener('change', (event) => post('/api/settings', { notifications: event.target.value }));
  const form = (id, make) => $(id).addEventListener('submit', (event) => { event.preventDefault(); post('/api/settings', make()); });
  form('#locale-form', () => ({ locale: $('#set-locale').value.trim() }));
  form('#zone-form', () => ({ timeZone: $('#set-time-zone').value.trim() }));
  form('#widgets-form', () => ({ widgets: $('#set-widgets').value.split(/[\s,]+/).filter(Boolean) }));
}

function connect() {
  const stream = new EventSource('/api/stream');
  const connection = $('#connection');
  stream.addEventListener('open', () => { connection.textContent = 'live'; connection.className = 'on'; });
  stream.addEventListener('error', () => { connection.textContent = 'reconnecting…'; connection.className = 'off'; });
  stream.addEventListener('state', (message) => applyState(JSON.parse(message.data)));
  stream.addEventListener('events', (message) => addEvents(JSON.parse(message.data)));
}

wire();
connect();
setInterval(tick, 1000);  // the page's own clock face; the device's state arrives through the stream
