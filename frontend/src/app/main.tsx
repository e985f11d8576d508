import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { loadWebFont } from "../lib/webFont";
import { markSoftwareRendering } from "../utils/renderingClass";
import "../i18n";
import "../styles/main.css";
import App from "./App";

loadWebFont();
markSoftwareRendering();
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
