// The page takes no drops: a file dropped on the window would otherwise replace the interface.

export function refuseDrops() {
  document.addEventListener("dragover", (event) => {
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = "none";
  });
  document.addEventListener("drop", (event) => event.preventDefault());
}
