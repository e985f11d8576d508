/** Loads a path of the main window as a whole new page (not a route change). */
export function loadPage(path: string): void {
  window.location.assign(path);
}

/** Reloads the whole page, restarting every start-up step. */
export function reloadPage(): void {
  window.location.reload();
}
