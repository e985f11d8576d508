/**
 * Adds the web font's style sheet (build setting VITE_FONT_CSS_URL) and applies it only once it has
 * loaded, so an unreachable font host never holds up the first paint. Done from the page's script
 * because the pages' content security policy runs no inline event handlers.
 */
export function loadWebFont(href: string | undefined = import.meta.env.VITE_FONT_CSS_URL): void {
  if (!href) return;
  const sheet = document.createElement("link");
  sheet.rel = "stylesheet";
  sheet.href = href;
  sheet.media = "print";
  sheet.addEventListener("load", () => {
    sheet.media = "all";
  });
  document.head.appendChild(sheet);
}
