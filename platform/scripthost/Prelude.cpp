/*
 * Holds the JavaScript that sets up a script's globals and connects them to the host's native
 * hooks. Timers go out through native.armTimer under a numeric id and come back through fireTimer
 * with that id. Events enter through emit and reach the listeners filed under module name and
 * event name, a table that all emitters share. attachModule has to run before a NativeEventEmitter
 * is constructed for that module, since the constructor looks the name up once and keeps undefined
 * if it finds none. turn wraps a host call so that endTurn runs even when the call throws.
 */
#include "platform/scripthost/Prelude.h"

namespace scripthost::detail {

// Rules the script below keeps: a delay that is negative or not a number becomes 0, so
// setTimeout(f, -5) and setTimeout(f, 'x') both arm 0 ms. A timer that fires after being cleared
// is no longer in the map and does nothing. An event goes to a copy of the listener set, so a
// listener added during delivery first hears the next event, and one that throws is reported
// without stopping the rest. A second remove() returns early, so the module's removeListeners is
// called once per subscription. runApplication returns true or an array, so callers must test for
// true itself, not truthiness.
const char* const kPreludeURL = "scripthost-prelude.js";

// native: { log(level, text), armTimer(id, ms), cancelTimer(id), reportError(error, context), endTurn() }
// returns: { attachModule(name, object), emit(moduleName, eventName, body),
//            fireTimer(id), runApplication(name, props), turn(fn, a, b, c, d) }
const char* const kPrelude = R"JS((function (native) {
'use strict';
const g = globalThis;
const define = (name, value) =>
  Object.defineProperty(g, name, { value, writable: true, configurable: true, enumerable: false });

define('global', g);
define('__DEV__', false);

// ---- console -------------------------------------------------------------------------------

function describe(value, depth, seen) {
  switch (typeof value) {
    case 'string': return depth === 0 ? value : JSON.stringify(value);
    case 'function': return `[Function${value.name ? ': ' + value.name : ' (anonymous)'}]`;
    case 'symbol': case 'bigint': return String(value) + (typeof value === 'bigint' ? 'n' : '');
    case 'object': break;
    default: return String(value);
  }
  if (value === null) return 'null';
  if (value instanceof Error) return value.stack ? `${value.name}: ${value.message}\n${value.stack}` : String(value);
  if (seen.includes(value)) return '[Circular]';
  if (depth > 4) return Array.isArray(value) ? '[Array]' : '[Object]';
  seen.push(value);
  let text;
  try {
    if (Array.isArray(value)) {
      const items = value.map(v => describe(v, depth + 1, seen));
      text = items.length ? `[ ${items.join(', ')} ]` : '[]';
    } else if (value instanceof Map) {
      const items = [...value].map(([k, v]) => `${describe(k, depth + 1, seen)} => ${describe(v, depth + 1, seen)}`);
      text = `Map(${value.size}) {${items.length ? ' ' + items.join(', ') + ' ' : ''}}`;
    } else if (value instanceof Set) {
      const items = [...value].map(v => describe(v, depth + 1, seen));
      text = `Set(${value.size}) {${items.length ? ' ' + items.join(', ') + ' ' : ''}}`;
    } else if (value instanceof Date) {
      text = isNaN(value) ? 'Invalid Date' : value.toISOString();
    } else {
      const keys = Object.keys(value);
      const items = keys.map(k => `${/^[A-Za-z_$][\w$]*$/.test(k) ? k : JSON.stringify(k)}: ${describe(value[k], depth + 1, seen)}`);
      text = items.length ? `{ ${items.join(', ')} }` : '{}';
    }
  } catch (error) {
    text = '[Unprintable]';
  }
  seen.pop();
  return text;
}

const format = args => args.map(a => describe(a, 0, [])).join(' ');
const console = {};
for (const level of ['log', 'info', 'warn', 'error', 'debug'])
  console[level] = (...args) => native.log(level, format(args));
define('console', console);

// ---- timers --------------------------------------------------------------------------------

const timers = new Map();
let nextTimerId = 1;

function addTimer(callback, ms, args, repeats) {
  if (typeof callback !== 'function')
    throw new TypeError(`${repeats ? 'setInterval' : 'setTimeout'}: the callback must be a function`);
  const delay = Math.max(0, Number(ms) || 0);
  const id = nextTimerId++;
  timers.set(id, { callback, args, repeats, delay });
  native.armTimer(id, delay);
  return id;
}
function clearTimer(id) {
  if (timers.delete(id)) native.cancelTimer(id);
}
define('setTimeout', (callback, ms, ...args) => addTimer(callback, ms, args, false));
define('setInterval', (callback, ms, ...args) => addTimer(callback, ms, args, true));
define('clearTimeout', clearTimer);
define('clearInterval', clearTimer);
if (typeof g.queueMicrotask !== 'function')
  define('queueMicrotask', callback => { Promise.resolve().then(callback); });

function fireTimer(id) {
  const timer = timers.get(id);
  if (!timer) return;
  // An interval is armed again before it runs, so one that throws keeps its rhythm.
  if (timer.repeats) native.armTimer(id, timer.delay);
  else timers.delete(id);
  timer.callback(...timer.args);
}

// ---- native modules and their events -------------------------------------------------------

// Also reached as React Native's own lookups find them: nativeModuleProxy.Name and
// __turboModuleProxy('Name') (null for a module the host does not have). The same objects.
const NativeModules = {};
define('NativeModules', NativeModules);
const nativeModuleProxy = {};
define('nativeModuleProxy', nativeModuleProxy);
const modules = new Map();
define('__turboModuleProxy', name => (modules.has(String(name)) ? modules.get(String(name)) : null));
const moduleNames = new WeakMap();
function attachModule(name, object) {
  moduleNames.set(object, name);
  modules.set(name, object);
  NativeModules[name] = object;
  Object.defineProperty(nativeModuleProxy, name, { value: object, enumerable: true });
}

// moduleName -> eventName -> Set of subscriptions
const channels = new Map();
function subscribers(moduleName, eventName) {
  let events = channels.get(moduleName);
  if (!events) channels.set(moduleName, events = new Map());
  let set = events.get(eventName);
  if (!set) events.set(eventName, set = new Set());
  return set;
}

class NativeEventEmitter {
  constructor(nativeModule) {
    this._module = nativeModule;
    this._name = nativeModule != null && typeof nativeModule === 'object' ? moduleNames.get(nativeModule) : undefined;
    this._subscriptions = new Set();
  }
  addListener(eventName, listener, context) {
    if (typeof listener !== 'function')
      throw new TypeError('NativeEventEmitter.addListener: the listener must be a function');
    const set = subscribers(this._name, String(eventName));
    const emitter = this;
    const subscription = {
      eventType: String(eventName), listener, context,
      remove() {
        if (!set.delete(subscription)) return;
        emitter._subscriptions.delete(subscription);
        if (emitter._module && typeof emitter._module.removeListeners === 'function') emitter._module.removeListeners(1);
      },
    };
    set.add(subscription);
    this._subscriptions.add(subscription);
    if (this._module && typeof this._module.addListener === 'function') this._module.addListener(String(eventName));
    return subscription;
  }
  removeAllListeners(eventName) {
    for (const subscription of [...this._subscriptions])
      if (eventName === undefined || subscription.eventType === String(eventName)) subscription.remove();
  }
  listenerCount(eventName) {
    return subscribers(this._name, String(eventName)).size;
  }
  emit(eventName, ...args) {
    deliver(this._name, String(eventName), args);
  }
}
define('NativeEventEmitter', NativeEventEmitter);

// Returns the names of the listeners that heard it, for whoever sent it to know.
function deliver(moduleName, eventName, args) {
  const heard = [];
  const events = channels.get(moduleName);
  const set = events && events.get(eventName);
  if (!set) return heard;
  for (const subscription of [...set]) {
    if (!set.has(subscription)) continue;  // removed by an earlier listener of this event
    try {
      const name = subscription.listener.name;  // the script's own: a getter may throw
      heard.push(typeof name === 'string' && name !== '' ? name.slice(0, 200) : '(anonymous)');
      subscription.listener.apply(subscription.context, args);
    } catch (error) {
      native.reportError(error, `a listener for "${eventName}"`);
    }
  }
  return heard;
}
const emit = (moduleName, eventName, body) => deliver(moduleName, eventName, [body]);

// ---- AppRegistry ---------------------------------------------------------------------------

const components = new Map();
const AppRegistry = {
  registerComponent(name, provider) {
    components.set(String(name), provider);
    return name;
  },
  getAppKeys() {
    return [...components.keys()];
  },
};
define('AppRegistry', AppRegistry);

// True once the component registered under the name ran; when none is, the names that are, for
// the host to word that failure itself.
function runApplication(name, props) {
  const provider = components.get(name);
  if (provider === undefined) return [...components.keys()];
  const component = typeof provider === 'function' ? provider() : provider;
  if (typeof component === 'function') {
    if (component.prototype && typeof component.prototype.render === 'function') new component(props).render();
    else component(props);
  }
  return true;
}

// One turn of the host's: fn's own code, then the end of the host's loop check, before the
// engine runs the promise jobs the turn queued.
const endTurn = native.endTurn;
function turn(fn, a, b, c, d) {
  try {
    return fn(a, b, c, d);
  } finally {
    endTurn();
  }
}

return { attachModule, emit, fireTimer, runApplication, turn };
}))JS";

}  // namespace scripthost::detail
