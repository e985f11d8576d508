import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

createRoot(document.getElementById("overlay-root")!).render(
  <StrictMode>
    <div />
  </StrictMode>,
);
