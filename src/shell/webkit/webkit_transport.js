// The WebKitGTK window's transport for the shell API. Every call is one message to the "ipc"
// script message handler; the shell answers and delivers events by calling back into
// window.__VORN_BRIDGE__. The shell defines `bridgeToken` just before this script inside the same
// function scope and refuses messages without it, so only this script, injected into the main
// frame of the app's own pages, reaches the backend.

(function installWebKitTransport() {
  // Taken once at document start, before any page script could replace it.
  const handler = window.webkit.messageHandlers.ipc;
  const hasOwn = (object, key) => Object.prototype.hasOwnProperty.call(object, key);

  let nextId = 1;
  const pending = new Map();
  const request = (message) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, resolve);
      try {
        handler.postMessage(JSON.stringify({ token: bridgeToken, id, ...message }));
      } catch (error) {
        pending.delete(id);
        reject(error);
      }
    });
  // Shell operations answer like commands; the API wants their value or a rejection.
  const operation = (facility, op, args = {}) =>
    request({ kind: "shell", facility, op, args }).then((reply) =>
      hasOwn(reply, "err") ? Promise.reject(reply.err) : reply.ok,
    );

  const eventListeners = new Map();
  const resizeListeners = new Set();
  const subscribe = (set, callback) => {
    set.add(callback);
    return () => set.delete(callback);
  };
  // A failing listener must not keep the others from their call.
  const callEach = (set, ...args) => {
    for (const callback of [...set]) {
      try {
        callback(...args);
      } catch (error) {
        console.error(error);
      }
    }
  };

  Object.defineProperty(window, "__VORN_BRIDGE__", {
    value: Object.freeze({
      answer(id, reply) {
        const resolve = pending.get(id);
        if (resolve === undefined) return;
        pending.delete(id);
        resolve(reply);
      },
      event(name, payload) {
        const set = eventListeners.get(name);
        if (set !== undefined) callEach(set, payload);
      },
      resized() {
        callEach(resizeListeners);
      },
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });

  const windowOperations = {
    minimize: "minimize",
    toggleMaximize: "toggle_maximize",
    close: "close",
    isMaximized: "is_maximized",
    startDragging: "start_dragging",
  };

  installVornShell({
    invoke: (cmd, args) => request({ kind: "invoke", cmd, body: JSON.stringify(args) }),
    listen: (event, callback) =>
      operation("event", "listen", { event }).then(() => {
        if (!eventListeners.has(event)) eventListeners.set(event, new Set());
        return subscribe(eventListeners.get(event), callback);
      }),
    convertFileSrc: (path) => `vorn-asset://localhost/${encodeURIComponent(path)}`,
    openDialog: (options) => operation("dialog", "open", options),
    message: (text) => operation("dialog", "message", { text }),
    windowOp: (name) =>
      hasOwn(windowOperations, name)
        ? operation("window", windowOperations[name])
        : Promise.reject(`unknown window operation: ${name}`),
    onResized: (callback) =>
      operation("window", "on_resized").then(() => subscribe(resizeListeners, callback)),
    openUrl: (url) => operation("opener", "open_url", { url }),
  });
})();
