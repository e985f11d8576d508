import { softwareRendering } from "../lib/bridge";

// What the shell found out about drawing, read from the bridge object (no command: it is known
// before the page's first script runs).

/** OpenGL renders on the processor, where every backdrop blur costs a frame's work. */
export function isSoftwareRendering(): boolean {
  return softwareRendering();
}
