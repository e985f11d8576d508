import { describe, expect, it, beforeEach } from "vitest";
import i18n, { resources } from "./index";
import { MACOS_ONLY_WORDING } from "../testing/macosWording";

function flatten(obj: Record<string, unknown>, prefix = ""): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(obj)) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (typeof v === "string") out[key] = v;
    else Object.assign(out, flatten(v as Record<string, unknown>, key));
  }
  return out;
}

/** The texts of a table under keys that name their language, so that a finding says where it is. */
const prefixed = (language: string, texts: Record<string, string>) =>
  Object.fromEntries(Object.entries(texts).map(([key, text]) => [`${language}:${key}`, text]));

const enFlat = flatten(resources.en.translation);
const esFlat = flatten(resources.es.translation);

describe("translation tables", () => {
  beforeEach(async () => {
    await i18n.changeLanguage("en");
  });

  it("has the same keys in both languages, grouped as the pages expect", () => {
    expect(Object.keys(esFlat).sort()).toEqual(Object.keys(enFlat).sort());
    const perGroup: Record<string, number> = {};
    for (const k of Object.keys(enFlat)) perGroup[k.split(".")[0]] = (perGroup[k.split(".")[0]] ?? 0) + 1;
    expect(perGroup).toEqual({ settings: 34, home: 38, analytics: 26, models: 5, warnings: 9, overlay: 5, styles: 3, account: 4 });
  });

  it.each([
    ["settings.typingSpeedDescription", "Your typing speed — used to calculate time saved in analytics.", "Tu velocidad de escritura — se usa para calcular el tiempo ahorrado."],
    ["settings.createStyle", "+ Create Style", "+ Crear Estilo"],
    ["settings.noCustomStyles", "No custom styles yet. Create one to get started!", "Aun no tienes estilos personalizados. Crea uno para comenzar!"],
    ["home.title", "Let's get ready to Talvo", "Preparate para Talvo"],
    ["home.raw", "RAW", "ORIGINAL"],
    ["home.deleteConfirm", "Delete this transcription?", "Eliminar esta transcripcion?"],
    ["home.historyDamaged", "The history file was damaged", "El archivo del historial estaba dañado"],
    ["analytics.days.wed", "Wed", "Mie"],
    ["analytics.languages.english", "English", "Inglés"],
    ["analytics.languages.spanish", "Spanish", "Español"],
    ["warnings.llmBackendErrorText", "Your transcriptions will still work, but styles like Professional won't be applied. This usually means a system library is missing.", "Tus transcripciones seguiran funcionando, pero estilos como Profesional no se aplicaran. Esto suele significar que falta una biblioteca del sistema."],
    ["overlay.warning", "Copied raw text (style unavailable)", "Texto sin formato copiado (estilo no disponible)"],
    ["overlay.error", "Failed", "Error"],
    ["styles.raw", "Raw", "Sin procesar"],
    ["models.remove", "Remove", "Eliminar"],
    ["account.cancel", "Cancel", "Cancelar"],
    ["account.switch", "Sign in", "Iniciar sesion"],
    ["settings.autoPasteDescription", "Needs an X11 session in which Talvo can send the paste keystroke (Ctrl+V)", "Requiere una sesion X11 en la que Talvo pueda enviar la pulsacion de pegado (Ctrl+V)"],
  ])("%s reads exactly as written in both languages", async (key, english, spanish) => {
    expect(i18n.t(key)).toBe(english);
    await i18n.changeLanguage("es");
    expect(i18n.t(key)).toBe(spanish);
    await i18n.changeLanguage("es-ES");
    expect(i18n.t(key)).toBe(spanish);
  });

  it("names no place, permission or key symbol that only a Mac has, in either language", () => {
    const macOnly = Object.entries({ ...prefixed("en", enFlat), ...prefixed("es", esFlat) }).filter(([, text]) => MACOS_ONLY_WORDING.test(text));
    expect(macOnly).toEqual([]);
  });

  it("shows every Spanish text for es-ES exactly as for es", async () => {
    expect(resources["es-ES"].translation).toBe(resources.es.translation);
    await i18n.changeLanguage("es-ES");
    for (const [k, v] of Object.entries(esFlat)) expect(i18n.t(k)).toBe(v);
  });

  it.each([
    ["en", "home.hoursAgo", { hours: 5 }, "5h ago"],
    ["es", "home.hoursAgo", { hours: 5 }, "hace 5h"],
    ["en", "home.daysAgo", { days: 3 }, "3d ago"],
    ["en", "analytics.transcriptionsCount", { count: 12 }, "Across 12 transcriptions"],
    ["es-ES", "analytics.transcriptionsCount", { count: 12 }, "En 12 transcripciones"],
    ["en", "analytics.transcriptionsCount", { count: 1 }, "Across 1 transcriptions"],
    ["en", "home.hoursAgo", { hours: "<b>" }, "<b>h ago"],
    ["en", "account.switchPrompt", { email: "eve@example.com" }, "Sign in as eve@example.com instead?"],
    ["es", "account.switchPrompt", { email: "eve@example.com" }, "Iniciar sesion como eve@example.com en su lugar?"],
    ["en", "account.signInPrompt", { email: "eve@example.com" }, "Sign in as eve@example.com?"],
    ["es", "account.signInPrompt", { email: "eve@example.com" }, "Iniciar sesion como eve@example.com?"],
  ])("[%s] %s fills its placeholder unchanged", async (lng, key, values, expected) => {
    await i18n.changeLanguage(lng);
    expect(i18n.t(key, values)).toBe(expected);
  });

  it("falls back to English, then to a default, then to the key itself", async () => {
    i18n.addResource("en", "translation", "testonly.onlyEnglish", "Only English");
    await i18n.changeLanguage("es");
    expect(i18n.t("testonly.onlyEnglish")).toBe("Only English");
    expect(i18n.t("analytics.languages.french", "")).toBe("");
    expect(i18n.t("analytics.languages.french", "french")).toBe("french");
    expect(i18n.t("analytics.languages.french")).toBe("analytics.languages.french");
  });

  it("starts in English", () => {
    expect(i18n.language).toBe("en");
    expect(i18n.t("home.copy")).toBe("Copy");
  });
});
