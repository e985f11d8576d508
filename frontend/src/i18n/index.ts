import i18n from "i18next";
import { initReactI18next } from "react-i18next";
import { en } from "./en";
import { es } from "./es";

// "es" and "es-ES" share one table object; anything missing there falls back to English.
export const resources = {
  en: { translation: en },
  es: { translation: es },
  "es-ES": { translation: es },
};

void i18n.use(initReactI18next).init({
  resources,
  lng: "en",
  fallbackLng: "en",
  interpolation: { escapeValue: false },
  initAsync: false,
});

export default i18n;
