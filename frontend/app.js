// Reports the webview's GPU renderer to the backend log, as the settings view does.
function detectRenderer() {
  try {
    const canvas = document.createElement("canvas");
    const gl = canvas.getContext("webgl") || canvas.getContext("experimental-webgl");
    if (!gl) return "";
    const info = gl.getExtension("WEBGL_debug_renderer_info");
    if (!info) return "WebGL available";
    return `${gl.getParameter(info.UNMASKED_VENDOR_WEBGL)} / ${gl.getParameter(info.UNMASKED_RENDERER_WEBGL)}`;
  } catch {
    return "";
  }
}

window.__VORN_SHELL__
  .invoke("report_renderer", { renderer: detectRenderer() || "unknown" })
  .catch((err) => console.error(err));
