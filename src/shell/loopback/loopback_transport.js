// The loopback development server's transport for the shell API: commands over HTTP, events as
// server-sent events, local files through /asset. The server defines `loopbackConfig`
// ({token, dialogAnswer}) just before this script inside the same function scope.

(function installLoopbackTransport() {
  // The page's own address carries the token; the served copy is the fallback for pages that
  // were reached without it.
  const token = new URL(window.location.href).searchParams.get("token") || loopbackConfig.token;
  const withToken = (path) => `${path}${path.includes("?") ? "&" : "?"}token=${encodeURIComponent(token)}`;

  let events = null;
  const eventSource = () => {
    if (events === null) events = new EventSource(withToken("/events"));
    return events;
  };
  // Opened at once so that events emitted while the page starts are not missed.
  eventSource();

  const transport = {
    invoke: async (cmd, args) => {
      const response = await fetch(`/ipc/${encodeURIComponent(cmd)}`, {
        method: "POST",
        headers: { "X-Vorn-Token": token, "Content-Type": "application/json" },
        body: JSON.stringify(args),
      });
      if (!response.ok) throw `${response.status} ${response.statusText}`.trim();
      return response.json();
    },
    listen: (event, callback) => {
      const source = eventSource();
      const deliver = (message) => callback(JSON.parse(message.data));
      source.addEventListener(event, deliver);
      return () => source.removeEventListener(event, deliver);
    },
    convertFileSrc: (path) => withToken(`/asset?path=${encodeURIComponent(path)}`),
    // There is no folder picker here: the server was told at start what the dialog answers.
    openDialog: async ({ multiple }) => {
      const answer = loopbackConfig.dialogAnswer;
      if (answer === null) return null;
      return multiple ? [answer] : answer;
    },
    message: async (text) => console.info(text),
    // A browser tab has no native window to move or resize.
    windowOp: async (name) => (name === "isMaximized" ? false : undefined),
    onResized: (callback) => {
      window.addEventListener("resize", callback);
      return () => window.removeEventListener("resize", callback);
    },
    openUrl: async (url) => {
      window.open(url, "_blank", "noopener,noreferrer");
    },
  };
  installVornShell(transport);
})();
