import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { loadWebFont } from "../lib/webFont";
import "../i18n";
import "../styles/main.css";
import App from "./App";

loadWebFont();
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
