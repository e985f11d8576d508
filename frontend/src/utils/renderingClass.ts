import { isSoftwareRendering } from "../api/rendering";

/** The class on <html> under which the style sheets leave out backdrop blurs over the animated glow. */
export const SOFTWARE_RENDERING_CLASS = "software-rendering";

/**
 * Marks the page root when the shell reports software OpenGL: there WebKit redoes each glass panel's
 * blur on the processor for every frame of the background animation. Call once, before rendering.
 */
export function markSoftwareRendering(root: HTMLElement = document.documentElement): void {
  root.classList.toggle(SOFTWARE_RENDERING_CLASS, isSoftwareRendering());
}
