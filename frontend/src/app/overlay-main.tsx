import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import OverlayApp from "../features/indicators/OverlayApp";

createRoot(document.getElementById("overlay-root")!).render(
  <StrictMode>
    <OverlayApp />
  </StrictMode>,
);
