// The page's half of the bridge to the installer's native side (bridge.h describes the messages). The
// host adds this script to every document before the page's own script runs.
(() => {
  'use strict';
  const webview = window.chrome && window.chrome.webview;
  if (!webview || window.bridge) return;

  let nextId = 1;
  const pending = new Map();
  const listeners = new Map();

  webview.addEventListener('message', (event) => {
    const message = event.data;
    if (message === null || typeof message !== 'object') return;
    if (message.kind === 'event') {
      for (const callback of listeners.get(message.name) || []) {
        try {
          callback(message.text);
        } catch (error) {
          console.error(error);
        }
      }
      return;
    }
    const call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    if (message.kind === 'return') call.resolve();
    else call.reject(new Error(String(message.message)));
  });

  const call = (method, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    webview.postMessage({ kind: 'call', id, method, args });
  });

  const Handler = Object.freeze({
    Install: (key, feature) => call('Install', [key, feature]),
    Process: (key, feature) => call('Process', [key, feature]),
    ContinueInstallation: () => call('ContinueInstallation', []),
    Exit: () => call('Exit', []),
  });

  const bridge = Object.freeze({
    gui: Object.freeze({ Handler }),
    on(name, callback) {
      if (typeof callback !== 'function') throw new TypeError('bridge.on needs a function');
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(callback);
    },
  });
  Object.defineProperty(window, 'bridge', { value: bridge, writable: false, configurable: false, enumerable: true });
})();
