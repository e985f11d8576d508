import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

const dir = import.meta.dirname;
const tokensCss = readFileSync(join(dir, "tokens.css"), "utf8");
const mainCss = readFileSync(join(dir, "main.css"), "utf8");

function tokens(css: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const m of css.matchAll(/(--[a-z0-9-]+)\s*:\s*([^;]+);/g)) out[m[1]] = m[2].trim();
  return out;
}

const expected: Record<string, string> = {
  "--color-brand": "#F59E0B",
  "--color-brand-hover": "#D97706",
  "--color-brand-light": "#FEF3C7",
  "--color-brand-dark": "#B45309",
  "--color-brand-muted": "#FBBF24",
  "--color-primary": "#F59E0B",
  "--color-success": "#10B981",
  "--color-warning": "#F59E0B",
  "--color-error": "#EF4444",
  "--color-recording": "#EF4444",
  "--color-bg-primary": "#FAFAFA",
  "--color-bg-secondary": "#FFFFFF",
  "--color-bg-tertiary": "#FFFBEB",
  "--color-surface": "#FFFFFF",
  "--color-border": "#e5e7eb",
  "--color-border-subtle": "rgba(255, 255, 255, .2)",
  "--color-border-default": "rgba(255, 255, 255, .4)",
  "--color-text-primary": "rgba(28, 25, 23, .9)",
  "--color-text-secondary": "rgba(87, 83, 78, .8)",
  "--color-text-tertiary": "rgba(168, 162, 158, .8)",
  "--color-text-disabled": "rgba(214, 211, 209, .6)",
  "--space-1": "4px",
  "--space-2": "8px",
  "--space-3": "12px",
  "--space-4": "16px",
  "--space-6": "24px",
  "--space-8": "32px",
  "--space-10": "40px",
  "--space-12": "48px",
  "--font-family": '"Outfit", -apple-system, BlinkMacSystemFont, "SF Pro Text", "Segoe UI", Roboto, sans-serif',
  "--font-size-xs": "11px",
  "--font-size-sm": "13px",
  "--font-size-base": "14px",
  "--font-size-md": "15px",
  "--font-size-lg": "17px",
  "--font-size-xl": "20px",
  "--font-size-2xl": "24px",
  "--radius-sm": "6px",
  "--radius-md": "8px",
  "--radius-lg": "12px",
  "--radius-full": "9999px",
  "--shadow-sm": "0 1px 2px rgba(28, 25, 23, .05)",
  "--shadow-md": "0 4px 6px -1px rgba(28, 25, 23, .1)",
  "--shadow-lg": "0 10px 15px -3px rgba(28, 25, 23, .1)",
  "--shadow-brand": "0 4px 16px rgba(245, 158, 11, .3)",
  "--duration-fast": ".15s",
  "--duration-normal": ".2s",
  "--duration-slow": ".3s",
  "--ease-default": "cubic-bezier(.4, 0, .2, 1)",
  "--heatmap-empty": "#f3f4f6",
  "--heatmap-low": "#fef3c7",
  "--heatmap-medium": "#fcd34d",
  "--heatmap-high": "#f59e0b",
  "--heatmap-max": "#d97706",
};

