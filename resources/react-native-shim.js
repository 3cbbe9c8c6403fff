// What a script written against React Native imports from 'react-native', over the globals the
// Liftwright script host installs. Alias 'react-native' to this file when bundling, e.g. with
// esbuild: --alias:react-native=<this file> (see examples/react-native-import).
//
// Only the pieces the host carries are here: native modules and their events, the registry of
// root components, and Linking. A whole React Native app (views, styles, the renderer) needs
// React Native's own runtime, which the host does not carry.

const host = globalThis;

export const NativeModules = host.NativeModules;
export const NativeEventEmitter = host.NativeEventEmitter;
export const AppRegistry = host.AppRegistry;

const linkingEvents = NativeModules.Linking ? new NativeEventEmitter(NativeModules.Linking) : null;

export const Linking = {
  // The URL the app was launched with (--open-url, or liftwright-device open), else null.
  getInitialURL() {
    return NativeModules.Linking.getInitialURL();
  },
  // 'url' events: a URL opened while the app runs, as { url }.
  addEventListener(type, handler) {
    return linkingEvents.addListener(type, handler);
  },
};

export const Platform = {
  OS: 'ios',
  select(choices) {
    return 'ios' in choices ? choices.ios : choices.default;
  },
};

export default { NativeModules, NativeEventEmitter, AppRegistry, Linking, Platform };
