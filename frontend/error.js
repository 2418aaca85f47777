// The error page: Chinese unless the stored language is exactly "en-US"; Retry reloads the main
// page of the same host. It needs nothing else from the backend, so it works while the library
// or the AI side is down.
document.getElementById("btn-retry").addEventListener("click", () => {
  window.location.href = "index.html";
});

try {
  const language = await window.__VORN_SHELL__.invoke("get_setting", { key: "language" });
  if (language === "en-US") {
    document.getElementById("zh").hidden = true;
    document.getElementById("en").hidden = false;
    document.documentElement.lang = "en-US";
  }
} catch {
  // A failed call keeps the Chinese text; the page shows no error of its own.
}
