// The page-side shell API, window.__VORN_SHELL__, identical in every shell.
//
// Each shell serves this file together with its own transport script, both wrapped in one
// function scope:  (function () { <shell_api.js> <transport.js> })();
// The transport script builds its transport object and calls installVornShell(transport).
//
// A transport supplies:
//   invoke(cmd, args)        -> Promise of the raw reply {ok: value} or {err: text}
//   listen(event, callback)  -> Promise of (or directly) an unsubscribe function; callback(payload)
//                               is called for each event in emit order
//   convertFileSrc(path)     -> URL string through which the page loads a local file
//   openDialog({directory, multiple}) -> Promise of a path, a list of paths, or null (cancelled)
//   message(text)            -> Promise, resolved once the message box is closed
//   windowOp(name)           -> Promise of the result of "minimize", "toggleMaximize", "close",
//                               "isMaximized" or "startDragging"
//   onResized(callback)      -> Promise of (or directly) an unsubscribe function
//   openUrl(url)             -> Promise; only ever called with https URLs
// Every transport method may throw or reject; the API hands failures on as plain strings.

function installVornShell(transport) {
  // Command errors reach the page as the backend's text, never as an Error object.
  const asText = (error) => {
    if (typeof error === "string") return error;
    if (error && typeof error.message === "string") return error.message;
    return String(error);
  };
  const attempt = (run) => {
    try {
      return Promise.resolve(run()).catch((error) => Promise.reject(asText(error)));
    } catch (error) {
      return Promise.reject(asText(error));
    }
  };
  // An unsubscribe function that may be called any number of times.
  const onceOnly = (unsubscribe) => {
    let done = false;
    return () => {
      if (done) return;
      done = true;
      if (typeof unsubscribe === "function") unsubscribe();
    };
  };

  const invoke = (cmd, args) =>
    attempt(() => transport.invoke(String(cmd), args === undefined ? {} : args)).then((reply) => {
      if (reply && Object.prototype.hasOwnProperty.call(reply, "err")) {
        return Promise.reject(asText(reply.err));
      }
      return reply ? reply.ok : undefined;
    });

  const listen = (event, handler) => {
    if (typeof handler !== "function") return Promise.reject("listen needs a handler function");
    const name = String(event);
    return attempt(() => transport.listen(name, (payload) => handler({ event: name, payload })))
      .then(onceOnly);
  };

  const openUrl = (url) => {
    let parsed;
    try {
      parsed = new URL(String(url));
    } catch {
      return Promise.reject(`not a valid URL: ${url}`);
    }
    // The page may only send the user to secure web pages, never to files or other schemes.
    if (parsed.protocol !== "https:") return Promise.reject(`only https links can be opened: ${url}`);
    return attempt(() => transport.openUrl(parsed.href)).then(() => undefined);
  };

  const windowOp = (name) => () => attempt(() => transport.windowOp(name));

  const shell = {
    invoke,
    listen,
    convertFileSrc: (path) => transport.convertFileSrc(String(path)),
    dialog: Object.freeze({
      open: (options = {}) =>
        attempt(() =>
          transport.openDialog({
            directory: Boolean(options.directory),
            multiple: Boolean(options.multiple),
          }),
        ).then((answer) => (answer === undefined ? null : answer)),
      message: (text) => attempt(() => transport.message(String(text))).then(() => undefined),
    }),
    window: Object.freeze({
      minimize: windowOp("minimize"),
      toggleMaximize: windowOp("toggleMaximize"),
      close: windowOp("close"),
      isMaximized: () => windowOp("isMaximized")().then(Boolean),
      onResized: (handler) => {
        if (typeof handler !== "function") return Promise.reject("onResized needs a handler function");
        return attempt(() => transport.onResized(() => handler())).then(onceOnly);
      },
      startDragging: windowOp("startDragging"),
    }),
    opener: Object.freeze({ openUrl }),
  };

  // One shell per page: a second install (a script injected twice) keeps the first.
  if (!Object.prototype.hasOwnProperty.call(window, "__VORN_SHELL__")) {
    Object.defineProperty(window, "__VORN_SHELL__", {
      value: Object.freeze(shell),
      writable: false,
      configurable: false,
      enumerable: false,
    });
  }
  return window.__VORN_SHELL__;
}
