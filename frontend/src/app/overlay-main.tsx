import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { loadWebFont } from "../lib/webFont";
import OverlayApp from "../features/indicators/OverlayApp";

loadWebFont();
createRoot(document.getElementById("overlay-root")!).render(
  <StrictMode>
    <OverlayApp />
  </StrictMode>,
);
