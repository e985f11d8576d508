import type { ReactNode } from "react";
import { createPortal } from "react-dom";

/**
 * Renders a modal dialog at the document's root. A fixed overlay inside an element with a
 * transform, filter or backdrop filter takes that element as its containing block and is clipped
 * to it; at the root it always covers the window and stacks by its own z-index.
 */
export default function DialogPortal({ children }: { children: ReactNode }) {
  return createPortal(children, document.body);
}