describe("design tokens", () => {
  const defined = tokens(tokensCss);

  it.each(Object.entries(expected))("%s is %s", (name, value) => {
    expect(defined[name]).toBe(value);
  });

  it("gives the tokens that screens use without a fixed value one", () => {
    for (const name of ["--color-bg", "--radius-xl", "--space-5"]) expect(defined[name]).toBeTruthy();
  });

  it("defines every token the main sheet uses", () => {
    const used = new Set([...mainCss.matchAll(/var\((--[a-z0-9-]+)/g)].map((m) => m[1]));
    for (const name of used) expect(defined, name).toHaveProperty([name]);
  });
});

describe("main style sheet", () => {
  it.each([
    "app-layout", "aurora-container", "main-content", "analytics-page", "analytics-grid", "analytics-card", "full-width",
    "settings-page", "settings-sidebar", "settings-content", "onboarding-container", "onboarding-step", "auth-page", "auth-container",
    "hero-title", "pull-refresh-indicator", "info-cards-section", "info-card", "info-card-label", "info-card-value", "info-card-sublabel",
    "info-card-link", "info-card-button", "history-title", "history-count", "search-input", "filter-select", "history-list", "history-item",
    "history-header", "history-flavor", "history-lang-badge", "history-model-badge", "history-preview", "expand-icon", "history-text",
    "history-actions", "delete-button", "copy-button", "toggle-switch", "delete-confirm-overlay", "delete-confirm-dialog",
    "delete-confirm-delete", "model-warning-banner", "model-warning-llm", "model-warning-llm-error", "model-warning-button",
    "model-warning-button-llm", "flavor-dropdown", "flavor-dropdown-menu", "flavor-option", "selected", "flavor-group-label",
    "modal-overlay", "modal-content", "modal-title", "modal-actions", "btn-primary", "btn-secondary", "analytics-title", "back-button",
    "card-title", "stat-value", "stat-label", "heatmap-week-row", "heatmap-day-header", "heatmap-day", "heatmap-tooltip",
    "heatmap-day-number", "heatmap-nav-btn", "disabled", "heatmap-legend", "model-stat-item", "model-stat-bar", "settings-nav-item",
    "active", "settings-section-title", "settings-input", "styles-list", "model-card", "model-card-active", "model-active-badge",
    "progress-bar", "progress-fill", "onboarding-progress-bar", "onboarding-welcome-title", "onboarding-input", "onboarding-input-error",
    "onboarding-button-primary", "onboarding-button-secondary", "entry-point-btn", "entry-point-primary", "auth-title", "auth-button",
    "auth-error", "auth-back-button", "auth-header", "auth-subtitle", "auth-form", "auth-form-group", "auth-label", "auth-input",
    "permission-modal", "permission-card-granted", "permission-button-primary",
  ])("styles .%s", (name) => {
    expect(mainCss).toMatch(new RegExp(`\\.${name}(?![a-z0-9-])`));
  });

  it.each(["spin", "fadeOut", "pulse", "slideIn"])("defines the shared animation %s", (name) => {
    expect(mainCss).toMatch(new RegExp(`@keyframes ${name}\\s*\\{`));
  });

  it("stacks the home and analytics cards in one column below 768px", () => {
    const block = mainCss.slice(mainCss.indexOf("@media (max-width: 768px)"));
    expect(block).toMatch(/\.info-cards-section,\s*\.analytics-grid\s*\{\s*grid-template-columns:\s*1fr;/);
  });

  it("has no dark variant", () => {
    expect(mainCss + tokensCss).not.toMatch(/prefers-color-scheme/);
  });
});

describe("stacking", () => {
  const sheets = [
    mainCss,
    readFileSync(join(dir, "..", "features", "indicators", "indicators.css"), "utf8"),
    readFileSync(join(dir, "..", "features", "permissions", "permissions.css"), "utf8"),
  ].join("\n");
  /** Every z-index that a rule for exactly this class declares, in all the main window's sheets. */
  const zIndices = (name: string) =>
    [...sheets.matchAll(new RegExp(`(?:^|[\\s,}])\\.${name}\\s*\\{[^}]*?z-index:\\s*(-?\\d+)`, "g"))].map((m) => Number(m[1]));

  it.each(["permission-modal-overlay", "modal-overlay", "delete-confirm-overlay"])(
    "draws the in-window pill below .%s",
    (dialog) => {
      const [pill] = zIndices("hotkey-overlay");
      expect(zIndices(dialog).length).toBeGreaterThan(0);
      for (const layer of zIndices(dialog)) expect(pill).toBeLessThan(layer);
    },
  );

  it("draws the in-window pill above the page", () => {
    expect(zIndices("hotkey-overlay")[0]).toBeGreaterThan(zIndices("app-layout")[0]);
  });
});
